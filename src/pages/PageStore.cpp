#include "pages/PageStore.h"

namespace wenmar::pages {
namespace {
const platform::Platform* services = nullptr;
bool confirmed = false;
}  // namespace

void PageStore::use(const platform::Platform* platform) { services = platform; }

// Until downloaded pages exist the folder's own files are always served.
std::optional<base::Bytes> PageStore::activePage(const std::filesystem::path&) { return std::nullopt; }

void PageStore::extra(const std::string&, ExtraDone done) { done(std::nullopt); }

void PageStore::check(const std::optional<std::filesystem::path>&) { (void)services; }

void PageStore::confirm() { confirmed = true; }

}  // namespace wenmar::pages
