#pragma once

#include <gtest/gtest.h>

#include "robot/fp_error.h"

namespace vendrik {

// The action must fail with the invalid-operation kind, not merely throw something.
inline void expectInvalidOperation(auto&& action)
{
    try {
        action();
        ADD_FAILURE() << "no FloatingPointError";
    } catch (const FloatingPointError& error) {
        EXPECT_EQ(error.kind(), FloatingPointError::Kind::InvalidOperation);
    }
}

} // namespace vendrik
