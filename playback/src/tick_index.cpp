// SPDX-License-Identifier: MIT
#include "playback/tick_index.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/c_locale.h"
#include "platform/file.h"
#include "robot/robot.h"
#include "tick_rule.h"

namespace vendrik {

namespace {

constexpr std::size_t kBlock = 64;
// Large enough for the longest number run that is read, small beside the log.
constexpr std::size_t kBufferBytes = std::size_t{256} << 10;
static_assert(kBufferBytes > kLongestNumberRun);
// A plain number has at most this many characters: no exponent, so below 10^15 in magnitude,
// where no conversion of the mapping or the drawing can fail and no value overflows.
constexpr unsigned kLongestPlainNumber = 15;

// Character classes of 64 bytes, one bit per byte.
struct Classes {
    std::uint64_t space;
    std::uint64_t digit;
    std::uint64_t dot;
    std::uint64_t sign;
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline Classes classify(const char* p)
{
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i controlSpaces = _mm_set1_epi8('\r' - '\t');
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i point = _mm_set1_epi8('.');
    const __m128i plus = _mm_set1_epi8('+');
    const __m128i minus = _mm_set1_epi8('-');
    Classes c{};
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i control = _mm_sub_epi8(v, tab);
        const __m128i space =
            _mm_or_si128(_mm_cmpeq_epi8(v, blank),
                         _mm_cmpeq_epi8(_mm_min_epu8(control, controlSpaces), control));
        const __m128i fromZero = _mm_sub_epi8(v, zero);
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(fromZero, nine), fromZero);
        const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, plus), _mm_cmpeq_epi8(v, minus));
        const auto bits = [i](__m128i m) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))} << (16 * i);
        };
        c.space |= bits(space);
        c.digit |= bits(digit);
        c.dot |= bits(_mm_cmpeq_epi8(v, point));
        c.sign |= bits(sign);
    }
    return c;
}
#else
[[gnu::always_inline]] inline Classes classify(const char* p)
{
    Classes c{};
    for (unsigned i = 0; i < kBlock; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        c.space |= isCSpace(p[i]) ? bit : 0;
        c.digit |= isCDigit(p[i]) ? bit : 0;
        c.dot |= p[i] == '.' ? bit : 0;
        c.sign |= p[i] == '+' || p[i] == '-' ? bit : 0;
    }
    return c;
}
#endif

// Follows each run of `run` bits from its first bit, given in `from`, and returns the bit just
// after each such run. `carry` tells that a followed run goes on from the block before, and is
// set when one goes on into the next.
[[gnu::always_inline]] inline std::uint64_t runEnds(std::uint64_t run, std::uint64_t from,
                                                    bool& carry)
{
    std::uint64_t landed = 0;
    if (carry) {
        if (run & 1)
            from |= 1;
        else
            landed = 1;
    }
    const std::uint64_t sum = run + from;
    carry = sum < run;
    return (sum & ~run) | landed;
}

// Bits `first` to `last` of a block, both included.
std::uint64_t bitsBetween(unsigned first, unsigned last)
{
    const std::uint64_t upTo = last == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << last) - 1;
    return upTo & (~std::uint64_t{0} << first);
}

// The record mapping's failures come from the values alone; nothing needs to be drawn.
class NullCanvas final : public Canvas {
public:
    void setBrushColor(Color) override {}
    void setPenColor(Color) override {}
    void ellipse(int, int, int, int) override {}
    void moveTo(int, int) override {}
    void lineTo(int, int) override {}
    void rectangle(int, int, int, int) override {}
    int width() const override { return 0; }
    int height() const override { return 0; }
};

} // namespace

// Where the scan stands: at a record boundary, with what the ticks would hold there.
struct TickScanner::State {
    std::uint64_t offset = 0;      // where the next record's first read begins
    std::uint64_t recordStart = 0; // where the last record's first read began
    PlaybackValues values{};       // as the tick holds them after the last record
    bool restStandsIn = false; // values 1..24 stand in for plain ones (only their safety counts)
    bool tickOpen = false;     // a tick has shown records and not yet ended
    TickStart open;
    float lastShown = 0; // value 0 of the last record shown
    // Frames the open tick has shown other than the one before it: one (`other`) or more.
    bool hasOther = false;
    bool manyOthers = false;
    float other = 0;
    std::uint64_t nextStart = 0; // where the next tick starts
    float nextFrameBefore = 0;
    std::size_t closedCount = 0;
    std::optional<std::size_t> shortTick;
    std::uint64_t recordBeforeShort = 0;
    std::uint64_t records = 0; // as the tick counts them: all but those with a number too large
};

