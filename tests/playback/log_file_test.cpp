// SPDX-License-Identifier: MIT
#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/visible_text.h"

#include "playback/log_file.h"
#include "robot/fp_error.h"
#include "support/expect_fp_error.h"
#include "support/temp_directory.h"
#include "support/user_locale.h"

namespace vendrik {
namespace {

using Result = LogFile::ReadResult;

// Reads until a read converts nothing; bit patterns tell -0 from 0.
std::vector<std::uint32_t> readAll(LogFile& file)
{
    std::vector<std::uint32_t> values;
    float value = 0;
    // The loop ends alike at the end of the file and at malformed text; callers tell the two apart
    // through eof() and problem().
    while (file.read(value) == Result::Converted)
        values.push_back(std::bit_cast<std::uint32_t>(value));
    return values;
}

// The expected side of a comparison with readAll, in the same bit form.
std::vector<std::uint32_t> bitsOf(std::initializer_list<float> values)
{
    std::vector<std::uint32_t> bits;
    for (float v : values)
        bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

class LogFileTest : public ::testing::Test {
protected:
    // Each call uses the one name log.txt, so a test that loops over cases keeps its file local to
    // the loop body and has closed it before the next text is written.
    std::unique_ptr<LogFile> openText(std::string_view text)
    {
        auto file = LogFile::open(dir.write("log.txt", text));
        EXPECT_NE(file, nullptr);
        return file;
    }

    // A fixture member outlives the locals of the test body, so the files opened there are closed
    // before this object is destroyed.
    test::TempDirectory dir;
};

TEST_F(LogFileTest, ReadsTheDecimalGrammarCorrectlyRounded)
{
    // Reading through a double would fail the third number around the half: it would first round
    // to exactly 1 + 2^-24 and then to the even neighbour 1. Likewise 16777217 is halfway between
    // two floats and goes to the even 16777216. Underflow is no error: -1e-50 gives a zero that
    // keeps its sign.
    const struct {
        const char* text;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {" \t 1.5\n-2e3\r\n+.5 5. 1E+2 -0 007 \v\f 2.5e-1",
         bitsOf({1.5f, -2000, 0.5f, 5, 100, -0.0f, 7, 0.25f})},
        {"0.1 0.7 -40.05", bitsOf({0.1f, 0.7f, -40.05f})},
        // Just below, exactly at and just above the half between 1 and the next float.
        {"1.00000005960464477539062499 1.000000059604644775390625 1.00000005960464477539062501",
         bitsOf({1.0f, 1.0f, std::nextafter(1.0f, 2.0f)})},
        {"16777217 3.4028235e38 1e-45", bitsOf({16777216.0f, FLT_MAX, 0x1p-149f})},
        {"1e-50 -1e-50 0.000000000000000000000000000000000000000000000000000001e54",
         bitsOf({0.0f, -0.0f, 1.0f})},
    };
    for (const auto& c : cases) {
        auto file = openText(c.text);
        EXPECT_EQ(readAll(*file), c.expected) << c.text;
        EXPECT_TRUE(file->eof()) << c.text;
        EXPECT_EQ(file->problem(), "") << c.text;
    }
}

TEST_F(LogFileTest, ReadsWithAPointWhateverTheUsersLocale)
{
    if (!test::setCzechOrGermanLocale())
        GTEST_SKIP() << "no decimal-comma locale installed";
    auto file = openText("1.5 2,5");
    // Read while the comma locale is active; the locale belongs to the whole process, so it is set
    // back before anything else runs.
    const auto values = readAll(*file);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(values, bitsOf({1.5f, 2.0f}));
    // The comma ends the number, so "2,5" yields 2 and the next read stops at ",5".
    EXPECT_NE(file->problem().find("\",5\""), std::string::npos);
}

TEST_F(LogFileTest, StopsForGoodAtTextThatIsNotANumber)
{
    // A read takes the longest start that is a number and leaves the rest to the next read, which
    // stops there: "0x1A" gives 0 and then "x1A", "1e+" gives 1 and then "e+". Text with no such
    // start, like "+-1", is quoted whole, up to the next blank.
    const struct {
        const char* text;
        std::vector<std::uint32_t> before; // converted before the stop
        const char* shown;                 // the offending text in the message
    } cases[] = {
        {"1 x 2", bitsOf({1}), "\"x\""},
        {"12;13;14", bitsOf({12}), "\";13;14\""},
        {"1e5x 3", bitsOf({1e5f}), "\"x\""},
        {"0x1A", bitsOf({0}), "\"x1A\""},
        {"inf nan", {}, "\"inf\""},
        {"- 1", {}, "\"-\""},
        {". 1", {}, "\".\""},
        {"+-1", {}, "\"+-1\""},
        {"1e", bitsOf({1}), "\"e\""}, // an exponent that never comes, at the end of the file
        {"1e+ 2", bitsOf({1}), "\"e+\""},
        // Bytes that are not UTF-8, and controls, show as escapes.
        {"2 \xFF\xFE"
         "abc",
         bitsOf({2}), "\"\\xff\\xfeabc\""},
        {"3 \x01\x1b[2J", bitsOf({3}), "\"\\x01\\x1b[2J\""},
    };
    for (const auto& c : cases) {
        auto file = openText(c.text);
        EXPECT_EQ(readAll(*file), c.before) << c.text;
        // A value no case contains, so a write by the failing read would show.
        float value = 42;
        // readAll has already met the bad text; this further read must not skip past it to the
        // numbers behind, such as the 2 in "1 x 2".
        EXPECT_EQ(file->read(value), Result::Nothing) << c.text;
        EXPECT_EQ(value, 42) << c.text;
        EXPECT_TRUE(file->exhausted()) << c.text;
        // Malformed text exhausts the file without setting the end indicator; that is how a stop
        // differs from a normal end.
        EXPECT_FALSE(file->eof()) << c.text;
        const std::string problem = file->problem();
        EXPECT_NE(problem.find(c.shown), std::string::npos) << problem;
        EXPECT_NE(problem.find(file->name()), std::string::npos) << problem;
        // The title's reason quotes the same text as it is, and shows it the same way.
        const std::string reason = file->stopReason();
        EXPECT_EQ(reason.rfind("malformed number \"", 0), 0u) << reason;
        EXPECT_NE(visibleText(reason).find(c.shown), std::string::npos) << reason;
    }
}

TEST_F(LogFileTest, SetsTheEndIndicatorOnlyWhenAReadMeetsTheEnd)
{
    // A number ends only where the reader sees something after it. In "1 2" it looks past the 2
    // and meets the end, so the converting read sets the indicator; in "1 2\n" the newline ends
    // the number first.
    const struct {
        const char* text;
        int converted;          // reads that convert
        bool eofAfterLastValue; // set by the converting reads: the last one ran up to the end
    } cases[] = {
        {"1 2", 2, true}, {"1 2\n", 2, false}, {"1 2 \t\r\n\n", 2, false},
        {"", 0, false},   {" \n\t", 0, false},
    };
    for (const auto& c : cases) {
        auto file = openText(c.text);
        float value = 0;
        for (int i = 0; i < c.converted; ++i)
            ASSERT_EQ(file->read(value), Result::Converted) << c.text;
        // With no converting reads, as for the empty text, the indicator must still be clear:
        // opening a file does not set it.
        EXPECT_EQ(file->eof(), c.eofAfterLastValue) << c.text;
        value = 42;
        // Finding only blanks, or nothing, before the end is a normal end, so no problem is
        // reported.
        EXPECT_EQ(file->read(value), Result::Nothing) << c.text;
        EXPECT_EQ(value, 42) << c.text;
        EXPECT_TRUE(file->eof()) << c.text;
        EXPECT_EQ(file->problem(), "") << c.text;
    }
}

TEST_F(LogFileTest, ReadsANumberAcrossTheBufferBoundary)
{
    // "123.456" has 7 characters. With a lead of kBufferSize - 8 it lies wholly before the
    // boundary, with kBufferSize or more wholly behind it, and the leads between move the boundary
    // through each of its characters.
    for (std::size_t lead = LogFile::kBufferSize - 8; lead <= LogFile::kBufferSize + 1; ++lead) {
        auto file = openText(std::string(lead, ' ') + "123.456 7");
        EXPECT_EQ(readAll(*file), bitsOf({123.456f, 7})) << lead;
    }
}

TEST_F(LogFileTest, TreatsANumberLongerThanTheBufferAsMalformed)
{
    // The leading 1 makes the number one character longer than the buffer. It must not be
    // converted in pieces, and the 6 behind it is not reached.
    auto file = openText("5 1" + std::string(LogFile::kBufferSize, '0') + " 6");
    EXPECT_EQ(readAll(*file), bitsOf({5}));
    EXPECT_TRUE(file->exhausted());
    EXPECT_NE(file->problem().find("Malformed number \"10000000"), std::string::npos);
}

TEST_F(LogFileTest, ReadValuesLeavesUnconvertedNumbersAsTheyWere)
{
    auto file = openText("1 2 3");
    // The nines mark the slots that readValues has not written.
    float values[5] = {9, 9, 9, 9, 9};
    // A count of zero or below reads nothing, not even far enough to set the end indicator.
    EXPECT_EQ(readValues(*file, 0, values), 0);
    EXPECT_EQ(readValues(*file, -1, values), 0);
    EXPECT_FALSE(file->eof());
    EXPECT_EQ(readValues(*file, 5, values), 3);
    EXPECT_EQ(std::vector<float>(values, values + 5), (std::vector<float>{1, 2, 3, 9, 9}));
    EXPECT_TRUE(file->eof());
}

TEST_F(LogFileTest, OverflowIsRaisedAfterTheWholeRecordIsRead)
{
    // The long number is the exact midpoint between FLT_MAX and 2^128. Ties go to the even side,
    // which is 2^128 here, so it is the smallest value that overflows; 1e400 is beyond a double as
    // well.
    for (const char* huge : {"1e39", "-1e39", "1e400", "340282356779733661637539395458142568448"}) {
        auto file = openText(std::string("1 ") + huge + " 3 4 5 6");
        float values[4] = {9, 9, 9, 9};
        SCOPED_TRACE(huge);
        test::expectFloatingPointError(FloatingPointError::Kind::Overflow,
                                       [&] { readValues(*file, 4, values); });
        // The overflowing slot keeps its 9 while the 3 and 4 after it are stored. Raising the
        // error any earlier would leave the file in the middle of the record, and the next reads
        // would not begin at 5.
        EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{1, 9, 3, 4})) << huge;
        EXPECT_EQ(readAll(*file), bitsOf({5, 6})) << huge;
    }
}

TEST_F(LogFileTest, OpensOnlyFilesThatCanBeRead)
{
    EXPECT_EQ(LogFile::open(""), nullptr);
    EXPECT_EQ(LogFile::open((dir.path() / "missing.txt").string()), nullptr);
    EXPECT_EQ(LogFile::open(dir.path().string()), nullptr);
    // The explicit length 8 keeps the zero byte and what follows; without it the string would end
    // at "log".
    EXPECT_EQ(LogFile::open(std::string("log\0.txt", 8)), nullptr);
    // An empty file opens like any other; its emptiness shows only when it is read.
    EXPECT_NE(LogFile::open(dir.write("empty.txt", "")), nullptr);
    EXPECT_NE(LogFile::open(dir.write("c\xff\xfe.log", "")), nullptr) << "a name is bytes";
}

TEST_F(LogFileTest, SaysInEnglishWhyANameCannotBeOpened)
{
    const struct {
        std::string name;
        const char* failure;
    } cases[] = {
        {(dir.path() / "missing.txt").string(), "no such file or directory"},
        {(dir.path() / "missing" / "log.txt").string(), "no such file or directory"},
        {dir.write("file.txt", "1") + "/log.txt", "not a directory"},
        {dir.path().string(), "not a regular file"},
#if defined(_WIN32)
        {"NUL", "not a regular file"},
#else
        {"/dev/null", "not a regular file"},
#endif
        {std::string("log\0.txt", 8), "invalid argument"},
    };
    // The user's locale translates strerror's text; the reason stays English.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // The previous name was copied into a string because a later setlocale call may overwrite the
    // buffer it returns. If no such locale is installed, the checks still run in the current one.
    test::setCzechOrGermanLocale();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure = "left over";
        EXPECT_EQ(LogFile::open(c.name, &failure), nullptr);
        EXPECT_EQ(failure, c.failure);
    }
    // Reached even after a failed check, since the loop uses EXPECT, which does not leave the
    // test.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST_F(LogFileTest, TellsItsSizeAndHowFarTheReadsHaveGotAcrossRefills)
{
    // Numbers of 1 to 6 characters, so the buffer's refills fall inside numbers too.
    std::string text;
    // Offsets of the separators, which equal the byte counts up to each number's last digit: the
    // text begins "0\n7919 ", giving 1 and 6.
    std::vector<std::size_t> ends; // where each number ends
    for (int i = 0; text.size() < 3 * LogFile::kBufferSize; ++i) {
        text += std::to_string(i * 7919 % 100000) + (i % 3 == 0 ? "\n" : " ");
        ends.push_back(text.size() - 1);
    }
    auto file = openText(text);
    EXPECT_EQ(file->size(), text.size());
    EXPECT_EQ(file->bytesRead(), 0u);
    float value = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        ASSERT_EQ(file->read(value), Result::Converted) << i;
        ASSERT_EQ(file->bytesRead(), ends[i]) << i; // the separator after it is not read yet
    }
    EXPECT_EQ(file->read(value), Result::Nothing);
    // The last read finds no number but consumes the final separator, so the count reaches the
    // file's size.
    EXPECT_EQ(file->bytesRead(), text.size());
}

TEST_F(LogFileTest, AFileCutShortOrRemovedWhileItIsReadEndsCleanly)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "1.25 ";
    const std::string name = dir.write("log.txt", text);
    auto file = LogFile::open(name);
    ASSERT_NE(file, nullptr);
    float value = 0;
    // This first read fills the buffer, so some numbers remain readable after the cut below.
    ASSERT_EQ(file->read(value), Result::Converted);
    std::filesystem::resize_file(name, 0);
    ASSERT_TRUE(std::filesystem::remove(name));
    int reads = 1;
    // The limit ends the loop even if the reads kept converting; the text holds 100000 numbers,
    // one of them already read.
    while (file->read(value) == Result::Converted && reads <= 100000)
        ++reads;
    EXPECT_LT(reads, 100000); // only what was buffered before the cut
    EXPECT_TRUE(file->eof());
    EXPECT_EQ(file->problem(), "");
}

} // namespace
} // namespace vendrik
