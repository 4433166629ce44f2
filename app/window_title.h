#pragma once

#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

namespace vendrik {

// Keeps the window title telling what happens: "Vendrik" while nothing does, otherwise
// "Vendrik — " and the parts that have something to say, joined by " | ". The parts are read
// from the timer, about 4 times a second, never from the paths that handle records.
class WindowTitle {
public:
    using Part = std::function<QString()>;
    static constexpr int kRefreshIntervalMs = 250;

    WindowTitle(QWidget& window, std::vector<Part> parts);

    // Reads the parts now, as after something the user did.
    void refresh();
    // Off: the title stays as it is (the throughput benchmark's comparison).
    void setUpdating(bool on);

private:
    QWidget& window_;
    std::vector<Part> parts_;
    QTimer timer_;
};

} // namespace vendrik
