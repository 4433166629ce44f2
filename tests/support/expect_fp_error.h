// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include "robot/fp_error.h"

namespace vendrik::test {

// The action must fail with a FloatingPointError of this kind, not merely throw something.
inline void expectFloatingPointError(FloatingPointError::Kind kind, auto&& action)
{
    try {
        action();
        ADD_FAILURE() << "no FloatingPointError";
    } catch (const FloatingPointError& error) {
        EXPECT_EQ(error.kind(), kind);
    }
}

} // namespace vendrik::test
