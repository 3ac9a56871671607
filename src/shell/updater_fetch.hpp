#pragma once
// HTTPS transfers for the update service: certificate and host checks on, HTTPS only (redirects too),
// time limits, a minimum rate and a size cap. Failures are message texts for the page.

#include <cstdint>
#include <string>

#include "common/expected.hpp"

namespace corvane::update {

struct FetchRequest {
    std::string url;
    std::string ca_file;      // empty: the system's certificate store
    std::string subject;      // what is fetched, in messages: "the update manifest", "the update"
    std::uint64_t limit = 0;  // bytes
    long timeout_seconds = 60;
    // A manifest must arrive whole within the time limit; a large download need only keep moving.
    bool whole_transfer_timeout = true;
    // A download's own bounds, off when 0: it must end within `deadline_seconds`, and from
    // `rate_grace_seconds` after its start on it must have averaged `min_average_rate` bytes a second.
    long deadline_seconds = 0;
    std::uint64_t min_average_rate = 0;
    long rate_grace_seconds = 0;
};

Expected<std::string, std::string> fetch_to_memory(const FetchRequest& request);
// Appends the body to the open file `fd`.
Expected<Ok, std::string> fetch_to_file(const FetchRequest& request, int fd);

// "1 MiB", "256 MiB", or a byte count when the size is no whole number of MiB.
std::string describe_size(std::uint64_t bytes);
// "4 KiB/s", or bytes a second when the rate is no whole number of KiB.
std::string describe_rate(std::uint64_t bytes_per_second);
// "10 minutes", "1 minute", or seconds when the time is no whole number of minutes.
std::string describe_duration(long seconds);

}  // namespace corvane::update
