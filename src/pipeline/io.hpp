#pragma once
// Files as the pipeline holds them: an owned descriptor, and byte sources the CSV reader pulls from.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/expected.hpp"
#include "pipeline/errors.hpp"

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

// Opened without blocking, so that a pipe or a device cannot hold the caller up; anything but a regular
// file is refused (a folder with the system's own "Is a directory").
Expected<FileDescriptor, IoError> open_for_reading(const std::string& path);
// Created when absent, truncated when present.
Expected<FileDescriptor, IoError> create_for_writing(const std::string& path);
// The description of a path that names a pipe, a device or a socket where a file is wanted.
inline constexpr const char* kNotRegularFile = "not a regular file (a pipe, a device or a socket)";
// Whether `path` names a pipe, a device or a socket (found without opening it, which could block).
bool names_special_file(const std::string& path);

// An output file written under a fresh name beside its destination and moved onto the destination
// only when kept, so that whatever the destination held stays whole until then and a reader of the
// old file never sees it cut short. Destroying it without keeping removes the fresh file.
class StagedFile {
public:
    // Refuses a destination that exists and is not a regular file. The fresh file gets the mode of any
    // new file (0666 less the umask). A symbolic link is followed: the file it leads to is replaced.
    static Expected<StagedFile, IoError> create(const std::string& destination);
    ~StagedFile() { discard(); }
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // The open file, handed over once.
    FileDescriptor take_file() { return std::move(file_); }
    const std::string& temporary_path() const { return temporary_; }
    // Moves the written file onto the destination.
    Expected<Ok, IoError> keep();
    // Removes the written file; a failure is ignored.
    void discard();

private:
    StagedFile(FileDescriptor file, std::string temporary, std::string destination)
        : file_(std::move(file)), temporary_(std::move(temporary)), destination_(std::move(destination)) {}

    FileDescriptor file_;
    std::string temporary_;  // empty once kept or discarded
    std::string destination_;
};
// Removes the temporary file of every staged file not yet kept or discarded, for a process on its way
// out; a later keep() of one of them fails. Whatever their destinations held stays as it was.
void discard_staged_files();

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
