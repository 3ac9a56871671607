#include "shell/updater.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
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

std::string temporary_prefix(const std::filesystem::path& executable) {
    return "." + executable.filename().string() + ".update-";
}

// A temporary file beside the executable, removed unless it has been renamed into place. It stays locked
// while open, so that another copy's clean-up of leftovers leaves it alone.
class TemporaryFile {
public:
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
        if (fd_ >= 0) ::close(fd_);
    }

    // errno is left set when this fails.
    bool create(const std::filesystem::path& executable) {
        std::string pattern = (executable.parent_path() / (temporary_prefix(executable) + "XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        path_ = pattern;
        ::flock(fd_, LOCK_EX | LOCK_NB);
        return true;
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // The file stays open, and locked, until it is in place.
    void renamed() {
        path_.clear();
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string path_;
};

bool is_temporary_name(const std::string& name, const std::string& prefix) {
    // mkostemp's six characters are letters and digits.
    constexpr std::size_t kRandom = 6;
    if (name.size() != prefix.size() + kRandom || !name.starts_with(prefix)) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// Removes what killed installations left beside the executable: regular files named as TemporaryFile names
// them for this executable and not locked by an installation under way. Links are never followed.
void remove_leftovers(const std::filesystem::path& executable) {
    const std::string prefix = temporary_prefix(executable);
    std::error_code ec;
    std::filesystem::directory_iterator it(executable.parent_path(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (!is_temporary_name(path.filename().string(), prefix)) continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {
        }, named{};
        // The name must still be the file that was checked and locked when it goes.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

// The file's bytes; empty when it cannot be read. A thousand file lists are read at start, so no streams.
std::string read_whole(const std::filesystem::path& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    return text;
}

// Whether a dpkg file list names the executable (a resolved path): as listed, or with the listed folder's
// links resolved, since on merged-/usr systems a package lists /bin/x for what is /usr/bin/x.
bool listed_by_dpkg(const std::filesystem::path& executable, const std::filesystem::path& info_dir) {
    const std::string name = executable.filename().string();
    if (name.empty()) return false;
    const std::string target = executable.string();
    const std::string needle = "/" + name + "\n";
    std::error_code ec;
    std::filesystem::directory_iterator it(info_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".list") continue;
        std::string text = read_whole(it->path());
        text += '\n';
        // Only lines that end in the executable's name can name it.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            auto start = text.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            std::filesystem::path listed = text.substr(start, at + 1 + name.size() - start);
            if (listed == target) return true;
            std::error_code missing;
            auto folder = std::filesystem::canonical(listed.parent_path(), missing);
            if (!missing && folder / name == target) return true;
        }
    }
    return false;
}

// Decided once: a copy that the package manager owns, or that its user cannot replace, never updates itself.
bool is_system_wide(const UpdaterConfig& config) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(config.executable, ec);
    if (listed_by_dpkg(ec ? config.executable : resolved, config.dpkg_info_dir)) return true;
    return ::access(config.executable.parent_path().c_str(), W_OK | X_OK) != 0 && is_permission_error(errno);
}

// The signature binds the file to a version: only the one that the manifest offers may be installed, or an
// older signed file could come back under a newer number. The trusted comment must have been verified.
Expected<Ok, std::string> check_signed_version(const MinisignSignature& signature,
                                               const std::string& offered) {
    auto version = trusted_comment_version(signature.trusted_comment);
    if (!version) return unexpected(std::move(version).error());
    if (*version != offered)
        return unexpected("The update's signature is for version " + *version + ", not for the version " +
                          offered + " that the update server offers.");
    return Ok{};
}

struct FoundRelease {
    std::string version;
    SemanticVersion parsed_version;
    PlatformRelease release;
};

class ServiceUpdater final : public Updater {
public:
    // The dpkg database is megabytes of file lists: it is read beside the start, not in its way.
    explicit ServiceUpdater(UpdaterConfig config)
        : config_(std::move(config)),
          deciding_(std::async(std::launch::async, is_system_wide, std::cref(config_))) {}

    Expected<std::optional<UpdateFound>, std::string> check() override {
        if (system_wide()) return unexpected(std::string(kSystemWide));
        remove_leftovers(config_.executable);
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
        if (auto signed_release = read_signature(manifest->release->signature, manifest->version);
            !signed_release)
            return unexpected(std::move(signed_release).error());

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
        if (system_wide()) return unexpected(std::string(kSystemWide));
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
        auto signed_release = read_signature(found.release.signature, found.version);
        if (!signed_release) return unexpected(std::move(signed_release).error());
        const auto& [key, signature] = *signed_release;

        const auto& executable = config_.executable;
        auto folder = executable.parent_path();
        if (::access(folder.c_str(), W_OK | X_OK) != 0 && is_permission_error(errno))
            return unexpected(std::string(kSystemWide));
        remove_leftovers(executable);
        TemporaryFile temporary;
        if (!temporary.create(executable)) {
            if (is_permission_error(errno)) return unexpected(std::string(kSystemWide));
            return unexpected(
                system_error("Could not create the update's file next to the executable", errno));
        }
        FetchRequest request{found.release.url,      config_.ca_file,         "the update",
                             config_.download_limit, config_.timeout_seconds, false};
        request.deadline_seconds = config_.download_deadline_seconds;
        request.min_average_rate = config_.download_min_rate;
        request.rate_grace_seconds = config_.download_rate_grace_seconds;
        auto downloaded = fetch_to_file(request, temporary.fd());
        if (!downloaded) return unexpected(std::move(downloaded).error());
        auto verified = verify_signature_fd(key, signature, temporary.fd());
        if (!verified) return unexpected(std::move(verified).error());

        // The mode goes to disk with the data, so a crash cannot leave a file that does not start.
        if (::fchmod(temporary.fd(), 0755) != 0)
            return unexpected(system_error("Could not make the update executable", errno));
        // Once synced, closing cannot lose data; the file is closed after the rename, so its lock covers it
        // until it is in place.
        if (::fsync(temporary.fd()) != 0)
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
    bool system_wide() {
        std::call_once(decided_, [this] { system_wide_ = deciding_.get(); });
        return system_wide_;
    }

    struct SignedRelease {
        MinisignKey key;
        MinisignSignature signature;
    };

    // The release key and the signature, whose trusted comment has been verified and names `offered`.
    Expected<SignedRelease, std::string> read_signature(const std::string& text, const std::string& offered) {
        auto key = parse_public_key_base64(config_.public_key);
        if (!key) return unexpected(std::move(key).error());
        auto signature = parse_signature(text);
        if (!signature) return unexpected(std::move(signature).error());
        if (auto trusted = verify_trusted_comment(*key, *signature); !trusted)
            return unexpected(std::move(trusted).error());
        if (auto bound = check_signed_version(*signature, offered); !bound)
            return unexpected(std::move(bound).error());
        return SignedRelease{*key, std::move(*signature)};
    }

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
    std::future<bool> deciding_;
    std::once_flag decided_;
    bool system_wide_ = false;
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
