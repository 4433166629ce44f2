/*
 * Checks the text forms of simulated robot records and the sources that produce them. Fleet frames
 * are written as live or log text, parsed back and compared with the values sent; hand-made log
 * text goes through the reader whole and in pieces. Two layouts meet here: a live record starts
 * with tag, red, green, blue and position, a log record with frame number, tag and position, and
 * liveFromLog turns the second into the first. The fleet runs use fixed seeds, so that a failure
 * repeats.
 */
#include "simcore/frames.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <sstream>
#include <string_view>

namespace vendrik::sim {
namespace {

// The buffer is not terminated here: the count that formatNumber returns sets the length of the
// string.
std::string formatted(double value)
{
    char text[kMaxNumberChars];
    return std::string(text, formatNumber(text, value));
}

TEST(SimFormat, WritesShortDotDecimalsWithoutTrailingZerosOrNegativeZero)
{
    // Four decimals are kept, so 1.23456 becomes 1.2346 and 9.99996 carries over to 10. -0.00004
    // rounds to zero and must lose its sign too. Large magnitudes such as 1e20 switch to the
    // exponent form.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {3, "3"},
        {255, "255"},
        {-12.5, "-12.5"},
        {1.23456, "1.2346"},
        {-1.23456, "-1.2346"},
        {0.00004, "0"},
        {-0.00004, "0"},
        {0.00006, "0.0001"},
        {0.1, "0.1"},
        {-35.05, "-35.05"},
        {123456.7, "123456.7"},
        {9.99996, "10"},
        {1e20, "1e+20"},
        {-2.5e15, "-2.5e+15"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatted(c.value), c.text) << "value " << c.value;
}

TEST(SimFormat, LiveRecordsParseBackToTheirValues)
{
    Fleet fleet(5, 3);
    std::vector<RecordValues> frame;
    for (int step = 0; step < 50; ++step) {
        fleet.nextFrame(frame);
        std::string text;
        for (const RecordValues& live : frame)
            appendLiveRecord(text, live);
        ASSERT_EQ(text.back(), '$');
        const auto records = simtest::parseLiveRecords(text);
        ASSERT_TRUE(simtest::wholeFrames(records, 5));
        // Rounding to four decimals moves a value by at most half of the last one, 0.00005, which
        // is the tolerance.
        for (std::size_t r = 0; r < frame.size(); ++r)
            for (std::size_t v = 0; v < kValuesPerRecord; ++v)
                EXPECT_NEAR(records[r].values[v], frame[r][v], 5e-5)
                    << "record " << r << " value " << v;
    }
}

TEST(SimFormat, LogRecordsReadBackAsTheLiveRecordsTheViewerWouldDraw)
{
    Fleet fleet(8, 11); // every colour of the palette
    std::vector<RecordValues> sent;
    std::string log;
    std::vector<RecordValues> frame;
    for (int number = 1; number <= 20; ++number) {
        fleet.nextFrame(frame);
        for (const RecordValues& live : frame) {
            appendLogRecord(log, number, live);
            sent.push_back(live);
        }
    }
    std::istringstream in(log);
    const auto read = simtest::readLog(in);
    ASSERT_EQ(read.size(), sent.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Integer division gives the frame number: with eight robots, records 0 to 7 belong to
        // frame 1 and record 8 starts frame 2.
        EXPECT_EQ(read[i][0], static_cast<double>(i / 8 + 1)) << "frame of record " << i;
        const RecordValues back = liveFromLog(read[i]);
        for (std::size_t v = 0; v <= 3; ++v) // tag and colour come back exactly
            EXPECT_EQ(back[v], sent[i][v]) << "record " << i << " value " << v;
        for (std::size_t v = 4; v <= 6; ++v)
            EXPECT_NEAR(back[v], sent[i][v], 1e-4) << "record " << i << " value " << v;
        // This looks at the log record itself, not at the converted one: from value 7 on the log
        // holds zeros, whatever the live record carried there.
        for (std::size_t v = 7; v < kValuesPerRecord; ++v)
            EXPECT_EQ(read[i][v], 0) << "record " << i << " value " << v;
    }
}

TEST(SimFormat, LogColourReductionsBecomeWhatTheViewerDraws)
{
    // red = 192 - value 5, green = 192 - value 6, truncated toward zero, low 8 bits; blue 255.
    const struct {
        // Worked cases: a reduction of 200 gives 192 - 200 = -8, whose low 8 bits are 248; -63.5
        // gives 255.5, cut to 255; 500 gives -308, and adding 512 leaves 204; -1000 gives 1192,
        // and taking off 1024 leaves 168.
        double reductionRed, reductionGreen;
        double red, green;
    } cases[] = {
        {0, 0, 192, 192},       {192, 192, 0, 0},     {0.5, 191.5, 191, 0},
        {200, -63.5, 248, 255}, {-100, 500, 36, 204}, {-1000, 1000, 168, 216},
    };
    for (const auto& c : cases) {
        RecordValues log{};
        log[1] = 7;
        log[2] = -3.5;
        log[3] = 12.25;
        log[4] = -1.5;
        log[5] = c.reductionRed;
        log[6] = c.reductionGreen;
        log[7] = 99; // not interpreted
        const RecordValues live = liveFromLog(log);
        // The values not listed are zero, so the comparison also fails if the 99 is carried over.
        RecordValues expected{7, c.red, c.green, 255, -3.5, 12.25, -1.5};
        EXPECT_EQ(live, expected) << "reductions " << c.reductionRed << ", " << c.reductionGreen;
    }
}

TEST(SimFormat, ReadLogTakesAnyWhitespaceLayoutAndTheViewersNumberForms)
{
    std::string text = "  1 +2 -3.5 4e1 .5";
    // Five numbers stand in the text already and these twenty complete the first record. A line
    // break falls before each i divisible by 3, so the record spans several lines and only the
    // count of 25 can end it.
    for (int i = 5; i < 25; ++i)
        text += i % 3 ? "\t0" : "\n0";
    text += " 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1.5\r\n\n";
    std::istringstream in(text);
    const auto records = simtest::readLog(in);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][1], 2);
    EXPECT_EQ(records[0][2], -3.5);
    EXPECT_EQ(records[0][3], 40);
    EXPECT_EQ(records[0][4], 0.5);
    EXPECT_EQ(records[1][0], 2);
    EXPECT_EQ(records[1][24], 1.5);
}

