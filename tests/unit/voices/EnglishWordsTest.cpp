/*
 * Checks how digits in a text are rewritten as English words for the voice. One parameterised test
 * body passes the input string to the rewriter and compares the whole result, so spacing and
 * punctuation around a number count as much as the words. The suites below only sort the table by
 * kind of number; the cases share no state and can run in any order.
 */
#include "voice/LocalVoice.h"

#include <gtest/gtest.h>

namespace wenmar::voice {
namespace {

struct Case {
    const char* in;
    const char* out;
};

class EnglishWordsTest : public ::testing::TestWithParam<Case> {};

TEST_P(EnglishWordsTest, Rewrites) { EXPECT_EQ(LocalVoice::englishWords(GetParam().in), GetParam().out); }

// Minutes below ten are read with "oh", and zero minutes become "o'clock". A time takes at most
// two digits before the colon, so 123:45 falls back to two plain numbers with the colon kept. In
// 10:30:45 the first two parts form the time and 45 is left over as a number.
INSTANTIATE_TEST_SUITE_P(Times, EnglishWordsTest, ::testing::Values(
    Case{"7:05", "seven oh five"},
    Case{"7:00", "seven o'clock"},
    Case{"12:30", "twelve thirty"},
    Case{"09:45", "nine forty five"},
    Case{"at 7:05.", "at seven oh five."},
    Case{"12:30pm", "twelve:thirtypm"},            // no word boundary: two plain numbers
    Case{"10:30:45", "ten thirty:forty five"},
    Case{"123:45", "one hundred twenty three:forty five"}));

// The amount is read by value, so 3.50 loses its last zero. A comma right after the amount is
// swallowed with it, while a space after the sign leaves the sign in place.
INSTANTIATE_TEST_SUITE_P(Money, EnglishWordsTest, ::testing::Values(
    Case{"$1,250", "one thousand two hundred fifty dollars"},
    Case{"$3.50", "three point five dollars"},
    Case{"costs $5, really", "costs five dollars really"},
    Case{"$ 5", "$ five"}));

// A single space before the sign is accepted and dropped; with two, only the digits are rewritten.
INSTANTIATE_TEST_SUITE_P(Percentages, EnglishWordsTest, ::testing::Values(
    Case{"15%", "fifteen percent"},
    Case{"15 %", "fifteen percent"},
    Case{"up 2.5% today", "up two point five percent today"},
    Case{"15  %", "fifteen  %"}));

// The suffix need not suit the number: 1th still gives "first". Only the last word takes the
// ordinal form, as in "twenty first".
INSTANTIATE_TEST_SUITE_P(Ordinals, EnglishWordsTest, ::testing::Values(
    Case{"1st 2nd 3rd 4th", "first second third fourth"},
    Case{"21st", "twenty first"},
    Case{"20th", "twentieth"},
    Case{"12th", "twelfth"},
    Case{"100th", "one hundredth"},
    Case{"1th", "first"},
    Case{"5th 8th 9th", "fifth eighth ninth"},
    Case{"0th", "zeroth"},
    Case{"4thly", "fourthly"}));  // no boundary after the suffix: the digits alone

// Commas belong to a number only when three digits follow each one, so 1,23 is read as 1 and 23.
// No space is added between a letter and the words that replace the digits.
INSTANTIATE_TEST_SUITE_P(Numbers, EnglishWordsTest, ::testing::Values(
    Case{"1,000,000", "one million"},
    Case{"3.14", "three point one four"},
    Case{"1234", "one thousand two hundred thirty four"},
    Case{"abc123", "abcone hundred twenty three"},
    Case{"I have 2 cats and 34 dogs.", "I have two cats and thirty four dogs."},
    Case{"1,23", "one,twenty three"},
    Case{"no digits here", "no digits here"},
    Case{"", ""},
    Case{"中文 42 个", "中文 forty two 个"}));

// Whole numbers past 2^53 keep every digit up to the largest int64; beyond it the number
// is read as a double and spelled by that value.
INSTANTIATE_TEST_SUITE_P(BigNumbers, EnglishWordsTest, ::testing::Values(
    Case{"9007199254740993", "nine quadrillion seven trillion one hundred ninety nine billion two hundred fifty four "
                             "million seven hundred forty thousand nine hundred ninety three"},
    Case{"99999999999999999", "ninety nine quadrillion nine hundred ninety nine trillion nine hundred ninety nine "
                              "billion nine hundred ninety nine million nine hundred ninety nine thousand nine "
                              "hundred ninety nine"},
    Case{"100,000,000,000,000,000", "one hundred quadrillion"},
    Case{"$100000000000000000", "one hundred quadrillion dollars"},
    Case{"100000000000000000th", "one hundred quadrillionth"},
    Case{"9223372036854775807", "9,223,372,036,854,775,807"},
    Case{"1000000000000000000000000", "1,000,000,000,000,000,000,000,000"},
    Case{"100000000000000000.5", "one hundred quadrillion"}));

// Other decimal digits match the patterns but cannot be read: the number is left
// exactly as written, with its sign, suffix or minutes.
INSTANTIATE_TEST_SUITE_P(OtherDigits, EnglishWordsTest, ::testing::Values(
    Case{"１２３", "１２３"},
    Case{"７:０５", "７:０５"},
    Case{"١:٢٣", "١:٢٣"},
    Case{"１st", "１st"},
    Case{"٣rd and 3rd", "٣rd and third"},
    Case{"$１", "$１"},
    Case{"５%", "５%"},
    Case{"$٥ or $5", "$٥ or five dollars"}));

}  // namespace
}  // namespace wenmar::voice
