#include "pipeline/io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// A name no other file in the folder is likely to bear; O_EXCL settles the rare clash.
std::string fresh_name() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    bits += counter.fetch_add(0x9E3779B97F4A7C15ULL);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = ".corvane-";
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(bits >> shift) & 0xF];
    name += ".tmp";
    return name;
}

}  // namespace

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
    for (int attempt = 0;; ++attempt) {
        std::string temporary = folder + fresh_name();
        int fd;
        do {
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return StagedFile(FileDescriptor(fd), std::move(temporary), std::move(target));
        if (errno != EEXIST || attempt == 15) return unexpected(io_error_from_errno(errno));
    }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      destination_(std::move(other.destination_)) {}

Expected<Ok, IoError> StagedFile::keep() {
    if (temporary_.empty()) return Ok{};
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        const int code = errno;
        discard();
        return unexpected(io_error_from_errno(code));
    }
    temporary_.clear();
    return Ok{};
}

void StagedFile::discard() {
    if (temporary_.empty()) return;
    (void)::unlink(temporary_.c_str());
    temporary_.clear();
}

Expected<std::size_t, IoError> MemorySource::read(char* buffer, std::size_t size) {
    const std::size_t n = std::min({size, chunk_, data_.size()});
    if (n > 0) std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return n;
}

}  // namespace corvane
