// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include "playback/playback.h"
#include "support/fake_window.h"
#include "support/temp_directory.h"

namespace vendrik::test {

// A folder for the logs of a test and a window of its own, with its own playback state.
class PlaybackFixture : public ::testing::Test {
protected:
    // The playback has ended: the timer off, no file open, and every echoed record drawn once.
    void expectStopped()
    {
        EXPECT_FALSE(window.timer1.on);
        EXPECT_EQ(state.playbackFile, nullptr);
        EXPECT_EQ(window.memo.size(), window.recording().robots().size());
    }

    TempDirectory dir;
    FakeWindow window;
    PlaybackState& state = window.playbackState();
};

} // namespace vendrik::test
