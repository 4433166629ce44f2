// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "robot/canvas.h"

namespace vendrik::test {

// Remembers what is drawn on it, in order: every call, for tests of the exact calls, and the
// wipes and robots as shapes.
class RecordingCanvas final : public Canvas {
public:
    struct Shape {
        bool wipe;          // a rectangle; false: a robot's circle
        Color color;        // the fill colour
        int x1, y1, x2, y2; // the box
        int lineX, lineY;   // a robot's heading line: where it ends
        int readableWaits;  // how many times a live run had waited for data when this was drawn
    };

    void setBrushColor(Color color) override;
    void setPenColor(Color color) override;
    void ellipse(int x1, int y1, int x2, int y2) override;
    void moveTo(int x, int y) override;
    void lineTo(int x, int y) override;
    void rectangle(int x1, int y1, int x2, int y2) override;
    int width() const override { return 1008; }
    int height() const override { return 720; }

    // Every call so far as text, such as "brush 0000FF" or "ellipse 390 390 410 410".
    std::vector<std::string> calls() const;
    const std::vector<Shape>& shapes() const { return shapes_; }
    // The robots alone, in order.
    std::vector<Shape> robots() const;
    int robotCount() const;
    int wipeCount() const;
    std::size_t callCount() const { return calls_.size(); }
    // Makes the first `count` calls again on `canvas` (a PixelCanvas shows what they drew).
    void replay(Canvas& canvas, std::size_t count) const;

    // Runs after each robot's circle is noted, with the count of robots so far.
    std::function<void(int robots)> afterRobot;

    // Stamped on every shape drawn from now on.
    void setReadableWaits(int waits) { readableWaits_ = waits; }

private:
    // Kept small and without text, so that a long run's drawing costs little memory.
    struct Call {
        enum class Op : char { Brush, Pen, Ellipse, MoveTo, LineTo, Rectangle } op;
        int a, b, c, d;
    };

    Color brush_ = kWhite;
    int readableWaits_ = 0;
    std::vector<Call> calls_;
    std::vector<Shape> shapes_;
};

} // namespace vendrik::test
