#pragma once
#include "base/Bytes.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace wenmar::base {

// Reads a whole regular file; large files are memory-mapped. Nothing for a missing
// file, a folder or an unreadable one.
std::optional<Bytes> readWhole(const std::filesystem::path& path);

// Writes through a temporary file in the same folder and renames it over the target,
// so a reader sees the old contents or the new, never a part. The file gets mode
// (before any byte is written). False on any failure; the target is then untouched.
bool atomicWrite(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);

// Creates the folder and its parents; a folder made here gets mode. True when it exists.
bool makeFolders(const std::filesystem::path& path, unsigned mode = 0755);

}  // namespace wenmar::base
