#pragma once
#include "base/Bytes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace wenmar::platform {
struct Platform;
}

namespace wenmar::pages {

// The downloaded-page store. Static state only, touched on the main thread.
class PageStore {
public:
    using ExtraDone = std::function<void(std::optional<base::Bytes>)>;

    // The services the store works with; set once by the delegate before the first load.
    static void use(const platform::Platform* platform);

    // The downloaded page that replaces the folder's "index.html", or nothing when
    // the folder's own file is to be served.
    static std::optional<base::Bytes> activePage(const std::filesystem::path& bundleRoot);

    // Supplies a file the page folder lacks. Calls done exactly once: before it
    // returns or later on the main thread, with the bytes or with nothing.
    static void extra(const std::string& relativePath, ExtraDone done);

    // Starts the update check; returns at once and does its work later.
    static void check(const std::optional<std::filesystem::path>& bundleRoot);

    // The page confirms itself; only the first call of a run has an effect.
    static void confirm();

    // For tests only: when a hook is set, activePage or extra answers through it.
    struct TestHooks {
        std::function<std::optional<base::Bytes>(const std::filesystem::path&)> activePage;
        std::function<void(const std::string&, ExtraDone)> extra;
    };
    static void setTestHooks(TestHooks hooks);
};

}  // namespace wenmar::pages
