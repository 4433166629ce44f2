// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>

namespace vendrik {

// The floating-point faults the viewer reports instead of producing special values:
// an invalid operation (a not-a-number operand, a conversion out of range) or an overflow
// (a value too large for single precision).
class FloatingPointError : public std::runtime_error {
public:
    enum class Kind { InvalidOperation, Overflow };

    explicit FloatingPointError(Kind kind);

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

} // namespace vendrik
