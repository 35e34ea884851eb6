/*
 * Checks how the page host picks the folder it serves web pages from. The table test builds four
 * candidate folders in a fresh temporary folder, puts an index.html into a chosen subset and
 * compares the pick with the expected path. The other tests cover a relative environment path and
 * the development folder worked out from the program's location. Expected and found paths from the
 * search are compared as native text, so their exact spelling counts, not just which folder they
 * reach.
 */
#include "base/Files.h"
#include "fakes/FakePlatform.h"
#include "pagehost/WebFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace wenmar;
namespace fs = std::filesystem;

namespace {

// Candidate folders: "env", the installed "prefix/share/wenmar/web" and "prefix/bin/web"
// beside the program in "prefix/bin", and the development folder "dev/web".
struct Layout {
    const char* environment;  // nullptr: not set; relative values resolve against the test folder
    bool envIndex, shareIndex, binIndex, devIndex;
    const char* expected;     // relative to the test folder, exactly as built; nullptr: none
};

TEST(FindWebFolder, TriesCandidatesInOrder) {
    const Layout cases[] = {
        {"env", true, true, true, true, "env"},
        {"", true, true, true, true, "prefix/bin/../share/wenmar/web"},
        {"env", false, true, true, true, "prefix/bin/../share/wenmar/web"},
        {nullptr, false, false, true, true, "prefix/bin/web"},
        {"missing-folder", false, false, false, true, "dev/web"},
        {"env", false, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + " -> " +
                     (c.expected ? c.expected : "nothing"));
        fakes::TempDir dir;
        auto folder = [&](const char* rel, bool withIndex) {
            fs::create_directories(dir / rel);
            if (withIndex) {
                // A failed ASSERT leaves only this lambda, not the test; the case then runs on
                // without the file.
                ASSERT_TRUE(base::atomicWrite(dir / rel / "index.html", "x"));
            }
        };
        folder("env", c.envIndex);
        folder("prefix/share/wenmar/web", c.shareIndex);
        folder("prefix/bin/web", c.binIndex);
        folder("dev/web", c.devIndex);

        pagehost::WebFolderPlaces places;
        // An empty value has to stay empty: joined to dir it would name the test folder itself
        // instead of counting as no choice.
        if (c.environment) places.environment = *c.environment ? (dir / c.environment).string() : "";
        places.executableFolder = dir / "prefix" / "bin";
        places.developmentFolder = dir / "dev" / "web";
        auto found = pagehost::findWebFolder(places);
        if (c.expected) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->native(), (dir / c.expected).native());
        } else {
            EXPECT_FALSE(found);
        }
    }
}

TEST(FindWebFolder, RelativeEnvironmentPathUsesTheWorkingFolder) {
    fakes::TempDir dir;
    fs::create_directories(dir / "pages");
    ASSERT_TRUE(base::atomicWrite(dir / "pages" / "index.html", "x"));
    auto before = fs::current_path();
    fs::current_path(dir.path());
    pagehost::WebFolderPlaces places;
    places.environment = "pages";
    auto found = pagehost::findWebFolder(places);
    // The working folder belongs to the whole process, so it is put back before the ASSERT below
    // can leave the test.
    fs::current_path(before);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->native(), "pages");
}

TEST(FindWebFolder, OnlyTheProgramInItsBuildTreeTriesTheSourceTreesPage) {
    // Only the build folder maps to the source tree's page; another folder or an empty path gives
    // an empty path, meaning no such candidate.
    EXPECT_EQ(pagehost::developmentWebFolder(WENMAR_BINARY_DIR), fs::path(WENMAR_SOURCE_DIR) / "web");
    fakes::TempDir elsewhere;
    EXPECT_EQ(pagehost::developmentWebFolder(elsewhere.path()), fs::path());
    EXPECT_EQ(pagehost::developmentWebFolder({}), fs::path());
}

}  // namespace
