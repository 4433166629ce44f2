// SPDX-License-Identifier: MIT
#pragma once

#include <QStatusBar>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class QLabel;

namespace vendrik {

// The status line under the playback bar: one label a part (how the live run stands, its records
// and their rate, how the playback stands, a frame search's progress, the view, the readout at
// the pointer, the notice), each read from the timer as the title is and hidden while it has
// nothing to say. A label's text is its name to a screen reader.
class StatusLine final : public QStatusBar {
public:
    struct Part {
        const char* name; // the label's object name
        std::function<std::string()> text;
    };

    StatusLine(std::vector<Part> parts, QWidget* parent = nullptr);

    // Reads the parts now, as after something the user did.
    void refresh();
    // The label of part `name`.
    QLabel* part(const char* name) const;

private:
    std::vector<Part> parts_;
    std::vector<QLabel*> labels_;
    QTimer timer_;
};

} // namespace vendrik
