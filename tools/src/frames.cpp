/*
 * Turns robot records into live feed text and playback log lines, reads such logs back, and
 * produces the frames to serve. Log text goes piece by piece through LogReader::append, which
 * hands whole lines to readLine; finish then gives up the records, and LogReplay converts them to
 * live form one frame at a time. Fleet computes its records instead, from a random state that its
 * constructor and each step advance, so the order of the draws decides the paths. Both record
 * writers share formatNumber.
 */
#include "simcore/frames.h"

#include "common/c_locale.h"
#include "common/visible_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace vendrik::sim {

// Reads errno itself, so it must be called before anything else that could change errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

namespace {

constexpr long long kDecimalScale = 10000; // 4 decimals
// Below this, a value times kDecimalScale stays under 1e18, which fits a long long (up to about
// 9.2e18).
constexpr double kExponentFrom = 1e14;     // magnitudes from here on: exponent form
constexpr std::size_t kQuotedTokenBytes = 64; // of a bad log token, in a message

} // namespace

// For example, -1.5 is scaled to -15000: the sign is written, then 15000 / 10000 = 1, then the
// fraction 5000 as ".5". No terminating zero is written; the caller uses the returned end.
char* formatNumber(char* out, double value)
{
    // Fixed point with 4 decimals in integer arithmetic: short, and fast
    // enough for a flood; huge magnitudes take the shortest exact form.
    if (value == 0) { // most carried values
        *out = '0';
        return out + 1;
    }
    // The negated comparison is also true for NaN, which llround could not convert.
    if (!(std::fabs(value) < kExponentFrom))
        return std::to_chars(out, out + kMaxNumberChars, value).ptr;
    long long scaled = std::llround(value * static_cast<double>(kDecimalScale));
    // The sign comes from the rounded number: -0.00001 has become 0 here and gets no minus.
    if (scaled < 0) {
        *out++ = '-';
        scaled = -scaled;
    }
    out = std::to_chars(out, out + kMaxNumberChars, scaled / kDecimalScale).ptr;
    if (int fraction = static_cast<int>(scaled % kDecimalScale); fraction != 0) {
        *out++ = '.';
        // Writes digits from the tenths down and stops once nothing is left, which drops trailing
        // zeros. A fraction of 2500 gives "25"; a fraction of 25 gives "0025", its leading zeros
        // kept.
        for (int unit = static_cast<int>(kDecimalScale / 10); fraction != 0; unit /= 10) {
            *out++ = static_cast<char>('0' + fraction / unit);
            fraction %= unit;
        }
    }
    return out;
}

void appendLiveRecord(std::string& out, const RecordValues& live)
{
    // Room for the longest form of every value with its separator, plus the "$", so that the
    // string grows by one append per record.
    char text[kValuesPerRecord * (kMaxNumberChars + 1) + 1];
    char* end = text;
    for (double value : live) {
        end = formatNumber(end, value);
        *end++ = ';';
    }
    *end++ = '$';
    out.append(text, end);
}

void appendLogRecord(std::string& out, std::int64_t frame, const RecordValues& live)
{
    // The fields not set below stay zero; wheel speeds and flags are not kept in a log.
    RecordValues log{};
    log[0] = static_cast<double>(frame);
    log[1] = live[0];
    log[2] = live[4];
    log[3] = live[5];
    log[4] = live[6];
    // A colour above the base gives a negative reduction, which liveFromLog turns back by the same
    // subtraction.
    log[5] = kLogColourBase - live[1];
    log[6] = kLogColourBase - live[2];
    char text[kValuesPerRecord * (kMaxNumberChars + 1)];
    char* end = text;
    for (double value : log) {
        end = formatNumber(end, value);
        *end++ = ' ';
    }
    // The space after the last number becomes the line end.
    end[-1] = '\n';
    out.append(text, end);
}

namespace {

// The viewer truncates a colour toward zero and draws its low 8 bits.
double lowByte(double value)
{
    // fmod keeps the sign of its first operand, hence the correction: 300.7 gives 44, and -1 gives
    // 255.
    double byte = std::fmod(std::trunc(value), 256.0);
    return byte < 0 ? byte + 256.0 : byte;
}

// The viewer reads log numbers as "%f" into single precision.
bool parseLogNumber(const char* first, const char* last, double& value)
{
    // from_chars takes a minus but no plus, so a plus is skipped here. Without the second check
    // "+-5" would pass as -5.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return false;
    }
    float number = 0;
    auto [end, error] = std::from_chars(first, last, number);
    // The whole token must be a number: "1.5x" stops early and fails. "inf" and "nan" do parse, so
    // they need the check for finiteness.
    if (error != std::errc{} || end != last || !std::isfinite(number))
        return false;
    value = number;
    return true;
}

} // namespace

