// SPDX-License-Identifier: MIT
// The live feed's handling of received bytes, zero bytes included, through the shipped
// LiveRecordStream: the buffer is cut at every "$", each cut leaves a line in the recording,
// each record's values go into the run's 32-entry value array, a robot is filled from them,
// the surface is wiped and the robot drawn. Every drawn record is checked as the window serves
// its events after it; a record that fails is checked after the error.
// Input: an options byte, then the bytes received. Options bits 0-6: the largest receive in
// bytes (0: all in one); bit 7: "Memory on".

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "feed/live_feed.h"
#include "feed/live_record_stream.h"
#include "feed/recording_file.h"
#include "feed/records.h"
#include "fuzz_support.h"
#include "platform/handle.h"
#include "robot/pixel_canvas.h"
#include "robot/robot.h"
#include "robot/view.h"
#include "support/counting_canvas.h"
#include "support/pixel_window.h"

namespace {

using vendrik::FloatingPointError;
using vendrik::kLiveValueCount;
using vendrik::fuzz::require;

template <typename Number>
bool sameNumber(Number a, Number b)
{
    if (std::isnan(a))
        return std::isnan(b) && std::signbit(a) == std::signbit(b);
    return std::bit_cast<std::array<char, sizeof a>>(a) ==
           std::bit_cast<std::array<char, sizeof b>>(b);
}

bool startsWith(const char* text, std::string_view prefix)
{
    return std::string_view(text).starts_with(prefix);
}

// strtod in the "C" locale (this program never changes it) wherever its grammar is the feed's:
// not for hexadecimal, nor for words other than "INF" and "NAN" right after a sign.
std::optional<double> referenceNumber(std::string_view text)
{
    const std::string terminated(text.substr(0, text.find('\0')));
    const char* p = terminated.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool hasSign = *p == '+' || *p == '-';
    if (hasSign)
        ++p;
    const bool word = *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N';
    if (word && !(hasSign && (startsWith(p, "INF") || startsWith(p, "NAN"))))
        return std::nullopt;
    if (startsWith(p, "0x") || startsWith(p, "0X"))
        return std::nullopt;
    return std::strtod(terminated.c_str(), nullptr);
}

using Values = std::array<float, kLiveValueCount>;

// Checks `after`, the value array once `record` was parsed into `before`, slot by slot against
// the value texts before each ";". Returns whether the parse must have overflowed, which
// stores nothing from the overflowing value on.
bool checkParse(const Values& before, std::span<const float, kLiveValueCount> after,
                std::string_view record)
{
    std::size_t position = 0;
    bool overflowExpected = false;
    for (std::string_view rest = record; position < kLiveValueCount; ++position) {
        const std::size_t semicolon = rest.find(';');
        if (semicolon == std::string_view::npos)
            break;
        const std::string_view text = rest.substr(0, semicolon);
        rest.remove_prefix(semicolon + 1);
        const double number = vendrik::toNumber(text);
        if (const auto expected = referenceNumber(text))
            require(sameNumber(number, *expected), "toNumber reads what strtod reads");
        const auto single = static_cast<float>(number);
        if (std::isfinite(number) && std::isinf(single)) {
            overflowExpected = true;
            break;
        }
        require(sameNumber(after[position], single),
                "a slot holds what toNumber gives, rounded to single precision");
    }
    for (; position < kLiveValueCount; ++position)
        require(sameNumber(after[position], before[position]),
                "positions after the record's last value keep what they held");
    return overflowExpected;
}

// Whether fillRobotFromValues can convert value `position`: every position but x, y and
// heading is converted; the two flags only test for not-a-number.
bool convertible(std::size_t position, float value)
{
    if (position >= 4 && position <= 6)
        return true;
    if (position >= 23)
        return !std::isnan(value);
    return vendrik::fuzz::referenceTruncation(value).has_value();
}

bool fillFails(std::span<const float, kLiveValueCount> values)
{
    for (std::size_t position = 0; position < 25; ++position)
        if (!convertible(position, values[position]))
            return true;
    return false;
}

bool pixelConverts(double world)
{
    return vendrik::fuzz::referenceTruncation(world * vendrik::kDrawScale + vendrik::kDrawOrigin)
        .has_value();
}

// Whether the circle of a filled robot can be drawn: all four corners become pixels.
bool circleDrawable(const vendrik::robotProperties& robot)
{
    const double x = robot.x, y = robot.y, r = robot.radius;
    return pixelConverts(x - r) && pixelConverts(y - r) && pixelConverts(x + r) &&
           pixelConverts(y + r);
}

// One drawing surface for the whole fuzzing run: a new one per input would cost more than the
// input's handling.
vendrik::PixelCanvas& surface()
{
    static vendrik::PixelCanvas canvas(1008, 720);
    return canvas;
}

// One line as "%s\n" writes it.
std::string lineOf(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0'))) + '\n';
}

// Follows a run through the window it draws in: what the received bytes say must come next is
// compared with what the stream did.
class CheckingWindow final : public vendrik::test::CanvasWindow<> {
public:
    CheckingWindow(const vendrik::LiveRecordStream& stream, bool memoryOn)
        : CanvasWindow(hooked_), stream_(stream)
    {
        memory = memoryOn;
    }