// One record as the tick meets it.
struct TickScanner::Record {
    enum class Kind {
        Shown,  // echoed (and drawn, unless failsAfterEcho)
        Hidden, // read, but its tick ends before the echo (a value too large, or not mappable)
        None,   // nothing left to read
    };
    Kind kind = Kind::None;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    float frame = 0;                        // a plain record's value 0
    const PlaybackValues* values = nullptr; // all values of a record read through the LogFile
    int converted = 0;
    bool failsAfterEcho = false;
    bool overflowed = false; // Hidden: a number too large for single precision
    bool atEnd = false;      // it meets the end of the data, so it may change as the file grows
    bool forGood = false;    // None: text that is not a number, which no growth can mend
};

namespace {

using State = TickScanner::State;
using Record = TickScanner::Record;

// Marks the open tick mixed unless every frame it showed is the one before it or `last`.
void settleMixed(State& s, float last)
{
    if (s.manyOthers || (s.hasOther && s.other != last))
        s.open.setMixed();
}

void closeTick(State& s, std::vector<TickStart>& out, bool byHiddenRecord)
{
    if (!s.tickOpen)
        return;
    settleMixed(s, s.values[0]);
    if (byHiddenRecord)
        s.open.setMixed(); // its last frame is one it read but did not show
    out.push_back(s.open);
    ++s.closedCount;
    s.tickOpen = false;
}

// The tick rule over one record, as the tick applies it.
[[gnu::always_inline]] inline void apply(State& s, const Record& r, std::vector<TickStart>& out)
{
    const float previous = s.values[0];
    if (r.values) {
        s.values = *r.values;
        s.restStandsIn = false;
    } else {
        s.values[0] = r.frame;
        if (!s.restStandsIn) {
            std::fill(s.values.begin() + 1, s.values.end(), 0.0f);
            s.restStandsIn = true;
        }
    }
    const std::uint64_t recordBefore = s.recordStart;
    s.recordStart = r.start;
    if (!r.overflowed)
        ++s.records;
    s.offset = r.end;
    bool ends = true;
    if (r.kind == Record::Kind::Shown) {
        if (!s.tickOpen) {
            s.open = TickStart(s.nextStart, s.nextFrameBefore);
            s.tickOpen = true;
            s.hasOther = false;
            s.manyOthers = false;
            if (r.converted < kPlaybackRecordSize) {
                s.shortTick = s.closedCount;
                s.recordBeforeShort = recordBefore;
            }
        }
        const float frame = s.values[0];
        if (frame != s.open.frameBefore()) {
            s.manyOthers = s.manyOthers || (s.hasOther && s.other != frame);
            s.hasOther = true;
            s.other = frame;
        }
        s.lastShown = frame;
        if (!r.failsAfterEcho) {
            try {
                ends = stepsToNextFrame(previous, s.values[0]);
            } catch (const FloatingPointError&) {
                ends = true; // the tick ends with the failed comparison
            }
        }
    }
    if (ends) {
        closeTick(s, out, r.kind == Record::Kind::Hidden);
        s.nextStart = r.end;
        s.nextFrameBefore = s.values[0];
    }
}

// Where applyPlainRecords stopped, and whether the record there needs more data to tell.
struct PlainStop {
    const char* record;
    bool needsMore;
};

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
// Counting bits costs a library call on the baseline processor: a newer one counts them in one
// instruction, chosen when the program loads (as only an ELF loader can).
#define VENDRIK_BIT_COUNTING __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VENDRIK_BIT_COUNTING
#endif

// Plain records from `p` on, each applied as soon as it is complete: 25 numbers of plain text
// (digits with at most one ".", a sign only in front, at most kLongestPlainNumber characters),
// the last followed by whitespace within [p, limit). Stops before the first record that is not
// plain or not complete there. `p` is whitespace or the file's start, and at least kBlock
// readable bytes follow `limit`.
VENDRIK_BIT_COUNTING PlainStop applyPlainRecords(const char* p, const char* limit,
                                                 std::uint64_t offsetOfP, State& s,
                                                 std::vector<TickStart>& out)
{
    const char* recordStart = p;
    const char* firstNumber = nullptr;
    int need = kPlaybackRecordSize; // token starts still to find
    bool lastFound = false;         // the record's last token has started
    std::uint64_t recordBad = 0;
    bool previousNonSpace = false;
    bool dotCarry = false;
    bool noDigitCarry = false;
    unsigned runCarry = 0; // non-space characters ending the block before
    Record record;
    record.kind = Record::Kind::Shown;
    record.converted = kPlaybackRecordSize;
    std::string_view frameText; // of the record before, whose value record.frame still holds

    for (const char* block = p; block < limit; block += kBlock) {
        const Classes c = classify(block);
        const std::uint64_t nonSpace = ~c.space;
        const std::uint64_t starts = nonSpace & ~(nonSpace << 1 | std::uint64_t{previousNonSpace});
        previousNonSpace = (nonSpace >> 63) != 0;

        // Faults of plain text anywhere in the block; each is charged to the record it lies in.
        const std::uint64_t other = ~(c.space | c.digit | c.dot | c.sign);
        const std::uint64_t nonEvent = ~(c.space | c.dot);
        const std::uint64_t doubleDot =
            ((c.dot << 1) & c.dot) | (runEnds(nonEvent, (c.dot << 1) & nonEvent, dotCarry) & c.dot);
        dotCarry = dotCarry || (c.dot >> 63) != 0;
        const std::uint64_t nonDigit = nonSpace & ~c.digit;
        const std::uint64_t noDigit = runEnds(nonDigit, starts & nonDigit, noDigitCarry) & c.space;
        // Bits that begin kLongestPlainNumber + 1 = 16 non-space characters in a row.
        static_assert(kLongestPlainNumber + 1 == 16);
        std::uint64_t longRun = nonSpace & (nonSpace >> 1);
        longRun &= longRun >> 2;
        longRun &= longRun >> 4;
        longRun &= longRun >> 8;
        if (runCarry > 0 &&
            runCarry + static_cast<unsigned>(std::countr_one(nonSpace)) > kLongestPlainNumber)
            longRun |= 1;
        runCarry = nonSpace == ~std::uint64_t{0} ? runCarry + 64
                                                 : static_cast<unsigned>(std::countl_one(nonSpace));
        const std::uint64_t bad = other | (c.sign & ~starts) | doubleDot | noDigit | longRun;

        const auto available = static_cast<std::size_t>(limit - block);
        unsigned from = 0; // where the rest of the block's records start
        for (;;) {
            const std::uint64_t here = ~std::uint64_t{0} << from;
            std::uint64_t startsHere = starts & here;
            if (!firstNumber && startsHere)
                firstNumber = block + std::countr_zero(startsHere);
            unsigned lastStart = from;
            if (!lastFound) {
                const int count = std::popcount(startsHere);
                if (count < need) {
                    need -= count;
                    recordBad |= bad & here;
                    break;
                }
                for (int i = 1; i < need; ++i)
                    startsHere &= startsHere - 1;
                lastStart = static_cast<unsigned>(std::countr_zero(startsHere));
                lastFound = true;
            }
            const std::uint64_t ends = c.space & (~std::uint64_t{0} << lastStart);
            if (ends == 0) {
                recordBad |= bad & here;
                break;
            }
            const auto endBit = static_cast<unsigned>(std::countr_zero(ends));
            if (endBit >= available)
                return {recordStart, true}; // the padding after the data is never space
            if ((recordBad | (bad & bitsBetween(from, endBit))) != 0)
                return {recordStart, false};

            const char* numberEnd = firstNumber;
            while (!isCSpace(*numberEnd))
                ++numberEnd;
            // The records of a frame write its number alike: the same text has the same value.
            const auto length = static_cast<std::size_t>(numberEnd - firstNumber);
            if (length != frameText.size() ||
                !std::equal(firstNumber, numberEnd, frameText.begin())) {
                frameText = std::string_view(firstNumber, length);
                record.frame = parseNumber(firstNumber, numberEnd).value;
            }
            record.start = offsetOfP + static_cast<std::uint64_t>(recordStart - p);
            record.end = offsetOfP + static_cast<std::uint64_t>(block + endBit - p);
            apply(s, record, out);

            recordStart = block + endBit;
            firstNumber = nullptr;
            need = kPlaybackRecordSize;
            lastFound = false;
            recordBad = 0;
            from = endBit; // a space: no token starts there
        }
    }
    return {recordStart, true};
}

} // namespace

