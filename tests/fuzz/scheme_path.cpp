// The "kivo" handler's path rules on a real folder: whatever the URL, a file it serves
// lies inside the page folder, and every task gets exactly one answer.
#include "fakes/FakeSchemeTask.h"
#include "pagehost/FolderSchemeHandler.h"
#include "pages/PageStore.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace wenmar;
namespace fs = std::filesystem;

namespace {
// Page folder with files inside it and decoys beside it. The contents tell them apart, so the body
// of an answer shows which side it came from.
struct Folder {
    fs::path top = fs::temp_directory_path() / ("wenmar-fuzz-" + std::to_string(getpid()));
    fs::path root = top / "web";
    std::shared_ptr<pagehost::FolderSchemeHandler> handler;
    Folder() {
        fs::create_directories(root / "sub");
        // Its name begins with the page folder's, so a check that only compares the start of the
        // path would take it for inside.
        fs::create_directories(top / "web2");
        std::ofstream(root / "index.html") << "inside";
        std::ofstream(root / "sub" / "a.js") << "inside";
        std::ofstream(top / "secret.txt") << "OUTSIDE";
        std::ofstream(top / "web2" / "index.html") << "OUTSIDE";
        // Both hooks find nothing, and the second reports so before it returns, so no answer waits
        // on a later callback.
        pages::PageStore::setTestHooks({[](const fs::path&) { return std::optional<base::Bytes>(); },
                                        [](const std::string&, pages::PageStore::ExtraDone done) { done(std::nullopt); }});
        handler = pagehost::FolderSchemeHandler::make(root);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built at the first input and shared by the later ones; its destructor removes the tree at
    // exit.
    static Folder folder;
    std::string url(reinterpret_cast<const char*>(data), size);
    (void)pagehost::FolderSchemeHandler::urlPath(url);
    auto task = std::make_shared<fakes::FakeSchemeTask>(url);
    folder.handler->start(task);
    // Checked straight after start, so an answer that is missing, late or doubled aborts.
    if (task->answers != 1) std::abort();
    if (task->status == 200 && task->body != "inside") std::abort();
    return 0;
}