    // After each drawn record.
    void recordDrawn()
    {
        const std::string record = cutNextRecord();
        require(stream_.recordText() == record,
                "a cut takes the text before the first $ and drops the $");
        require(!record.empty(), "an empty record is not drawn");
        require(!checkParse(before_, stream_.values(), record), "a drawn record did not overflow");
        require(!fillFails(stream_.values()), "a fill converts every value that fits");
        const vendrik::robotProperties& robot = stream_.robot();
        require(robot.radius == 1 && robot.text.empty() && robot.charQueue.empty(),
                "a filled robot has radius 1, no text and an empty queue");
        ++drawnInPass_;
        require(canvas_.ellipses == ellipsesAtPass_ + drawnInPass_, "one circle per record");
        require(canvas_.rectangles ==
                    wipesAtPass_ +
                        (memory ? 0 : (drawnInPass_ - 1) / vendrik::kWipePeriodRecords + 1),
                "a wipe before the 1st, 101st, ... record of a pass unless memory is on");
        std::copy(stream_.values().begin(), stream_.values().end(), before_.begin());
    }

    // Before a receive's bytes are handled.
    void received(std::string_view bytes)
    {
        pending_ += bytes;
        drawnInPass_ = 0;
        ellipsesAtPass_ = canvas_.ellipses;
        wipesAtPass_ = canvas_.rectangles;
    }

    // After the pass ended without an error: at an empty record or where no "$" is left.
    void passEnded(const std::string& buffer)
    {
        if (!pending_.empty() && pending_.front() == '$')
            pending_.erase(0, 1);
        else
            require(pending_.find('$') == std::string::npos, "a pass takes every whole record");
        recording_ += lineOf(pending_);
        require(buffer == pending_, "the buffer keeps the text after the last cut");
    }

    // After the pass ended with an error from the record cut next.
    void passFailed(const FloatingPointError& error)
    {
        const std::string record = cutNextRecord();
        require(stream_.recordText() == record, "the failing record is the one cut next");
        const bool overflow = checkParse(before_, stream_.values(), record);
        const long long ellipsesBefore = ellipsesAtPass_ + drawnInPass_;
        if (overflow) {
            require(error.kind() == FloatingPointError::Kind::Overflow,
                    "overflow exactly at a finite value beyond single precision");
            require(canvas_.ellipses == ellipsesBefore, "an overflowing record is not drawn");
            return;
        }
        require(error.kind() == FloatingPointError::Kind::InvalidOperation,
                "filling and drawing fail only by an invalid operation");
        if (fillFails(stream_.values())) {
            require(canvas_.ellipses == ellipsesBefore, "a record whose fill failed is not drawn");
            return;
        }
        // Filled: the drawing failed, before the circle or at the heading line after it.
        const bool drawable = circleDrawable(stream_.robot());
        require(canvas_.ellipses == ellipsesBefore + (drawable ? 1 : 0),
                "the circle is drawn exactly when its corners become pixels");
    }

