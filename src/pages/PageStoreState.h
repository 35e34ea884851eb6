#pragma once
// What the page store's parts share inside this folder.
#include "pages/PageStore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wenmar::platform {
struct Platform;
}

namespace wenmar::pages::detail {

// The store's state of this run; the fields below `services` belong to the main thread.
struct RunState {
    const platform::Platform* services = nullptr;
    bool usingOverlay = false;
    bool confirmed = false;
    std::string pass;
    double passUntil = -63113904000.0;  // the distant past, in wall-clock seconds
};
RunState& run();

// The hooks a test has set.
PageStore::TestHooks& testHooks();

// Where the store folder is, without making it; nothing without an application-support folder.
std::optional<std::filesystem::path> storeFolder();

// The file of the cookies the service sets on the store's requests, kept across runs;
// nothing without an application-support folder.
std::optional<std::filesystem::path> cookieJar();

// Removes what runs cut short left of the store's temporary files; only the first call
// of a run does it, before this run writes any.
void sweepOnce();

// Whether a file name is one of a temporary file being written in place of name.
bool isTemporaryName(std::string_view name);

// Whether the text is an address a request can be made to: an HTTPS URL written only
// with the characters a URL may hold (no blank, no letter outside ASCII).
bool isServiceUrl(std::string_view text);
// The same for base + path, where a path of plain letters, digits, "/", ".", "_" and "-"
// after a "/" only needs the base to be checked (remembered between calls).
bool isServiceUrl(const std::string& base, std::string_view path);

// Writes one line to standard output at once.
void say(std::string_view line);

// The integer under a user-defaults key; 0 when absent or not a number.
long long integerDefault(const char* key);

}  // namespace wenmar::pages::detail
