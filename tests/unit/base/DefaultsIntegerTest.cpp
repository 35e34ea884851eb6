// Integers read from the defaults' file: only whole numbers the signed 64-bit range
// holds count; a larger one must not wrap to a small or negative value.
#include "base/Defaults.h"
#include "base/Files.h"
#include "fakes/FakePlatform.h"

#include <gtest/gtest.h>

using namespace wenmar;

TEST(DefaultsInteger, OnlyWholeNumbersWithinTheSignedRange) {
    fakes::TempDir dir;
    ASSERT_TRUE(base::atomicWrite(dir / "d.json",
                                  R"({"huge": 18446744073709551615, "max": 9223372036854775807,
                                      "over": 9223372036854775808, "min": -9223372036854775808,
                                      "three": 3, "fraction": 7.5, "flag": true, "text": "7"})"));
    base::Defaults d(dir / "d.json", 3600);
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"huge", std::nullopt},  {"over", std::nullopt},     {"max", INT64_MAX},     {"min", INT64_MIN},
        {"three", 3},            {"fraction", std::nullopt}, {"flag", std::nullopt}, {"text", std::nullopt},
        {"absent", std::nullopt},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(d.integer(key), want) << key;
}
