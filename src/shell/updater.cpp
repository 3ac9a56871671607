#include "shell/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "shell/manifest.hpp"
#include "shell/minisign.hpp"
#include "shell/updater_fetch.hpp"

namespace corvane::update {

namespace {

constexpr std::string_view kReleaseHost = "updates.corvane.app";
constexpr std::string_view kReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUU5MDkxNDc1RTYyNDdENApSV1RVUjJKZVI1R1FucmM5dDBZTEFy"
    "Q0xLK1QvaVl5TnBhZVQ0SVE5em8yaVV0aDBKeHZVMUxQTgo=";
constexpr std::string_view kSystemWide =
    "This copy of Corvane was installed system-wide. Update it with your package manager.";

std::string system_error(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error) + ".";
}

bool is_permission_error(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// A temporary file beside the executable, removed unless it has been renamed into place.
class TemporaryFile {
public:
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // errno is left set when this fails.
    bool create(const std::filesystem::path& executable) {
        std::string pattern =
            (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        path_ = pattern;
        return true;
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void renamed() { path_.clear(); }

private:
    int fd_ = -1;
    std::string path_;
};

struct FoundRelease {
    std::string version;
    SemanticVersion parsed_version;
    PlatformRelease release;
};

class ServiceUpdater final : public Updater {
public:
    explicit ServiceUpdater(UpdaterConfig config) : config_(std::move(config)) {}

    Expected<std::optional<UpdateFound>, std::string> check() override {
        auto baseline = installed_baseline();
        if (!baseline) return unexpected(std::move(baseline).error());
        std::string url = "https://" + config_.endpoint_host;
        if (config_.endpoint_port != 443) url += ":" + std::to_string(config_.endpoint_port);
        url += "/updates/latest.json";
        auto body = fetch_to_memory({url, config_.ca_file, "the update manifest", config_.manifest_limit,
                                     config_.timeout_seconds, true});
        if (!body) return unexpected(std::move(body).error());
        auto manifest = parse_manifest(*body, config_.platform);
        if (!manifest) return unexpected(std::move(manifest).error());
        if (!manifest->release || compare_versions(manifest->parsed_version, *baseline) <= 0)
            return std::optional<UpdateFound>();
        // Refuse at once what an installation would refuse after the download.
        auto key = parse_public_key_base64(config_.public_key);
        if (!key) return unexpected(std::move(key).error());
        auto signature = parse_signature(manifest->release->signature);
        if (!signature) return unexpected(std::move(signature).error());
        if (auto named = check_key_id(*key, *signature); !named) return unexpected(std::move(named).error());

        UpdateFound found;
        found.version = manifest->version;
        found.current_version = config_.current_version;
        found.body = manifest->notes;
        found.date = manifest->pub_date;
        std::lock_guard lock(mutex_);
        found.id = "update-" + std::to_string(++last_id_);
        releases_[found.id] =
            FoundRelease{manifest->version, manifest->parsed_version, std::move(*manifest->release)};
        return std::optional<UpdateFound>(std::move(found));
    }

    Expected<std::monostate, std::string> install(std::string_view id) override {
        // One installation at a time: each owns the executable's folder until it ends.
        std::lock_guard install_lock(install_mutex_);
        FoundRelease found;
        {
            std::lock_guard lock(mutex_);
            auto it = releases_.find(std::string(id));
            if (it == releases_.end())
                return unexpected("No update \"" + std::string(id) +
                                  "\" was found. Check for updates again.");
            found = it->second;
        }
        auto baseline = installed_baseline();
        if (!baseline) return unexpected(std::move(baseline).error());
        if (compare_versions(found.parsed_version, *baseline) <= 0)
            return unexpected("Version " + found.version + " is not newer than the installed version.");
        auto key = parse_public_key_base64(config_.public_key);
        if (!key) return unexpected(std::move(key).error());
        auto signature = parse_signature(found.release.signature);
        if (!signature) return unexpected(std::move(signature).error());

        const auto& executable = config_.executable;
        auto folder = executable.parent_path();
        if (::access(folder.c_str(), W_OK | X_OK) != 0 && is_permission_error(errno))
            return unexpected(std::string(kSystemWide));
        TemporaryFile temporary;
        if (!temporary.create(executable)) {
            if (is_permission_error(errno)) return unexpected(std::string(kSystemWide));
            return unexpected(
                system_error("Could not create the update's file next to the executable", errno));
        }
        auto downloaded = fetch_to_file({found.release.url, config_.ca_file, "the update",
                                         config_.download_limit, config_.timeout_seconds, false},
                                        temporary.fd());
        if (!downloaded) return unexpected(std::move(downloaded).error());
        auto verified = verify_signature_fd(*key, *signature, temporary.fd());
        if (!verified) return unexpected(std::move(verified).error());

        // The mode goes to disk with the data, so a crash cannot leave a file that does not start.
        if (::fchmod(temporary.fd(), 0755) != 0)
            return unexpected(system_error("Could not make the update executable", errno));
        if (::fsync(temporary.fd()) != 0)
            return unexpected(system_error("Could not write the update to disk", errno));
        if (temporary.close() != 0)
            return unexpected(system_error("Could not write the update to disk", errno));
        if (::rename(temporary.path().c_str(), executable.c_str()) != 0) {
            if (is_permission_error(errno)) return unexpected(std::string(kSystemWide));
            return unexpected(system_error("Could not replace the executable", errno));
        }
        temporary.renamed();
        // The replacement has happened; syncing the folder only makes the new name durable sooner.
        if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }

        std::lock_guard lock(mutex_);
        installed_version_ = found.parsed_version;
        releases_.erase(std::string(id));
        return std::monostate{};
    }

private:
    // The version on disk: the running one, or the one installed since start.
    Expected<SemanticVersion, std::string> installed_baseline() {
        {
            std::lock_guard lock(mutex_);
            if (installed_version_) return *installed_version_;
        }
        auto current = parse_version(config_.current_version);
        if (!current)
            return unexpected("This build's version \"" + config_.current_version +
                              "\" is not a semantic version: " + current.error() + ".");
        return std::move(current).value();
    }

    const UpdaterConfig config_;
    std::mutex install_mutex_;
    std::mutex mutex_;  // guards the fields below
    std::uint64_t last_id_ = 0;
    std::map<std::string, FoundRelease> releases_;
    std::optional<SemanticVersion> installed_version_;
};

}  // namespace

std::string update_found_to_json(const UpdateFound& update) {
    using nlohmann::ordered_json;
    ordered_json j;
    j["id"] = update.id;
    j["version"] = update.version;
    j["current_version"] = update.current_version;
    j["body"] = update.body ? ordered_json(*update.body) : ordered_json(nullptr);
    j["date"] = update.date ? ordered_json(*update.date) : ordered_json(nullptr);
    return j.dump();
}

UpdaterConfig release_config(std::filesystem::path executable) {
    UpdaterConfig config;
    config.endpoint_host = std::string(kReleaseHost);
    config.endpoint_port = 443;
    config.public_key = std::string(kReleaseKey);
    config.current_version = std::string(kAppVersion);
    config.platform = "linux-x86_64";
    config.executable = std::move(executable);
    return config;
}

std::unique_ptr<Updater> Updater::release(std::filesystem::path executable) {
    return with_config(release_config(std::move(executable)));
}

std::unique_ptr<Updater> Updater::with_config(UpdaterConfig config) {
    return std::make_unique<ServiceUpdater>(std::move(config));
}

}  // namespace corvane::update
