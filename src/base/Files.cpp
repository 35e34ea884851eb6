/*
 * Reads regular files whole or in part into Bytes, replaces files in one step and makes folders.
 * Small files are copied into memory and large ones mapped, with the mapping owned by the returned
 * Bytes. An OpenFile owns its descriptor until it is moved from, destroyed or released.
 */
#include "base/Files.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <vector>

namespace wenmar::base {
namespace {
constexpr size_t kMapFrom = 256 * 1024;  // below this a plain read is cheaper

// Not copyable, since a second destructor would unmap the same range again.
struct Mapping {
    Mapping(void* a, size_t n) : addr(a), size(n) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { munmap(addr, size); }
    void* addr;
    size_t size;
};

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};
}  // namespace

std::optional<Bytes> readWhole(const std::filesystem::path& path) {
    Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::nullopt;
    struct stat st{};
    // Asked of the open descriptor, so type and size belong to the very file that is read, even if
    // the path is replaced meanwhile.
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto size = static_cast<size_t>(st.st_size);
    // An empty file stays below the limit, which matters because mmap refuses length 0. A failed
    // mapping falls through to the plain read.
    if (size >= kMapFrom) {
        void* addr = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0);
        if (addr != MAP_FAILED) {
            auto m = std::make_shared<const Mapping>(addr, size);
            return Bytes(static_cast<const uint8_t*>(addr), size, m);
        }
    }
    std::vector<uint8_t> buf(size);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(f.fd, buf.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // A file that shrank during the read gives nothing rather than a cut-off text.
    if (got != size) return std::nullopt;
    return Bytes(std::move(buf));
}

std::optional<OpenFile> OpenFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    return OpenFile(fd, static_cast<uint64_t>(st.st_size));
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) close(fd_);
}

Bytes OpenFile::readRest() {
    std::vector<uint8_t> buf;
    uint8_t chunk[64 * 1024];
    for (;;) {
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.insert(buf.end(), chunk, chunk + n);
    }
    return Bytes(std::move(buf));
}

// pread leaves the descriptor's position alone, so readRest() is not disturbed. A length of 100000
// is read as 65536 and then 34464 bytes; the result is shorter where the file ends early.
Bytes OpenFile::readRange(uint64_t offset, uint64_t length) {
    std::vector<uint8_t> buf;
    uint8_t chunk[64 * 1024];
    while (buf.size() < length) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, length - buf.size()));
        ssize_t n = pread(fd_, chunk, want, static_cast<off_t>(offset + buf.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.insert(buf.end(), chunk, chunk + n);
    }
    return Bytes(std::move(buf));
}

// The caller must close the descriptor from here on.
int OpenFile::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {
// Removes a half-written temporary file; errno keeps the cause of the failure.
bool dropTemp(const std::filesystem::path& tmp) {
    int cause = errno;
    unlink(tmp.c_str());
    errno = cause;
    return false;
}
}  // namespace

bool atomicWrite(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
    std::mt19937_64 rng(std::random_device{}());
    auto tmp = path;
    // Beside the target, so the rename stays within one file system. KeyStore finds leftovers by
    // this ".tmp-" part.
    tmp += ".tmp-" + std::to_string(rng() % 1000000000ULL);
    Fd f{open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (f.fd < 0) return false;
    fchmod(f.fd, mode);  // the umask must not widen or narrow what was asked
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = write(f.fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return dropTemp(tmp);
        }
        done += static_cast<size_t>(n);
    }
    // The contents must be on disk before the name points to them, or a crash could leave an empty
    // file there.
    if (fsync(f.fd) != 0) return dropTemp(tmp);
    close(f.fd);
    // Keeps Fd from closing a number that another thread may have been given by now.
    f.fd = -1;
    if (rename(tmp.c_str(), path.c_str()) != 0) return dropTemp(tmp);
    return true;
}

bool makeFolders(const std::filesystem::path& path, unsigned mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return true;
    // Missing parents get 0755; only the last folder gets mode.
    if (path.has_parent_path() && path.parent_path() != path) makeFolders(path.parent_path(), 0755);
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace wenmar::base
