#pragma once
// HTTPS transfers for the update service: certificate and host checks on, HTTPS only (redirects too),
// a time limit and a size cap. Failures are message texts for the page.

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
};

Expected<std::string, std::string> fetch_to_memory(const FetchRequest& request);
// Appends the body to the open file `fd`.
Expected<Ok, std::string> fetch_to_file(const FetchRequest& request, int fd);

// "1 MiB", "256 MiB", or a byte count when the size is no whole number of MiB.
std::string describe_size(std::uint64_t bytes);

}  // namespace corvane::update
