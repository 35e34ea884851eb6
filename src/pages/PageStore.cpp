#include "pages/PageStore.h"

namespace wenmar::pages {
namespace {
const platform::Platform* services = nullptr;
bool confirmed = false;
PageStore::TestHooks hooks;
}  // namespace

void PageStore::setTestHooks(TestHooks h) { hooks = std::move(h); }

void PageStore::use(const platform::Platform* platform) { services = platform; }

// Until downloaded pages exist the folder's own files are always served.
std::optional<base::Bytes> PageStore::activePage(const std::filesystem::path& bundleRoot) {
    if (hooks.activePage) return hooks.activePage(bundleRoot);
    return std::nullopt;
}

void PageStore::extra(const std::string& relativePath, ExtraDone done) {
    if (hooks.extra) return hooks.extra(relativePath, std::move(done));
    done(std::nullopt);
}

void PageStore::check(const std::optional<std::filesystem::path>&) { (void)services; }

void PageStore::confirm() { confirmed = true; }

}  // namespace wenmar::pages