TEST(SimFormat, ReadLogRejectsWhatCannotBeReplayedFaithfully)
{
    // Holds 24 numbers, so that one token put in front makes a full record. The odd token is then
    // the only thing wrong with a case, and the message must name it.
    const std::string record = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "no record"},
        {" \n\t\n", "no record"},
        {"1" + record + "1 2 3", "ends inside a record (3 numbers"},
        {"1" + record + "2 x" + record, "line 2: \"x\""},
        {"1;" + record, "line 1: \"1;\""},
        {"1,5" + record, "\"1,5\""},
        {"nan" + record, "\"nan\""},
        {"-INF" + record, "\"-INF\""},
        {"1e39" + record, "\"1e39\""},
        {"+-1" + record, "\"+-1\""},
        {"0x10" + record, "\"0x10\""},
        // Terminal escapes, controls and stray bytes are quoted as visible escapes, and a long
        // token only by its start.
        {"1\x1b]0;owned\x07\xff\u202e" + record, "\"1\\x1b]0;owned\\x07\\xff\\u202e\""},
        {std::string(100, '7') + "x" + record, "\"" + std::string(64, '7') + "\u2026\""},
    };
    // Only a part of the message is compared, so its other wording may change. Getting past
    // readLog means that the bad text was accepted, which is a failure as well.
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        try {
            simtest::readLog(in);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const SimError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << "for " << c.text << " got: " << error.what();
        }
    }
}

