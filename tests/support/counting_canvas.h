// SPDX-License-Identifier: MIT
#pragma once

#include "robot/canvas.h"

namespace vendrik::test {

// Counts the circles (one per robot) and the rectangles (wipes) on their way to the canvas that
// draws them: an increment and an indirection per call, next to microseconds per record.
class CountingCanvas final : public Canvas {
public:
    explicit CountingCanvas(Canvas& canvas) : canvas_(canvas) {}

    void setBrushColor(Color color) override { canvas_.setBrushColor(color); }
    void setPenColor(Color color) override { canvas_.setPenColor(color); }
    void ellipse(int x1, int y1, int x2, int y2) override
    {
        ++ellipses;
        canvas_.ellipse(x1, y1, x2, y2);
    }
    void moveTo(int x, int y) override { canvas_.moveTo(x, y); }
    void lineTo(int x, int y) override { canvas_.lineTo(x, y); }
    void rectangle(int x1, int y1, int x2, int y2) override
    {
        ++rectangles;
        canvas_.rectangle(x1, y1, x2, y2);
    }
    int width() const override { return canvas_.width(); }
    int height() const override { return canvas_.height(); }

    long long ellipses = 0;
    long long rectangles = 0;

private:
    Canvas& canvas_;
};

} // namespace vendrik::test
