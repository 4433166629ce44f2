#pragma once

#include <QPlainTextEdit>
#include <QStringList>

#include <deque>
#include <string>
#include <string_view>

#include "screen_pace.h"

namespace vendrik {

// The multi-line text box. It keeps the newest kMaxLines lines. Adding a line only queues it
// (constant time); the queue reaches the text box at the pace of a ScreenPace, so a fast
// playback does not lay out the document once per line. It stays an ordinary text box:
// select, copy, scroll.
class MemoBox final : public QPlainTextEdit {
public:
    static constexpr int kMaxLines = 1000;

    explicit MemoBox(QWidget* parent);

    void addLine(std::string_view line);
    // Hands queued lines to the text box now.
    void flush();
    // Every line, queued ones included.
    QStringList lines();

private:
    void appendPending();

    std::deque<std::string> pending_;
    ScreenPace pace_;
};

} // namespace vendrik