// The last piece may be shorter, as substr stops at the end of the text. `piece` must be above
// zero, or the loop would not advance.
std::vector<RecordValues> readInPieces(std::string_view text, std::size_t piece)
{
    LogReader reader;
    for (std::size_t at = 0; at < text.size(); at += piece)
        reader.append(text.substr(at, piece));
    return reader.finish();
}

TEST(SimFormat, ReadLogTakesTextSplitAnywhereAndRefusesALineLongerThanOneMebibyte)
{
    const std::string zeros = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    const std::string second = "2" + zeros;
    // The second line at the limit, the line end not counted: "\r" counts, it is part of it.
    const std::string atLimit = "1" + zeros + "\n" + second +
                                std::string(kMaxLogLineBytes - second.size() - 1, ' ') +
                                "\r\n3 1.5" + zeros.substr(2);
    const std::string overLimit = "1" + zeros + "\n " + atLimit.substr(atLimit.find('\n') + 1);
    // Single bytes split each longer number and the "\r\n" pair. The largest size passes the
    // accepted text in one call, while the refused text, one byte longer, still takes two.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, atLimit.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const auto records = readInPieces(atLimit, piece);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[1][0], 2);
        EXPECT_EQ(records[2][1], 1.5);
        try {
            readInPieces(overLimit, piece);
            ADD_FAILURE() << "took a line of more than 1 MiB";
        } catch (const SimError& error) {
            EXPECT_STREQ(error.what(), "line 2 is longer than 1 MiB");
        }
    }
}

TEST(SimFleet, RobotsStayInsideTheVisibleAreaOnSmoothPathsOverLongRuns)
{
    const Area& area = kVisibleArea;
    constexpr double dt = kFrameSeconds;
    for (std::uint64_t seed : {1u, 2u, 3u, 42u, 1234567u, 0xFFFFFFFFu}) {
        Fleet fleet(8, seed);
        // A copy of the state before the step, renewed after each one, so that the limits below
        // apply to a single step.
        std::vector<WheelRobot> before = fleet.robots();
        std::vector<double> minX(8, 1e9), maxX(8, -1e9), minY(8, 1e9), maxY(8, -1e9);
        for (int step = 0; step < 30000; ++step) { // 20 minutes
            fleet.step(dt);
            for (std::size_t i = 0; i < 8; ++i) {
                const WheelRobot& r = fleet.robots()[i];
                ASSERT_TRUE(r.x >= area.minX && r.x <= area.maxX && r.y >= area.minY &&
                            r.y <= area.maxY)
                    << "seed " << seed << " robot " << i << " step " << step << " at " << r.x
                    << ", " << r.y;
                // No jumps: bounded speed and turning rate.
                ASSERT_LE(std::hypot(r.x - before[i].x, r.y - before[i].y), 6.5 * dt)
                    << "seed " << seed;
                // The remainder folds the difference into half a turn either way. A heading going
                // from 3.13 to -3.13 differs by 6.26 as numbers, but the robot turned by only
                // about 0.023.
                ASSERT_LE(
                    std::fabs(std::remainder(r.heading - before[i].heading, 2 * std::numbers::pi)),
                    3.1 * dt)
                    << "seed " << seed;
                ASSERT_LE(std::fabs(r.heading), std::numbers::pi);
                minX[i] = std::min(minX[i], r.x);
                maxX[i] = std::max(maxX[i], r.x);
                minY[i] = std::min(minY[i], r.y);
                maxY[i] = std::max(maxY[i], r.y);
            }
            before = fleet.robots();
        }
        for (std::size_t i = 0; i < 8; ++i) // each robot roams, none circles on one spot
            EXPECT_TRUE(maxX[i] - minX[i] > 30 && maxY[i] - minY[i] > 20)
                << "seed " << seed << " robot " << i;
    }
}

