#pragma once
#include "base/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wenmar::base {
class Defaults;
}
namespace wenmar::platform {
struct Platform;
}

namespace wenmar::pages {

// The downloaded-page store: a newer signed single-file page that stands in for the
// page folder's "index.html", on trial until it confirms itself, and the extra files
// such a page fetches from the companion service. Static state only; the state of a
// run is touched on the main thread.
class PageStore {
public:
    using ExtraDone = std::function<void(std::optional<base::Bytes>)>;

    // User-defaults keys.
    static constexpr const char* kVersion = "wenmar.page.version";
    static constexpr const char* kSha = "wenmar.page.sha";
    static constexpr const char* kBad = "wenmar.page.bad";
    static constexpr const char* kTry = "wenmar.page.try";
    static constexpr const char* kTryN = "wenmar.page.tryN";
    // The level of this shell, as a manifest's "shell" names what it needs.
    static constexpr int64_t kShellLevel = 2;

    // The services the store works with; set once by the delegate before the first load.
    static void use(const platform::Platform* platform);

    // The downloaded page that replaces the folder's "index.html", or nothing when
    // the folder's own file is to be served. Takes this run's trial step at its first
    // serving, and has that step on disk before it returns the bytes.
    static std::optional<base::Bytes> activePage(const std::filesystem::path& bundleRoot);

    // The page confirms itself; only the first call of a run has an effect.
    static void confirm();

    // The version of the page that ships in a page folder ("page-version.txt"); 0 when none.
    static int64_t bundleVersion(const std::optional<std::filesystem::path>& folder);

    // A page's identity: its SHA-256 in lower-case hexadecimal (64 characters).
    static std::string hex(std::string_view bytes);

    // The store folder, made when missing; nothing without an application-support folder.
    static std::optional<std::filesystem::path> dir();

    // The user defaults that hold the keys above; nothing before use().
    static base::Defaults* ud();

    // Starts the update check; returns at once and does its work later: the manifest
    // is asked for six seconds from now.
    static void check(const std::optional<std::filesystem::path>& bundleRoot);

    // Supplies a file the page folder lacks. Calls done exactly once: before it
    // returns or later on the main thread, with the bytes or with nothing.
    static void extra(const std::string& name, ExtraDone done);

    // The name when it may be asked for as an extra file, else nothing.
    static std::optional<std::string> extraName(std::string_view name);

    // Makes sure a fresh download pass is held where the service grants one, then
    // calls done once on the main thread.
    static void modelPass(std::function<void()> done);

    // Removes the older versions of the package just stored as keep.
    static void prune(const std::filesystem::path& folder, const std::string& keep);

    // The companion service's base address and the manifests' verification key (base64):
    // fixed at build time, overridden by the variables WENMAR_SERVICE_BASE and
    // WENMAR_PAGE_KEY of the environment.
    static std::string serviceBase();
    static std::string pageKey();

    // This run's state, for the shell's diagnostics and for tests.
    static bool usingOverlay();
    static bool confirmed();
    static const std::string& pass();

    // For tests only: forgets this run's state, as a new process would start.
    static void resetRun();

    // For tests only: when a hook is set, activePage or extra answers through it.
    struct TestHooks {
        std::function<std::optional<base::Bytes>(const std::filesystem::path&)> activePage;
        std::function<void(const std::string&, ExtraDone)> extra;
    };
    static void setTestHooks(TestHooks hooks);
};

}  // namespace wenmar::pages