std::unique_ptr<TickScanner> TickScanner::open(const std::string& name,
                                               const PlaybackValues& valuesAtStart)
{
    auto reader = LogFile::open(name);
    if (!reader)
        return nullptr;
    return std::unique_ptr<TickScanner>(new TickScanner(std::move(reader), valuesAtStart));
}

TickScanner::TickScanner(std::unique_ptr<LogFile> reader, const PlaybackValues& valuesAtStart)
    : reader_(std::move(reader)), state_(std::make_unique<State>()),
      buffer_(new char[kBufferBytes + kBlock]), size_(reader_->size())
{
    state_->values = valuesAtStart;
    state_->nextFrameBefore = valuesAtStart[0];
    state_->lastShown = valuesAtStart[0];
}

TickScanner::~TickScanner() = default;

std::uint64_t TickScanner::position() const { return state_->offset; }

std::vector<TickStart> TickScanner::takeClosed() { return std::exchange(closed_, {}); }

void TickScanner::fill(std::uint64_t offset)
{
    bufferStart_ = offset;
    bufferLength_ = 0;
    while (bufferLength_ < kBufferBytes) {
        const std::ptrdiff_t got =
            platform::readFileAt(reader_->descriptor(), buffer_.get() + bufferLength_,
                                 kBufferBytes - bufferLength_, offset + bufferLength_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bufferLength_ += static_cast<std::size_t>(got);
    }
    // Not space and no part of a number: no plain record reaches into it.
    std::memset(buffer_.get() + bufferLength_, 0, kBlock);
}

bool TickScanner::malformedForGood(std::uint64_t offset)
{
    // Text that could still become a number if the file grew (a lone "-" or "1e" at its end)
    // is not final yet.
    char* const text = buffer_.get();
    bufferLength_ = 0; // borrowed
    const std::ptrdiff_t got =
        platform::readFileAt(reader_->descriptor(), text, kLongestNumberRun + 1, offset);
    if (got <= 0)
        return false;
    const auto length = static_cast<std::size_t>(got);
    std::size_t run = 0;
    while (run < length && mayBelongToNumber(text[run]))
        ++run;
    return run == 0 || run > kLongestNumberRun || run < length;
}

TickScanner::Record TickScanner::readRecord(const State& at)
{
    PlaybackValues& values = readValues_;
    Record record;
    record.start = at.offset;
    LogFile& file = *reader_;
    if (file.bytesRead() != at.offset || file.exhausted())
        file.seek(at.offset);
    values = at.values;
    bool overflowed = false;
    try {
        record.converted = readValues(file, kPlaybackRecordSize, values.data());
    } catch (const FloatingPointError&) {
        overflowed = true;
    }
    record.end = file.bytesRead();
    record.values = &values;
    const bool malformed = file.exhausted() && !file.eof();
    record.forGood = malformed && malformedForGood(record.end);
    record.atEnd = file.eof() || (malformed && !record.forGood);
    if (record.converted == 0 && !overflowed)
        return record; // None
    record.kind = Record::Kind::Hidden;
    record.overflowed = overflowed;
    if (overflowed)
        return record;
    robotProperties robot;
    try {
        fillRobotFromLogValues(robot, values);
    } catch (const FloatingPointError&) {
        return record;
    }
    record.kind = Record::Kind::Shown;
    NullCanvas canvas;
    try {
        drawRobot(robot, canvas);
    } catch (const FloatingPointError&) {
        record.failsAfterEcho = true;
    }
    return record;
}

void TickScanner::settleTail(const Record& first)
{
    State s = *state_;
    std::vector<TickStart> extra;
    Record record = first;
    while (record.kind != Record::Kind::None) {
        apply(s, record, extra);
        record = readRecord(s);
    }
    tail_.ticks = std::move(extra);
    if (s.tickOpen) {
        settleMixed(s, s.lastShown);
        tail_.ticks.push_back(s.open);
    }
    tail_.lastFrame = s.lastShown;
    tail_.shortTick = s.shortTick;
    tail_.recordBeforeShort = s.recordBeforeShort;
    tail_.records = s.records;
}

TickScanner::Progress TickScanner::scan(std::uint64_t budget)
{
    if (stopped_)
        return Progress::Stopped;
    if (atEnd_) {
        const std::optional<platform::FileStatus> info =
            platform::fileStatus(reader_->descriptor());
        if (!info || info->size == size_)
            return Progress::AtEnd;
        size_ = info->size;
        atEnd_ = false;
        bufferLength_ = 0; // what it held of the old end may have changed
    }
    State& s = *state_;
    const std::uint64_t from = s.offset;
    while (s.offset - from < budget) {
        // Plain records straight from the buffer, which is filled from where they start.
        if (s.offset < bufferStart_ || s.offset >= bufferStart_ + bufferLength_)
            fill(s.offset);
        const std::uint64_t at = s.offset - bufferStart_;
        if (at < bufferLength_ && (s.offset == 0 || isCSpace(buffer_[at]))) {
            const std::uint64_t before = s.offset;
            const PlainStop stop = applyPlainRecords(
                buffer_.get() + at, buffer_.get() + bufferLength_, s.offset, s, closed_);
            if (s.offset != before)
                continue;
            if (stop.needsMore && bufferStart_ != s.offset) {
                fill(s.offset); // the record runs past the buffer: once more from its start
                continue;
            }
        }
        // A record out of the ordinary, or the end of the data: as the tick reads it.
        const Record record = readRecord(s);
        if (record.kind == Record::Kind::None && record.forGood) {
            settleTail(record);
            stopped_ = true;
            return Progress::Stopped;
        }
        if (record.kind == Record::Kind::None || record.atEnd) {
            settleTail(record);
            atEnd_ = true;
            if (const auto info = platform::fileStatus(reader_->descriptor()))
                size_ = info->size;
            return Progress::AtEnd;
        }
        apply(s, record, closed_);
    }
    return Progress::Going;
}

TickIndex::TickIndex(std::string name, const PlaybackValues& valuesAtStart)
    : name_(std::move(name)), valuesAtStart_(valuesAtStart),
      worker_([this, scanner = TickScanner::open(name_, valuesAtStart)]() mutable {
          work(std::move(scanner));
      })
{}

TickIndex::~TickIndex()
{
    {
        const std::lock_guard lock(shared_.mutex);
        shared_.quit = true;
    }
    shared_.wake.notify_all();
    worker_.join();
}

void TickIndex::work(std::unique_ptr<TickScanner> scanner)
{
    // Slices of a MB, a few milliseconds each: the window takes over finished ticks often
    // enough for the title, and a new "play" or a close that stops the worker waits no longer.
    constexpr std::uint64_t kSliceBytes = 1 << 20;
    constexpr auto kGrowthCheck = std::chrono::milliseconds(250);
    if (!scanner) {
        const std::lock_guard lock(shared_.mutex);
        shared_.failed = true;
        shared_.progressed.notify_all();
        return;
    }
    for (;;) {
        const TickScanner::Progress progress = scanner->scan(kSliceBytes);
        std::unique_lock lock(shared_.mutex);
        if (std::vector<TickStart> closed = scanner->takeClosed(); !closed.empty())
            shared_.slices.push_back(std::move(closed));
        shared_.position = scanner->position();
        shared_.size = scanner->size();
        shared_.atEnd = progress == TickScanner::Progress::AtEnd;
        shared_.stopped = progress == TickScanner::Progress::Stopped;
        if (progress != TickScanner::Progress::Going)
            shared_.tail = scanner->tail();
        shared_.progressed.notify_all();
        if (shared_.quit || shared_.stopped)
            return;
        if (shared_.atEnd)
            shared_.wake.wait_for(lock, kGrowthCheck, [this] { return shared_.quit; });
        if (shared_.quit)
            return;
    }
}

void TickIndex::append(const std::vector<TickStart>& ticks)
{
    for (const TickStart& tick : ticks) {
        if (closedCount_ % kChunkTicks == 0)
            chunks_.push_back(std::make_unique_for_overwrite<TickStart[]>(kChunkTicks));
        chunks_.back()[closedCount_ % kChunkTicks] = tick;
        ++closedCount_;
    }
}

void TickIndex::update()
{
    std::vector<std::vector<TickStart>> slices;
    std::optional<TickTail> tail;
    {
        // The worker holds the lock only to hand over: no wait here lasts longer than that.
        const std::lock_guard lock(shared_.mutex);
        slices.swap(shared_.slices);
        tail.swap(shared_.tail);
        position_ = shared_.position;
        size_ = shared_.size;
        atEnd_ = shared_.atEnd;
        stopped_ = shared_.stopped;
        failed_ = shared_.failed;
    }
    for (const auto& slice : slices)
        append(slice);
    if (tail)
        tail_ = std::move(*tail);
    else if (!slices.empty() && !indexed())
        tail_ = {}; // scanning on: the ticks of the old end are closed ones now or come again
}

bool TickIndex::waitUntilIndexed(std::chrono::milliseconds limit)
{
    // Takes over each slice as it comes, so that they do not pile up meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool finished = false;
        {
            std::unique_lock lock(shared_.mutex);
            finished = !shared_.progressed.wait_until(lock, deadline, [this] {
                return !shared_.slices.empty() || shared_.tail || shared_.atEnd ||
                       shared_.stopped || shared_.failed;
            });
        }
        update();
        if (indexed() || failed_ || finished)
            return indexed();
    }
}

