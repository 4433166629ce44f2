// The road of a live record through arbitrary received bytes, zero bytes included: the buffer is
// cut at every "$", each record's values go into the run's 32-entry value array, a robot is
// filled from them and drawn.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "feed/records.h"
#include "fuzz_support.h"
#include "robot/pixel_canvas.h"
#include "robot/robot.h"

namespace {

using vendrik::FloatingPointError;
using vendrik::fuzz::require;

constexpr std::size_t kValueCount = 32;                                  // the run's value array
constexpr std::size_t kGuardCount = 8;                                   // on each side of it
constexpr auto kGuard = std::bit_cast<float>(std::uint32_t(0x7FA5A5A5)); // no parse makes this NaN

template <typename Number>
bool sameNumber(Number a, Number b)
{
    if (std::isnan(a))
        return std::isnan(b) && std::signbit(a) == std::signbit(b);
    return std::bit_cast<std::array<char, sizeof a>>(a) ==
           std::bit_cast<std::array<char, sizeof b>>(b);
}

bool isGuard(float value)
{
    return std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(kGuard);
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

// Parses `record` into `values` and checks every slot against the value texts before each ";".
// False when the record overflowed, which ends its handling.
bool checkParse(std::span<float, kValueCount> values, std::string_view record)
{
    std::array<float, kValueCount> before;
    std::copy(values.begin(), values.end(), before.begin());
    bool overflowed = false;
    try {
        vendrik::parseValues(values, record);
    } catch (const FloatingPointError& error) {
        require(error.kind() == FloatingPointError::Kind::Overflow,
                "parsing fails only by overflow");
        overflowed = true;
    }

    std::size_t position = 0;
    bool overflowExpected = false;
    for (std::string_view rest = record; position < kValueCount; ++position) {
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
            overflowExpected = true; // nothing from here on is stored
            break;
        }
        require(sameNumber(values[position], single),
                "a slot holds what toNumber gives, rounded to single precision");
    }
    require(overflowed == overflowExpected,
            "overflow exactly at a finite value beyond single precision");
    for (; position < kValueCount; ++position)
        require(sameNumber(values[position], before[position]),
                "positions after the record's last value keep what they held");
    return !overflowed;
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

void checkFillAndDraw(vendrik::robotProperties& robot, std::span<const float, kValueCount> values,
                      vendrik::Canvas& canvas)
{
    bool fillFails = false;
    for (std::size_t position = 0; position < 25; ++position)
        fillFails = fillFails || !convertible(position, values[position]);
    try {
        vendrik::fillRobotFromValues(robot, values);
        require(!fillFails, "a fill fails only on a value it cannot convert");
        require(robot.radius == 1 && robot.text.empty() && robot.charQueue.empty(),
                "a filled robot has radius 1, no text and an empty queue");
    } catch (const FloatingPointError& error) {
        require(error.kind() == FloatingPointError::Kind::InvalidOperation,
                "a fill fails only by an invalid operation");
        require(fillFails, "a fill converts every value that fits");
        return; // as in the run, a record whose fill failed is not drawn
    }
    try {
        vendrik::drawRobot(robot, canvas);
    } catch (const FloatingPointError& error) {
        require(error.kind() == FloatingPointError::Kind::InvalidOperation,
                "drawing fails only by an invalid operation");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static vendrik::PixelCanvas canvas(1008, 720);
    const std::string_view received(reinterpret_cast<const char*>(data), size);

    std::array<float, kGuardCount + kValueCount + kGuardCount> storage;
    storage.fill(kGuard);
    const std::span<float, kValueCount> values(storage.data() + kGuardCount, kValueCount);
    std::fill(values.begin(), values.end(), 0.0f);
    vendrik::robotProperties robot;

    std::string buffer(received);
    std::string record;
    for (std::string_view rest = received;;) {
        vendrik::splitAtDelimiter(buffer, '$', record);
        const std::size_t cut = rest.find('$');
        if (cut == std::string_view::npos) {
            require(record.empty() && buffer == rest, "without a $ nothing is cut");
            break;
        }
        require(record == rest.substr(0, cut) && buffer == rest.substr(cut + 1),
                "a cut takes the text before the first $ and drops the $");
        rest.remove_prefix(cut + 1);

        const bool parsed = checkParse(values, record);
        require(std::all_of(storage.begin(), storage.begin() + kGuardCount, isGuard) &&
                    std::all_of(storage.end() - kGuardCount, storage.end(), isGuard),
                "nothing is written outside the value array");
        if (parsed)
            checkFillAndDraw(robot, values, canvas);
    }
    return 0;
}