TEST(SimFleet, FramesCarryEveryRobotInItsOwnColourAndTheSeedFixesThePaths)
{
    Fleet a(8, 5), b(8, 5), c(8, 6);
    std::vector<RecordValues> frameA, frameB, frameC;
    for (int step = 0; step < 100; ++step) {
        a.nextFrame(frameA);
        b.nextFrame(frameB);
        c.nextFrame(frameC);
    }
    EXPECT_EQ(frameA, frameB);
    EXPECT_NE(frameA, frameC);
    ASSERT_EQ(frameA.size(), 8u);
    // Red and green are enough to tell the colours apart, since blue is checked to be 255 for each
    // robot.
    std::set<std::pair<double, double>> colours;
    for (std::size_t i = 0; i < frameA.size(); ++i) {
        const RecordValues& live = frameA[i];
        EXPECT_EQ(live[0], static_cast<double>(i));
        EXPECT_EQ(live[3], 255); // playback can only show blue 255
        colours.insert({live[1], live[2]});
        // Colours must be whole numbers from 0 to 255, because the way through the log truncates
        // them and keeps 8 bits; others would come back changed.
        for (std::size_t v = 1; v <= 2; ++v)
            EXPECT_TRUE(live[v] >= 0 && live[v] <= 255 && live[v] == std::trunc(live[v]));
        for (std::size_t v = 7; v <= 22; ++v)
            EXPECT_EQ(live[v], std::trunc(live[v]));
        EXPECT_TRUE(live[23] == 0 || live[23] == 1);
    }
    EXPECT_EQ(colours.size(), 8u);
}

TEST(SimFleet, LogReplayGivesOneFramePerCallAndStartsOverAfterTheLast)
{
    std::vector<RecordValues> log;
    for (double frame : {1, 1, 2, 2, 2, 3}) {
        RecordValues record{};
        record[0] = frame;
        // The size before the insertion serves as the tag, so the records are numbered 0 to 5
        // across the frames and the tags show which of them a call returned.
        record[1] = static_cast<double>(log.size());
        log.push_back(record);
    }
    LogReplay replay(log);
    // Frame 2 holds three records, so this number is no upper bound for the size of a frame.
    EXPECT_EQ(replay.robotsPerFrame(), 2);
    std::vector<RecordValues> frame;
    std::vector<std::vector<double>> tags;
    // Three frames and four calls: the last call shows the start over. The vector is reused, so
    // nextFrame must replace its content, not add to it.
    for (int i = 0; i < 4; ++i) {
        replay.nextFrame(frame);
        tags.emplace_back();
        for (const RecordValues& live : frame)
            tags.back().push_back(live[0]);
    }
    EXPECT_EQ(tags, (std::vector<std::vector<double>>{{0, 1}, {2, 3, 4}, {5}, {0, 1}}));
}

TEST(SimExamples, ShippedLogsPlayFrameByFrameInsideTheVisibleArea)
{
    int logs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VENDRIK_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".log")
            continue;
        ++logs;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path());
        const auto records = simtest::readLog(in);
        // Frames rise by exactly one from 1, and every frame holds the same robots.
        std::size_t robots = 0;
        // The records of frame 1 give the number of robots. It must not be zero, as the checks
        // below divide by it.
        while (robots < records.size() && records[robots][0] == 1)
            ++robots;
        ASSERT_GT(robots, 0u);
        ASSERT_EQ(records.size() % robots, 0u);
        for (std::size_t i = 0; i < records.size(); ++i) {
            // With 5 robots, record 7 must be frame 2 (7 / 5 + 1) and tag 2 (7 % 5), so the robots
            // also keep the same order in each frame.
            ASSERT_EQ(records[i][0], static_cast<double>(i / robots + 1)) << "record " << i;
            ASSERT_EQ(records[i][1], static_cast<double>(i % robots)) << "record " << i;
            const Area& a = kVisibleArea;
            ASSERT_TRUE(records[i][2] >= a.minX && records[i][2] <= a.maxX &&
                        records[i][3] >= a.minY && records[i][3] <= a.maxY)
                << "record " << i;
        }
    }
    // Without a minimum, a folder with no logs would pass with nothing checked.
    EXPECT_GE(logs, 2);
}

} // namespace
} // namespace vendrik::sim