RecordValues liveFromLog(const RecordValues& log)
{
    RecordValues live{};
    live[0] = log[1];
    live[1] = lowByte(kLogColourBase - log[5]);
    live[2] = lowByte(kLogColourBase - log[6]);
    live[3] = kLogBlue;
    live[4] = log[2];
    live[5] = log[3];
    live[6] = log[4];
    return live;
}

void LogReader::append(std::string_view text)
{
    // Each round takes one line. A line lying whole in `text` is parsed in place; only one begun
    // in an earlier piece is joined in line_ first.
    for (;;) {
        const std::size_t lineEnd = text.find('\n');
        const std::string_view piece = text.substr(0, lineEnd);
        // Checked before anything is copied, so line_ never grows past the limit, even when no
        // line end ever comes.
        if (line_.size() + piece.size() > kMaxLogLineBytes)
            throw SimError("line " + std::to_string(lineNumber_) + " is longer than " +
                           std::to_string(kMaxLogLineBytes >> 20) + " MiB");
        if (lineEnd == std::string_view::npos) {
            line_ += piece;
            return;
        }
        if (line_.empty()) {
            readLine(piece);
        } else {
            line_ += piece;
            readLine(line_);
            line_.clear();
        }
        ++lineNumber_;
        text.remove_prefix(lineEnd + 1);
    }
}

// Line ends do not end records: record_ and filled_ carry over to the next line. A line of 30
// numbers completes one record and leaves 5 numbers in the next.
void LogReader::readLine(std::string_view line)
{
    const char* p = line.data();
    const char* end = p + line.size();
    for (;;) {
        while (p != end && isCSpace(*p))
            ++p;
        if (p == end)
            return;
        const char* tokenEnd = p;
        while (tokenEnd != end && !isCSpace(*tokenEnd))
            ++tokenEnd;
        if (!parseLogNumber(p, tokenEnd, record_[filled_])) {
            // Quoted as a person can read it (the token may hold terminal escapes), and short.
            const std::string_view token(p, static_cast<std::size_t>(tokenEnd - p));
            throw SimError("line " + std::to_string(lineNumber_) + ": \"" +
                           visibleText(token.substr(0, kQuotedTokenBytes)) +
                           (token.size() > kQuotedTokenBytes ? "\xE2\x80\xA6" : "") +
                           "\" is not a finite number");
        }
        if (++filled_ == kValuesPerRecord) {
            // record_ needs no clearing, since all 25 fields are overwritten before it is pushed
            // again.
            records_.push_back(record_);
            filled_ = 0;
        }
        p = tokenEnd;
    }
}

std::vector<RecordValues> LogReader::finish()
{
    // The last line may lack its line end and is then still waiting in line_; an empty one adds
    // nothing.
    readLine(line_);
    line_.clear();
    if (filled_ != 0)
        throw SimError("ends inside a record (" + std::to_string(filled_) +
                       " numbers after the last whole record)");
    if (records_.empty())
        throw SimError("holds no record");
    return std::move(records_);
}

namespace {

// Distinct colours with blue at 255, the only blue a playback log can show,
// so that a recorded run looks the same when played back.
constexpr int kPalette[][2] = {{0, 0},   {255, 0},   {0, 210},   {140, 0},
                               {0, 120}, {255, 130}, {150, 150}, {200, 70}};
constexpr int kPaletteSize = sizeof kPalette / sizeof kPalette[0];

// The visible area is 90 by 54 units, so robots roam freely in the inner 74 by 38.
constexpr double kEdgeMargin = 8.0;  // steer back this close to an edge
constexpr double kEdgeSpeed = 2.5;   // forward speed while steering back
constexpr double kMaxTurn = 2.5;     // rad/s while steering back
constexpr double kWheelAccel = 10.0; // units/s^2 per wheel: keeps paths smooth
constexpr double kSteerGain = 3.0;   // rad/s of turn per rad off the way to the middle
// What a robot wishes for a while: forward speed, turning speed (rad/s) and for how long (s).
constexpr double kMinCruise = 2.5, kMaxCruise = 5.0;
constexpr double kMaxWishedTurn = 1.0;
constexpr double kMinWishSeconds = 1.0, kMaxWishSeconds = 4.0;

// Brings an angle into -pi..pi, so 3.5 becomes about -2.78.
double wrapAngle(double angle) { return std::remainder(angle, 2 * std::numbers::pi); }

} // namespace

