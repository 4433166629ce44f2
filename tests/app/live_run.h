// SPDX-License-Identifier: MIT
#pragma once

#include <QPushButton>

#include <gtest/gtest.h>

#include "live_source.h"
#include "main_window.h"
#include "qt_test_support.h"
#include "session.h"

// Clicks "Start listening" (which returns at once) and serves the window's events until the
// run has ended.
inline void listenUntilTheRunEnds(vendrik::MainWindow& form)
{
    form.listenButton->click();
    EXPECT_TRUE(waitUntil([&] { return !form.session().live().runActive(); }))
        << "waited for the run to end; the title reads " << form.windowTitle().toStdString();
}
