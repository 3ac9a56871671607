#include "pipeline/io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace corvane {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Expected<FileDescriptor, IoError> open_for_reading(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return unexpected(io_error_from_errno(errno));
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return unexpected(io_error_from_errno(errno));
    if (S_ISDIR(info.st_mode)) return unexpected(io_error_from_errno(EISDIR));
    if (!S_ISREG(info.st_mode)) return unexpected(IoError{0, kNotRegularFile});
    // Reads of a regular file block as usual from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return unexpected(io_error_from_errno(errno));
    return file;
}

bool names_special_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

Expected<FileDescriptor, IoError> create_for_writing(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return unexpected(io_error_from_errno(errno));
    return FileDescriptor(fd);
}

Expected<std::size_t, IoError> read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return unexpected(io_error_from_errno(errno));
    }
}

Expected<Ok, IoError> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(io_error_from_errno(errno));
        }
        if (n == 0) return unexpected(IoError{0, "failed to write whole buffer"});
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return Ok{};
}

namespace {

// The temporary files of the runs under way, so that a process on its way out can remove them all. Never
// destroyed: a run may still be writing while the process ends.
struct LiveFiles {
    std::mutex mutex;
    std::set<std::string> paths;
};
LiveFiles& live_files() {
    static auto* files = new LiveFiles;
    return *files;
}

constexpr std::string_view kStagedPrefix = ".corvane-";
constexpr std::string_view kStagedSuffix = ".tmp";

// The start time of process `pid` in clock ticks since boot (field 22 of /proc/PID/stat), which tells a
// process apart from a later one that was given the same number. Empty when there is no such process;
// nullopt when /proc cannot tell.
std::optional<std::string> start_time_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ESRCH) return std::string();
        return std::nullopt;
    }
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string_view stat(buffer, static_cast<std::size_t>(n));
    // The command name in parentheses may hold spaces and parentheses of its own: count from the last one.
    std::size_t at = stat.rfind(')');
    if (at == std::string_view::npos) return std::nullopt;
    // After ")" each space starts the next field, from the third on; the start time is the 22nd.
    for (int field = 3; field <= 22; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string_view::npos) return std::nullopt;
    }
    const std::size_t end = stat.find(' ', at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(stat.substr(at + 1, end - at - 1));
}

// "PID-START" of this process: part of every temporary name it makes.
const std::string& process_tag() {
    static const std::string tag = [] {
        const pid_t pid = ::getpid();
        return std::to_string(pid) + "-" + start_time_of(pid).value_or("0");
    }();
    return tag;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is a temporary file made by a process that has ended: ".corvane-PID-START-HEX.tmp".
bool names_abandoned_file(std::string_view name) {
    if (!name.starts_with(kStagedPrefix) || !name.ends_with(kStagedSuffix)) return false;
    name.remove_prefix(kStagedPrefix.size());
    name.remove_suffix(kStagedSuffix.size());
    const std::size_t first = name.find('-');
    const std::size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view pid_text = name.substr(0, first);
    const std::string_view start = name.substr(first + 1, second - first - 1);
    const std::string_view random = name.substr(second + 1);
    if (!all_digits(pid_text) || pid_text.size() > 9 || !all_digits(start) || random.size() != 16 ||
        !std::all_of(random.begin(), random.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    const auto pid = static_cast<pid_t>(std::stoul(std::string(pid_text)));
    if (pid <= 0) return false;
    const std::optional<std::string> running = start_time_of(pid);
    if (!running) return ::kill(pid, 0) != 0 && errno == ESRCH;
    return running->empty() || *running != start;
}

// Removes what runs of ended processes left in `folder`: only regular files of this user, by their exact
// name pattern; a file of a live process, this one's included, stays.
void remove_abandoned_files(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!names_abandoned_file(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// A name no other file in the folder is likely to bear; O_EXCL settles the rare clash. It carries the
// process's number and start time, so that a later run can tell a file whose process has ended.
std::string fresh_name() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    bits += counter.fetch_add(0x9E3779B97F4A7C15ULL);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(kStagedPrefix);
    name += process_tag();
    name += '-';
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(bits >> shift) & 0xF];
    name += kStagedSuffix;
    return name;
}

}  // namespace

void discard_staged_files() {
    LiveFiles& live = live_files();
    std::lock_guard lock(live.mutex);
    for (const std::string& path : live.paths) (void)::unlink(path.c_str());
    live.paths.clear();
}

Expected<StagedFile, IoError> StagedFile::create(const std::string& destination) {
    if (destination.empty()) return unexpected(io_error_from_errno(ENOENT));
    std::string target = destination;
    struct stat info {};
    if (::stat(destination.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return unexpected(io_error_from_errno(EISDIR));
        if (!S_ISREG(info.st_mode)) return unexpected(IoError{0, kNotRegularFile});
        struct stat link {};
        if (::lstat(destination.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // Replace the file the link leads to, not the link.
            if (char* resolved = ::realpath(destination.c_str(), nullptr)) {
                target = resolved;
                std::free(resolved);
            }
        }
    } else if (errno != ENOENT) {
        return unexpected(io_error_from_errno(errno));
    }

    // Beside the destination, so that the final rename stays within one file system.
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    remove_abandoned_files(folder);
    for (int attempt = 0;; ++attempt) {
        std::string temporary = folder + fresh_name();
        int fd;
        do {
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            LiveFiles& live = live_files();
            std::lock_guard lock(live.mutex);
            live.paths.insert(temporary);
            return StagedFile(FileDescriptor(fd), std::move(temporary), std::move(target));
        }
        if (errno != EEXIST || attempt == 15) return unexpected(io_error_from_errno(errno));
    }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      destination_(std::move(other.destination_)) {}

Expected<Ok, IoError> StagedFile::keep() {
    if (temporary_.empty()) return Ok{};
    LiveFiles& live = live_files();
    std::unique_lock lock(live.mutex);
    // Removed already by a process on its way out: there is nothing left to keep.
    if (live.paths.erase(temporary_) == 0) {
        temporary_.clear();
        return unexpected(io_error_from_errno(ENOENT));
    }
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        const int code = errno;
        (void)::unlink(temporary_.c_str());
        temporary_.clear();
        return unexpected(io_error_from_errno(code));
    }
    temporary_.clear();
    return Ok{};
}

void StagedFile::discard() {
    if (temporary_.empty()) return;
    LiveFiles& live = live_files();
    std::lock_guard lock(live.mutex);
    if (live.paths.erase(temporary_) != 0) (void)::unlink(temporary_.c_str());
    temporary_.clear();
}

Expected<std::size_t, IoError> MemorySource::read(char* buffer, std::size_t size) {
    const std::size_t n = std::min({size, chunk_, data_.size()});
    if (n > 0) std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return n;
}

}  // namespace corvane