// Takes three draws per robot in turn, so a robot's starting place depends on the seed and its
// index, not on the fleet's size.
Fleet::Fleet(int robots, std::uint64_t seed) : rng_(seed)
{
    if (robots < 1)
        throw SimError("a fleet needs at least one robot");
    const Area& a = kVisibleArea;
    robots_.resize(static_cast<std::size_t>(robots));
    for (std::size_t i = 0; i < robots_.size(); ++i) {
        WheelRobot& r = robots_[i];
        r.x = uniform(a.minX + kEdgeMargin, a.maxX - kEdgeMargin);
        r.y = uniform(a.minY + kEdgeMargin, a.maxY - kEdgeMargin);
        r.heading = uniform(-std::numbers::pi, std::numbers::pi);
        if (i < kPaletteSize) {
            r.red = kPalette[i][0];
            r.green = kPalette[i][1];
        } else { // beyond the palette: spread, but never near white
            // Both stay within 0..199: robot 8 gets red 584 % 200 = 184 and green 1208 % 200 = 8.
            r.red = static_cast<int>(i * 73 % 200);
            r.green = static_cast<int>(i * 151 % 200);
        }
    }
}

double Fleet::uniform(double low, double high)
{
    // splitmix64: the same paths for a seed on every platform and library.
    std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits, as many as a double holds exactly, scaled to a fraction from 0 up to but
    // not including 1.
    return low + (high - low) * static_cast<double>(z >> 11) * 0x1p-53;
}

void Fleet::step(double seconds)
{
    const Area& a = kVisibleArea;
    const double middleX = (a.minX + a.maxX) / 2, middleY = (a.minY + a.maxY) / 2;
    for (WheelRobot& r : robots_) {
        r.segmentLeft -= seconds;
        // segmentLeft starts at 0, so the first step draws wishes for every robot.
        if (r.segmentLeft <= 0) {
            r.cruise = uniform(kMinCruise, kMaxCruise);
            r.turn = uniform(-kMaxWishedTurn, kMaxWishedTurn);
            r.segmentLeft = uniform(kMinWishSeconds, kMaxWishSeconds);
        }
        double forward = r.cruise, turn = r.turn;
        r.steeringBack = r.x < a.minX + kEdgeMargin || r.x > a.maxX - kEdgeMargin ||
                         r.y < a.minY + kEdgeMargin || r.y > a.maxY - kEdgeMargin;
        if (r.steeringBack) {
            // Wrapped, so that the robot turns the shorter way round.
            double error = wrapAngle(std::atan2(middleY - r.y, middleX - r.x) - r.heading);
            turn = std::clamp(kSteerGain * error, -kMaxTurn, kMaxTurn);
            forward = kEdgeSpeed;
        }
        const double maxChange = kWheelAccel * seconds;
        // The wheels differ by turn * kWheelBase around the forward speed: forward 4 and turn 1
        // ask for left 3 and right 5. In a step of 0.04 s a wheel changes by at most 0.4.
        r.left += std::clamp(forward - turn * kWheelBase / 2 - r.left, -maxChange, maxChange);
        r.right += std::clamp(forward + turn * kWheelBase / 2 - r.right, -maxChange, maxChange);

        const double speed = (r.left + r.right) / 2, spin = (r.right - r.left) / kWheelBase;
        // Moving along the heading halfway through the step follows the arc more closely than the
        // heading at its start.
        const double midHeading = r.heading + spin * seconds / 2;
        r.x += speed * std::cos(midHeading) * seconds;
        r.y += speed * std::sin(midHeading) * seconds;
        r.heading = wrapAngle(r.heading + spin * seconds);
    }
}

RecordValues Fleet::liveValues(int index) const
{
    const WheelRobot& r = robots_[static_cast<std::size_t>(index)];
    RecordValues live{};
    live[0] = index;
    live[1] = r.red;
    live[2] = r.green;
    live[3] = r.blue;
    live[4] = r.x;
    live[5] = r.y;
    live[6] = r.heading;
    live[7] = std::round(r.left * 100); // wheel speeds in hundredths
    live[8] = std::round(r.right * 100);
    live[23] = r.steeringBack ? 1 : 0;
    return live;
}

void Fleet::nextFrame(std::vector<RecordValues>& out)
{
    out.clear();
    for (int i = 0; i < robotsPerFrame(); ++i)
        out.push_back(liveValues(i));
    // Stepping after the copy makes the first frame show the starting positions.
    step(kFrameSeconds);
}

LogReplay::LogReplay(std::vector<RecordValues> log) : log_(std::move(log))
{
    if (log_.empty())
        throw SimError("a log without records cannot be replayed");
    // Counts at least the first record, so the size is never 0 and can be divided by.
    while (static_cast<std::size_t>(firstFrameSize_) < log_.size() &&
           log_[static_cast<std::size_t>(firstFrameSize_)][0] == log_[0][0])
        ++firstFrameSize_;
}

void LogReplay::nextFrame(std::vector<RecordValues>& out)
{
    out.clear();
    // next_ is a valid index here: the log is not empty, and next_ returns to 0 on reaching the
    // end. A frame therefore never runs on from the last record into the first.
    const double frame = log_[next_][0];
    while (next_ < log_.size() && log_[next_][0] == frame)
        out.push_back(liveFromLog(log_[next_++]));
    if (next_ == log_.size())
        next_ = 0;
}

} // namespace vendrik::sim
