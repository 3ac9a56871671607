#pragma once
// Files as the pipeline holds them: an owned descriptor, and byte sources the CSV reader pulls from.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "pipeline/pipeline.hpp"

namespace corvane {

// An open file descriptor, closed when the handle goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

Expected<FileDescriptor, IoError> open_for_reading(const std::string& path);
// Created when absent, truncated when present.
Expected<FileDescriptor, IoError> create_for_writing(const std::string& path);
// One read call (retried only when interrupted): up to `size` bytes, 0 at the end of the file.
Expected<std::size_t, IoError> read_some(int fd, char* buffer, std::size_t size);
// Writes everything, retrying partial writes.
Expected<Ok, IoError> write_all(int fd, const char* data, std::size_t size);

// Where the CSV reader's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`; 0 at the end of the data.
    virtual Expected<std::size_t, IoError> read(char* buffer, std::size_t size) = 0;
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(FileDescriptor file) : file_(std::move(file)) {}
    Expected<std::size_t, IoError> read(char* buffer, std::size_t size) override {
        return read_some(file_.get(), buffer, size);
    }

private:
    FileDescriptor file_;
};

// Bytes held in memory, handed out at most `chunk` at a time (tests and fuzzing use small chunks to
// cross every buffer boundary).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view data, std::size_t chunk = static_cast<std::size_t>(-1))
        : data_(data), chunk_(chunk == 0 ? 1 : chunk) {}
    Expected<std::size_t, IoError> read(char* buffer, std::size_t size) override;

private:
    std::string_view data_;
    std::size_t chunk_;
};

}  // namespace corvane
