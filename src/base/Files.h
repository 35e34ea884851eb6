#pragma once
#include "base/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace wenmar::base {

// Reads a whole regular file; large files are memory-mapped. Nothing for a missing
// file, a folder or an unreadable one.
std::optional<Bytes> readWhole(const std::filesystem::path& path);

// A regular file opened for reading, with its size at opening; closed with the object.
// For serving a file as a stream: a file cut short while it is read ends the stream
// early instead of faulting, as a mapping would.
class OpenFile {
public:
    // Nothing for a missing file, a folder or an unreadable one.
    static std::optional<OpenFile> open(const std::filesystem::path& path);
    OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    // Hands the descriptor over; the caller closes it.
    int release();
    // What is left to read, up to the end of the file as it is now.
    Bytes readRest();
    // Up to length bytes from offset (fewer where the file ends sooner).
    Bytes readRange(uint64_t offset, uint64_t length);

private:
    OpenFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Writes through a temporary file in the same folder and renames it over the target,
// so a reader sees the old contents or the new, never a part. The file gets mode
// (before any byte is written). False on any failure, with errno telling why; the
// target is then untouched.
bool atomicWrite(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);

// Creates the folder and its parents; a folder made here gets mode. True when it exists.
bool makeFolders(const std::filesystem::path& path, unsigned mode = 0755);

}  // namespace wenmar::base
