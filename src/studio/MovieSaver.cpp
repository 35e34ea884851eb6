/*
 * Puts a finished movie into a folder under a free name without overwriting existing files. save()
 * claims a name by creating an empty file, then moveInto() replaces that file with the movie by a
 * rename, going through a flushed copy when the two places are on different file systems. On
 * failure the claim is removed and the source movie stays where it was.
 */
#include "studio/MovieSaver.h"

#include "base/Files.h"
#include "base/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace wenmar::studio {
namespace {

constexpr int kMaxNames = 1000;

std::string reason(int err) { return std::strerror(err); }

// Copies src to a new file dst and flushes it; 0 or the errno.
int copyFlushed(const std::filesystem::path& src, const std::filesystem::path& dst) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        // Kept before close(), which may change errno.
        int e = errno;
        ::close(in);
        return e;
    }
    int err = 0;
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        // write() may take only part of the buffer, so the rest is offered again.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                err = errno;
                break;
            }
            done += w;
        }
        if (err) break;
    }
    // Flushed before the caller renames the copy into place and deletes the source. close() can
    // report an error too, but the first one is kept.
    if (!err && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    if (err) ::unlink(dst.c_str());
    return err;
}

// The movie into a place whose name is already ours; 0 or the errno.
int moveInto(const std::filesystem::path& movie, const std::filesystem::path& dest) {
    if (::rename(movie.c_str(), dest.c_str()) == 0) return 0;
    if (errno != EXDEV) return errno;
    // The copy goes into the destination's own folder, so the second rename stays on one file
    // system and the final name never shows a half-written movie.
    auto part = dest.parent_path() / (".wenmar-" + base::newUuid() + ".part");
    if (int err = copyFlushed(movie, part)) return err;
    if (::rename(part.c_str(), dest.c_str()) != 0) {
        int e = errno;
        ::unlink(part.c_str());
        return e;
    }
    ::unlink(movie.c_str());
    return 0;
}

}  // namespace

std::string MovieSaver::fileName(double wallTime) {
    std::time_t t = static_cast<std::time_t>(wallTime);
    std::tm local{};
    // Local time, with dots in place of colons between hours, minutes and seconds.
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
    return std::string("Wenmar ") + text + ".mp4";
}

MovieSaver::Result MovieSaver::save(const std::filesystem::path& movie, const std::filesystem::path& folder,
                                    const std::string& name) {
    Result r;
    if (!base::makeFolders(folder)) {
        // If errno was left at 0, ENOTDIR supplies a reason.
        r.error = reason(errno ? errno : ENOTDIR);
        return r;
    }
    std::filesystem::path stem = std::filesystem::path(name).stem();
    for (int i = 1; i <= kMaxNames; ++i) {
        // "clip.mp4" is tried first, then "clip 2.mp4", "clip 3.mp4" and so on up to 1000.
        std::string candidate = i == 1 ? name : stem.string() + " " + std::to_string(i) + ".mp4";
        auto dest = folder / candidate;
        // Claim the name; a file already there is never touched.
        int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a taken name leads to the next try; other errors end the save.
            if (errno == EEXIST) continue;
            r.error = reason(errno);
            return r;
        }
        ::close(fd);
        if (int err = moveInto(movie, dest)) {
            ::unlink(dest.c_str());
            r.error = reason(err);
            return r;
        }
        r.ok = true;
        r.saved = dest;
        return r;
    }
    r.error = reason(EEXIST);
    return r;
}

}  // namespace wenmar::studio
