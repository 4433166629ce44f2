// SPDX-License-Identifier: MIT
#include "support/recording_canvas.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace vendrik::test {

// Records drawing twice over: as a compact list of calls, which can be turned into text or
// replayed on another canvas, and as a list of shapes, where an ellipse stands for a robot and a
// rectangle for a wipe. The brush colour and the wait count are kept as current state and copied
// into each shape when it is drawn. A line has no shape of its own; its end is added to the robot
// drawn just before it.
void RecordingCanvas::setBrushColor(Color color)
{
    brush_ = color;
    calls_.push_back({Call::Op::Brush, int(color), 0, 0, 0});
}

void RecordingCanvas::setPenColor(Color color)
{
    // The pen colour goes into the calls only; shapes carry just the fill.
    calls_.push_back({Call::Op::Pen, int(color), 0, 0, 0});
}

void RecordingCanvas::ellipse(int x1, int y1, int x2, int y2)
{
    shapes_.push_back({false, brush_, x1, y1, x2, y2, 0, 0, readableWaits_});
    // Runs between the two lists: the callback's count includes this robot, but callCount()
    // doesn't include its ellipse yet.
    if (afterRobot)
        afterRobot(robotCount());
    calls_.push_back({Call::Op::Ellipse, x1, y1, x2, y2});
}

void RecordingCanvas::moveTo(int x, int y) { calls_.push_back({Call::Op::MoveTo, x, y, 0, 0}); }

void RecordingCanvas::lineTo(int x, int y)
{
    // Only a robot that is the latest shape gets the line's end, and a second line overwrites the
    // first. After a wipe, or before any shape, the line is kept as a call only.
    if (!shapes_.empty() && !shapes_.back().wipe) {
        shapes_.back().lineX = x;
        shapes_.back().lineY = y;
    }
    calls_.push_back({Call::Op::LineTo, x, y, 0, 0});
}

void RecordingCanvas::rectangle(int x1, int y1, int x2, int y2)
{
    shapes_.push_back({true, brush_, x1, y1, x2, y2, 0, 0, readableWaits_});
    calls_.push_back({Call::Op::Rectangle, x1, y1, x2, y2});
}

std::vector<std::string> RecordingCanvas::calls() const
{
    std::vector<std::string> texts;
    for (const Call& call : calls_) {
        // The longest text is "rectangle" with four 11-character numbers: 9 + 4 x 12 + 1 = 58
        // bytes.
        char text[64];
        switch (call.op) {
        case Call::Op::Brush:
            std::snprintf(text, sizeof text, "brush %06X", unsigned(call.a));
            break;
        case Call::Op::Pen: std::snprintf(text, sizeof text, "pen %06X", unsigned(call.a)); break;
        case Call::Op::Ellipse:
            std::snprintf(text, sizeof text, "ellipse %d %d %d %d", call.a, call.b, call.c, call.d);
            break;
        case Call::Op::MoveTo:
            std::snprintf(text, sizeof text, "moveTo %d %d", call.a, call.b);
            break;
        case Call::Op::LineTo:
            std::snprintf(text, sizeof text, "lineTo %d %d", call.a, call.b);
            break;
        case Call::Op::Rectangle:
            std::snprintf(text, sizeof text, "rectangle %d %d %d %d", call.a, call.b, call.c,
                          call.d);
            break;
        }
        texts.emplace_back(text);
    }
    return texts;
}

void RecordingCanvas::replay(Canvas& canvas, std::size_t count) const
{
    // A count beyond the recorded calls replays them all. Starting from the first call brings
    // along the colours set before each shape.
    for (std::size_t i = 0; i < std::min(count, calls_.size()); ++i) {
        const Call& call = calls_[i];
        switch (call.op) {
        case Call::Op::Brush: canvas.setBrushColor(Color(call.a)); break;
        case Call::Op::Pen: canvas.setPenColor(Color(call.a)); break;
        case Call::Op::Ellipse: canvas.ellipse(call.a, call.b, call.c, call.d); break;
        case Call::Op::MoveTo: canvas.moveTo(call.a, call.b); break;
        case Call::Op::LineTo: canvas.lineTo(call.a, call.b); break;
        case Call::Op::Rectangle: canvas.rectangle(call.a, call.b, call.c, call.d); break;
        }
    }
}

std::vector<RecordingCanvas::Shape> RecordingCanvas::robots() const
{
    std::vector<Shape> robots;
    std::copy_if(shapes_.begin(), shapes_.end(), std::back_inserter(robots),
                 [](const Shape& shape) { return !shape.wipe; });
    return robots;
}

int RecordingCanvas::robotCount() const
{
    // Counted afresh from the shapes on each call, so there is no separate counter to keep in
    // step.
    return static_cast<int>(std::count_if(shapes_.begin(), shapes_.end(),
                                          [](const Shape& shape) { return !shape.wipe; }));
}

// Each shape is either a robot or a wipe, so 5 shapes with 3 robots leave 2 wipes.
int RecordingCanvas::wipeCount() const { return static_cast<int>(shapes_.size()) - robotCount(); }

} // namespace vendrik::test
