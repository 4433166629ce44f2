// SPDX-License-Identifier: MIT
#pragma once

#include <QPushButton>

#include <gtest/gtest.h>

#include "live_source.h"
#include "qt_test_support.h"
#include "unit1.h"

// Clicks "Start listening" (which returns at once) and serves the window's events until the
// run has ended.
inline void listenUntilTheRunEnds(vendrik::TForm1& form)
{
    form.Button1->click();
    EXPECT_TRUE(waitUntil([&] { return !form.liveSource().runActive(); }))
        << "waited for the run to end; the title reads " << form.windowTitle().toStdString();
}
