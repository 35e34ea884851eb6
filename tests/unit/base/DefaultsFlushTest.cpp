// A flush returns only once the file holds every change made before it, also while the
// store's own writer is saving at the same moment.
#include "base/Defaults.h"
#include "base/Files.h"
#include "base/Json.h"
#include "fakes/FakePlatform.h"

#include <gtest/gtest.h>

using namespace wenmar;

TEST(DefaultsFlush, FileHoldsEveryChangeWhenFlushReturns) {
    fakes::TempDir dir;
    base::Defaults d(dir / "d.json", 0);  // the writer saves as soon as anything changes
    for (int i = 0; i < 400; ++i) {
        d.set("n", i);
        ASSERT_TRUE(d.flush());
        auto bytes = base::readWhole(dir / "d.json");
        ASSERT_TRUE(bytes);
        auto j = base::parseJson(bytes->view());
        ASSERT_TRUE(j && j->contains("n"));
        ASSERT_EQ((*j)["n"], i) << "round " << i;
    }
}

TEST(DefaultsFlush, AFileThatCannotBeWrittenIsToldOnceWithTheReason) {
    struct Case {
        const char* what;
        const char* in;     // made in the way: a folder or a plain file
        const char* file;   // the settings file, inside the temporary folder
        const char* reason;
    };
    const Case cases[] = {
        {"a folder in its place", "d.json/", "d.json", "Is a directory"},
        {"a plain file for its folder", "plain", "plain/d.json", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::TempDir dir;
        std::string in = c.in;
        if (in.back() == '/') ASSERT_TRUE(base::makeFolders(dir / in.substr(0, in.size() - 1)));
        else ASSERT_TRUE(base::atomicWrite(dir / in, ""));
        testing::internal::CaptureStderr();
        {
            base::Defaults d(dir / c.file, 3600);
            d.set("n", 1);
            EXPECT_FALSE(d.flush());
            EXPECT_FALSE(d.flush()) << "still not on disk";
            d.set("n", 2);
            EXPECT_FALSE(d.flush());
            d.set("n", 3);
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "wenmar: settings cannot be saved to " + (dir / c.file).string() + ": " + c.reason + "\n");
    }
}