TickStart TickIndex::at(std::size_t tick) const
{
    if (tick < closedCount_)
        return chunks_[tick / kChunkTicks][tick % kChunkTicks];
    return tail_.ticks.at(tick - closedCount_);
}

float TickIndex::lastFrameOf(std::size_t tick) const
{
    return tick + 1 < size() ? at(tick + 1).frameBefore() : tail_.lastFrame;
}

int TickIndex::percent() const
{
    if (indexed())
        return 100;
    if (size_ == 0)
        return 0;
    return static_cast<int>(std::min<std::uint64_t>(position_ * 100 / size_, 99));
}

std::optional<std::size_t> TickIndex::tickAt(std::uint64_t position) const
{
    // The ticks that start before `position`; the last of them holds the record ending there.
    std::size_t low = 0;
    std::size_t high = size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (at(middle).offset() < position)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return std::nullopt;
    return low - 1;
}

FrameSearch::Outcome FrameSearch::run(std::chrono::steady_clock::duration budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // The clock is read every so many ticks or records: each costs less than reading it.
    constexpr unsigned kClockSpacing = 64;
    unsigned sinceClock = 0;
    const auto timeIsUp = [&] {
        if (++sinceClock < kClockSpacing)
            return false;
        sinceClock = 0;
        return std::chrono::steady_clock::now() >= deadline;
    };
    while (next_ < index_.size()) {
        if (!reading_) {
            // A tick that is not mixed reads only the frame before it and its last one. The
            // frame before it is the last one of the tick before, which was looked at first;
            // only the first tick's frame before comes from before the log, so that tick is read.
            const TickStart start = index_.at(next_);
            if (!start.mixed() && index_.lastFrameOf(next_) == frame_)
                return Outcome::Found;
            if (!file_ && (start.mixed() || next_ == 0))
                file_ = LogFile::open(index_.name());
            if (!file_ || (!start.mixed() && next_ > 0)) {
                ++next_;
                if (timeIsUp())
                    return Outcome::Going;
                continue;
            }
            file_->seek(start.offset());
            readingEnd_ = next_ + 1 < index_.size() ? index_.at(next_ + 1).offset()
                                                    : std::numeric_limits<std::uint64_t>::max();
            values_ = {};
            reading_ = true;
        }
        while (file_->bytesRead() < readingEnd_ && !file_->exhausted()) {
            if (timeIsUp())
                return Outcome::Going;
            try {
                if (readValues(*file_, kPlaybackRecordSize, values_.data()) == 0)
                    break;
            } catch (const FloatingPointError&) {
                continue; // a record that is not shown
            }
            if (values_[0] == frame_)
                return Outcome::Found;
        }
        reading_ = false;
        ++next_;
    }
    return Outcome::Absent;
}

} // namespace vendrik
