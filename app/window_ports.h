// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "playback/playback.h"

namespace vendrik {

class TForm1;

// The window as the live feed and the playback tick see it. The playback's state is the
// process's own: `stopRequested` and `playback`.
class WindowPorts final : public PlaybackWindow {
public:
    explicit WindowPorts(TForm1& form);

    Canvas& canvas() override;
    const View& view() const override;
    RecentRecords* recentRecords() override;
    bool memoryOn() const override;

    bool stopRequested() const override;

    PlaybackTimer& timer() override;
    void addMemoLine(std::string_view line) override;
    std::string_view decimalSeparator() const override { return decimalSeparator_; }
    void showMessage(std::string_view message) override;
    PlaybackState& playbackState() override;
    void continueSoon() override;

    // The drawing as both sources see it.
    ViewerWindow& viewer() { return *this; }

private:
    TForm1& form_;
    std::string decimalSeparator_;
};

} // namespace vendrik
