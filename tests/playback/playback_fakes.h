/*
 * Implements the playback's window, timer and canvas interfaces in memory, so that a test can run
 * playback code without a real window, and adds a temporary folder and a builder for log text.
 * FakeWindow owns a RecordingCanvas and a FakeTimer and hands them out by reference. What the code
 * under test does through the interfaces lands in public fields, which a test inspects afterwards
 * or sets beforehand to steer the answers. Switching the timer on starts no ticks: it only stores
 * the flag.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playback/playback.h"
#include "robot/canvas.h"

namespace vendrik::fakes {

// A folder of its own for each test's log files, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vendrik-playback-XXXXXX").string();
        // mkdtemp overwrites the six X's in place with a unique ending and creates the folder, so
        // it needs a writable string. If it fails, the constructor throws, the destructor does not
        // run and nothing is removed.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // A copy would remove the same folder a second time, and while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes `text` byte for byte into a new file and returns its full name.
    std::string write(const std::string& name, std::string_view text) const
    {
        const auto file = path_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the text is
        // on disk before the name is returned. Binary mode keeps line ends as given.
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One log record: the given leading numbers, then zeros up to 25 numbers, on one line.
inline std::string record(const std::vector<std::string>& leading)
{
    std::string line;
    // The record size governs, not the argument: missing numbers become 0 and surplus ones are
    // dropped. {"1", "7"} gives "1 7 0 ... 0".
    for (int i = 0; i < playbackRecordSize; ++i) {
        if (i != 0)
            line += ' ';
        line += i < static_cast<int>(leading.size()) ? leading[static_cast<std::size_t>(i)] : "0";
    }
    return line + "\n";
}

// The brush colour in force when the ellipse was drawn, the ellipse's corners, and the end point
// of the heading line.
struct DrawnRobot {
    Color brush;
    int x1, y1, x2, y2;
    int lineX, lineY;
};

// Keeps what was drawn: wipes (rectangles) and robots (an ellipse and its heading line).
class RecordingCanvas final : public Canvas {
public:
    void setBrushColor(Color color) override { brush_ = color; }
    void setPenColor(Color) override {}
    void ellipse(int x1, int y1, int x2, int y2) override
    {
        robots.push_back({brush_, x1, y1, x2, y2, 0, 0});
    }
    void moveTo(int, int) override {}
    void lineTo(int x, int y) override
    {
        // A line belongs to the latest ellipse, so the robot must be drawn before its heading; a
        // line with no ellipse before it is ignored.
        if (!robots.empty()) {
            robots.back().lineX = x;
            robots.back().lineY = y;
        }
    }
    void rectangle(int, int, int, int) override { ++wipes; }
    int width() const override { return 1008; }
    int height() const override { return 720; }

    std::vector<DrawnRobot> robots;
    int wipes = 0;

private:
    Color brush_ = kWhite;
};

class FakeTimer final : public PlaybackTimer {
public:
    bool enabled() const override { return on; }
    void setEnabled(bool value) override { on = value; }
    std::uint32_t interval() const override { return ms; }
    void setInterval(std::uint32_t value) override { ms = value; }

    bool on = false;
    std::uint32_t ms = 40;
};

class FakeWindow final : public PlaybackWindow {
public:
    Canvas& canvas() override { return surface; }
    bool memoryOn() const override { return memory; }
    void processPendingEvents() override
    {
        // Calling an empty std::function would throw, so without a handler this does nothing.
        if (onEvents)
            onEvents();
    }
    PlaybackTimer& timer() override { return timer1; }
    void addMemoLine(std::string_view line) override { memo.emplace_back(line); }
    std::string_view decimalSeparator() const override { return separator; }
    bool executeOpenDialog() override
    {
        // Cancelling leaves the earlier file name in place. The answer is not used up: later
        // dialogs confirm it again until the test changes it.
        if (!dialogAnswer)
            return false;
        dialogName = *dialogAnswer;
        return true;
    }
    std::string openDialogFileName() const override { return dialogName; }
    void setEdit1Text(std::string_view text) override { edit1 = text; }
    std::string button4Caption() const override { return caption; }
    void setButton4Caption(std::string_view text) override { caption = text; }
    void showMessage(std::string_view message) override { messages.emplace_back(message); }

    RecordingCanvas surface;
    FakeTimer timer1;
    bool memory = false;
    std::function<void()> onEvents; // what the pending events do
    std::vector<std::string> memo;
    std::string separator = ".";
    std::optional<std::string> dialogAnswer; // what the user confirms next; none: cancels
    std::string dialogName;
    std::string edit1 = "file...";
    std::string caption = "pause";
    std::vector<std::string> messages;
};

} // namespace vendrik::fakes
