// SPDX-License-Identifier: MIT
// truncateToInt on arbitrary bit patterns: every 8 bytes of the input are one double.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "robot/robot.h"

using vendrik::FloatingPointError;
using vendrik::fuzz::require;

// Holds truncateToInt to the integer-only reference: both must give the same number or both
// refuse. A tail shorter than 8 bytes is ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at + sizeof(double) <= size; at += sizeof(double)) {
        double value;
        // Copied because the input may be unaligned for a double.
        std::memcpy(&value, data + at, sizeof value);
        const auto expected = vendrik::fuzz::referenceTruncation(value);
        try {
            const std::int32_t result = vendrik::truncateToInt(value);
            // A broken check aborts instead of throwing, so the catch below sees only the
            // conversion's own errors.
            require(expected.has_value(), "only NaN, infinities and values beyond 64 bits fail");
            // For example, 4294967301.0 (2^32 + 5) must give 5.
            require(result == *expected, "truncation toward zero keeps the low 32 bits");
        } catch (const FloatingPointError& error) {
            require(error.kind() == FloatingPointError::Kind::InvalidOperation,
                    "a failed conversion is an invalid operation");
            // The range is lopsided: -2^63 fits and gives 0, while 2^63 must fail.
            require(!expected.has_value(), "a value that fits 64 bits converts");
        }
    }
    return 0;
}