    const std::string& expectedRecording() const { return recording_; }

private:
    // The record the received bytes put next, with the line its cut leaves.
    std::string cutNextRecord()
    {
        const std::size_t cut = pending_.find('$');
        require(cut != std::string::npos, "a record is cut only at a $");
        std::string record = pending_.substr(0, cut);
        pending_.erase(0, cut + 1);
        recording_ += lineOf(pending_);
        return record;
    }

    const vendrik::LiveRecordStream& stream_;
    // A robot's drawing ends with its heading line: a record is drawn then.
    class HookedCanvas final : public vendrik::Canvas {
    public:
        HookedCanvas(vendrik::Canvas& canvas, CheckingWindow& window)
            : canvas_(canvas), window_(window)
        {}
        void setBrushColor(vendrik::Color color) override { canvas_.setBrushColor(color); }
        void setPenColor(vendrik::Color color) override { canvas_.setPenColor(color); }
        void ellipse(int x1, int y1, int x2, int y2) override { canvas_.ellipse(x1, y1, x2, y2); }
        void moveTo(int x, int y) override { canvas_.moveTo(x, y); }
        void lineTo(int x, int y) override
        {
            canvas_.lineTo(x, y);
            window_.recordDrawn();
        }
        void rectangle(int x1, int y1, int x2, int y2) override
        {
            canvas_.rectangle(x1, y1, x2, y2);
        }
        int width() const override { return canvas_.width(); }
        int height() const override { return canvas_.height(); }

    private:
        vendrik::Canvas& canvas_;
        CheckingWindow& window_;
    };

    vendrik::test::CountingCanvas canvas_{surface()};
    HookedCanvas hooked_{canvas_, *this};
    Values before_{};
    std::string pending_;
    std::string recording_;
    int drawnInPass_ = 0;
    long long ellipsesAtPass_ = 0;
    long long wipesAtPass_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Drops of waiting text beyond the limit are the unit tests' business.
    if (size < 1 || size - 1 > vendrik::kMaxWaitingText)
        return 0;
    const std::size_t largestReceive = data[0] & 0x7F;
    const bool memory = (data[0] & 0x80) != 0;
    const std::string_view received(reinterpret_cast<const char*>(data + 1), size - 1);

    // The recording as the feed writes it, into a file in memory, which never runs full.
    const vendrik::UniqueFd inMemory(memfd_create("recording", MFD_CLOEXEC));
    require(bool(inMemory), "the in-memory recording can be made");
    std::string problem;
    std::optional<vendrik::RecordingFile> recording(
        std::in_place, "/proc/self/fd/" + std::to_string(inMemory.get()),
        vendrik::RecordingMessages{"", ""}, problem,
        []() -> std::optional<vendrik::FileSystemSpace> { return std::nullopt; });
    require(recording->recording(), "the in-memory recording can be opened");

    vendrik::LiveRecordStream stream;
    CheckingWindow window(stream, memory);
    std::size_t at = 0;
    do {
        const std::size_t length = largestReceive == 0
                                       ? received.size() - at
                                       : std::min(largestReceive, received.size() - at);
        const std::string_view bytes = received.substr(at, length);
        at += length;
        stream.buffer() += bytes;
        window.received(bytes);
        try {
            stream.handleReceived(window, &*recording);
        } catch (const FloatingPointError& error) {
            window.passFailed(error); // and the run ends
            break;
        }
        window.passEnded(stream.buffer());
    } while (at < received.size());

    recording.reset();
    std::string recorded;
    char part[4096];
    for (ssize_t n; (n = pread(inMemory.get(), part, sizeof part, off_t(recorded.size()))) > 0;)
        recorded.append(part, std::size_t(n));
    require(recorded == window.expectedRecording(),
            "after every cut the rest of the buffer is a line of the recording, up to a zero byte");
    return 0;
}
