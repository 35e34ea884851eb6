#pragma once
#include <filesystem>
#include <string>

namespace wenmar::studio {

// Puts a finished movie into the user's folder without ever replacing a file there.
class MovieSaver {
public:
    struct Result {
        bool ok = false;
        std::filesystem::path saved;  // where it lies now (ok)
        std::string error;            // the system's reason (not ok)
    };

    // "Wenmar yyyy-MM-dd HH.mm.ss.mp4" for a wall time (seconds since the epoch), local time.
    static std::string fileName(double wallTime);

    // Creates the folder when missing and moves the movie in under `name`, or, when that
    // name is taken, the first free one of "<stem> 2.mp4", "<stem> 3.mp4", ... The name is
    // claimed exclusively before anything is moved. Across file systems the movie is copied
    // under a temporary name, flushed to disk and then renamed into place. On any failure
    // nothing is left in the folder and the movie stays where it was.
    static Result save(const std::filesystem::path& movie, const std::filesystem::path& folder,
                       const std::string& name);
};

}  // namespace wenmar::studio
