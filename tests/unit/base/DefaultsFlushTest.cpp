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

TEST(DefaultsFlush, ReportsAFileThatCannotBeWritten) {
    fakes::TempDir dir;
    ASSERT_TRUE(base::atomicWrite(dir / "plain", ""));
    base::Defaults d(dir / "plain" / "d.json", 3600);
    d.set("n", 1);
    EXPECT_FALSE(d.flush());
    EXPECT_FALSE(d.flush()) << "still not on disk";
}
