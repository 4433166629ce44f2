// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace vendrik::fuzz {

__extension__ typedef unsigned __int128 u128; // a GCC and Clang extension

// A broken invariant: say which, then abort so that libFuzzer keeps the input.
inline void require(bool holds, const char* invariant)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
        std::abort();
    }
}

// truncateToInt worked out on the bits alone, without floating-point arithmetic: the value
// truncated toward zero, empty when it is not a number or does not fit 64 bits, else its low
// 32 bits.
inline std::optional<std::int32_t> referenceTruncation(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = bits >> 63 != 0;
    const auto biased = static_cast<int>(bits >> 52 & 0x7FF);
    if (biased == 0x7FF)
        return std::nullopt; // infinities and not-a-number
    const std::uint64_t fraction = bits & ((std::uint64_t(1) << 52) - 1);
    if (biased == 0)
        return 0; // zero and subnormals: far below 1
    const u128 significand = fraction | std::uint64_t(1) << 52;
    const int shift = biased - 1075; // value = significand * 2^shift
    if (shift > 11)
        return std::nullopt; // 2^64 or more
    const u128 magnitude = shift >= 0    ? significand << shift
                           : shift > -64 ? significand >> -shift
                                         : 0;
    const u128 limit = static_cast<u128>(1) << 63;
    if (negative ? magnitude > limit : magnitude >= limit)
        return std::nullopt;
    const auto low = static_cast<std::uint32_t>(negative ? -magnitude : magnitude);
    return static_cast<std::int32_t>(low);
}

} // namespace vendrik::fuzz
