#pragma once
#include "base/Defaults.h"
#include "base/Files.h"
#include "fakes/FakeHttp.h"
#include "fakes/FakePlatform.h"
#include "fixtures/PageSigner.h"
#include "pages/PageStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wenmar::pagetest {

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The page store on fakes: its own application-support folder, user defaults whose
// writer waits long (so only a flush reaches the disk while a test runs), a page folder.
class PagesFixture : public ::testing::Test {
protected:
    static constexpr const char* kBase = "https://svc.test";

    void SetUp() override {
        setenv("XDG_DATA_HOME", (fp.dir / "data").c_str(), 1);
        setenv("WENMAR_SERVICE_BASE", kBase, 1);
        setenv("WENMAR_PAGE_KEY", signer.publicKey().c_str(), 1);
        std::filesystem::create_directories(root);
        openDefaults();
        fp.platform.http = &http;
        pages::PageStore::use(&fp.platform);
        pages::PageStore::resetRun();
    }

    void TearDown() override {
        pages::PageStore::resetRun();
        pages::PageStore::use(nullptr);
    }

    void openDefaults() {
        fp.platform.defaults = nullptr;
        defaults.reset();
        defaults = std::make_unique<base::Defaults>(defaultsFile(), 3600);
        fp.platform.defaults = defaults.get();
    }

    std::filesystem::path defaultsFile() const { return fp.dir / "config" / "defaults.json"; }
    std::filesystem::path store() const { return fp.dir / "data" / "wenmar-page"; }

    // What the defaults file on disk holds now.
    base::Json onDisk() const {
        auto j = base::parseJson(readText(defaultsFile()));
        return j && j->is_object() ? *j : base::Json::object();
    }

    // A new process: this run's state is gone and the defaults are read from the disk.
    // killed: the process ended without saving (what a crash leaves).
    void newRun(bool killed) {
        std::string disk = readText(defaultsFile());
        fp.platform.defaults = nullptr;
        defaults.reset();  // saves everything
        if (killed) writeText(defaultsFile(), disk);
        openDefaults();
        pages::PageStore::resetRun();
    }

    // A downloaded page of the given version, stored and recorded as a download leaves it.
    std::string storePage(const std::string& body, long long version) {
        std::string sha = pages::PageStore::hex(body);
        writeText(store() / ("page-" + sha + ".html"), body);
        defaults->set(pages::PageStore::kVersion, version);
        defaults->set(pages::PageStore::kSha, sha);
        return sha;
    }

    fakes::FakePlatform fp;
    fakes::FakeHttp http;
    PageSigner signer;
    std::unique_ptr<base::Defaults> defaults;
    std::filesystem::path root = fp.dir / "web";
};

}  // namespace wenmar::pagetest
