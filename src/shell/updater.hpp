#pragma once
// The update service: finds a newer signed release on the update server and installs it over the running
// executable. No GTK here: the shell calls these from a worker thread and posts the answer to its main loop.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace corvane::update {

struct UpdaterConfig {
    std::string endpoint_host;  // the manifest is https://{endpoint_host}/updates/latest.json
    std::uint16_t endpoint_port = 443;
    std::string public_key;       // Base64 of a minisign public-key file (comment line and key line)
    std::string current_version;  // releases are compared with this one
    std::string platform = "linux-x86_64";
    std::filesystem::path executable;  // the file that an installation replaces
    std::string ca_file;               // empty: the system's certificate store
    std::uint64_t manifest_limit = 1ull << 20;
    std::uint64_t download_limit = 256ull << 20;
    long timeout_seconds = 60;
    // Every connection that can carry a release meets these: a download ends within the deadline and, once
    // the grace time is over, must have averaged the minimum rate since it began.
    long download_deadline_seconds = 600;
    std::uint64_t download_min_rate = 4096;  // bytes a second
    long download_rate_grace_seconds = 30;
    // A copy whose executable one of these lists names belongs to the package manager.
    std::filesystem::path dpkg_info_dir = "/var/lib/dpkg/info";
};

// The compiled-in release configuration, for the executable at `executable`.
UpdaterConfig release_config(std::filesystem::path executable);

// What a check found. `id` names it for `install`; the rest is shown by the page.
struct UpdateFound {
    std::string id;
    std::string version;
    std::string current_version;
    std::optional<std::string> body;
    std::optional<std::string> date;
};

// {"id":...,"version":...,"current_version":...,"body":...|null,"date":...|null}
std::string update_found_to_json(const UpdateFound& update);

// Thread-safe: a check and an installation may run at once on different threads.
class Updater {
public:
    // The compiled-in configuration, for the executable at `executable`.
    static std::unique_ptr<Updater> release(std::filesystem::path executable);
    // Tests bring their own server, certificate authority and key.
    static std::unique_ptr<Updater> with_config(UpdaterConfig config);

    virtual ~Updater() = default;

    // Null when the server offers nothing newer than the current version; else the update, remembered
    // under its id for `install`. Failures are message texts for the page. A copy that the package manager
    // owns, or that its user cannot replace, fails both calls with the same message: this is decided when
    // the updater is made.
    virtual Expected<std::optional<UpdateFound>, std::string> check() = 0;

    // Downloads the update found by an earlier check, verifies its signature and replaces the executable.
    // An empty success: the new version starts with the next restart.
    virtual Expected<std::monostate, std::string> install(std::string_view id) = 0;
};

}  // namespace corvane::update
