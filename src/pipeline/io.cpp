#include "pipeline/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return unexpected(io_error_from_errno(errno));
    return FileDescriptor(fd);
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

Expected<std::size_t, IoError> MemorySource::read(char* buffer, std::size_t size) {
    const std::size_t n = std::min({size, chunk_, data_.size()});
    if (n > 0) std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return n;
}

}  // namespace corvane
