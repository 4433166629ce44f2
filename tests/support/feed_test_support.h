#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "feed/live_feed.h"
#include "robot/canvas.h"

namespace vendrik::test {

// Every wait for another thread is bounded by this, so a fault fails a test instead of hanging it.
inline constexpr std::chrono::seconds kPatience{5};

// Remembers the wipes and robots drawn on it, in order.
class RecordingCanvas final : public Canvas {
public:
    struct Event {
        bool wipe;         // false: a robot's circle
        Color color;       // a robot's fill colour
        int x1, y1;        // a robot's box corner
        int readableWaits; // how many times the run had waited for data when this was drawn
    };

    explicit RecordingCanvas(const int& readableWaits) : readableWaits_(readableWaits) {}

    void setBrushColor(Color color) override { brush_ = color; }
    void setPenColor(Color) override {}
    void ellipse(int x1, int y1, int, int) override;
    void moveTo(int, int) override {}
    void lineTo(int, int) override {}
    void rectangle(int, int, int, int) override;
    int width() const override { return 1008; }
    int height() const override { return 720; }

    const std::vector<Event>& events() const { return events_; }
    int robotCount() const;
    int wipeCount() const;

private:
    const int& readableWaits_;
    Color brush_ = kWhite;
    std::vector<Event> events_;
};

// The window for a live run in a test: waits with poll(), and takes "window events" posted from
// other threads through a pipe, as the real window takes the close box.
class FakeWindow final : public FeedWindow {
public:
    explicit FakeWindow(bool& stopRequested);
    ~FakeWindow();

    Canvas& canvas() override { return canvas_; }
    bool memoryOn() const override { return memoryOn_; }
    void processPendingEvents() override;
    bool waitForSocket(int fd, SocketWait what) override;

    // From any thread: the window is closed the next time it serves its events.
    void postClose();
    // From any thread: true once the run has begun `count` waits for `what` (false after kPatience).
    bool awaitWaits(SocketWait what, int count);

    const RecordingCanvas& recording() const { return canvas_; }
    bool memoryOn_ = false;
    // Runs first among the pending events served after the n-th drawn record (n from 1).
    std::function<void(int n)> afterRecord;

private:
    void serveEvents();

    bool& stopRequested_;
    int readableWaits_ = 0; // read by the canvas on the run's thread
    RecordingCanvas canvas_{readableWaits_};
    int drawnRecords_ = 0;
    int eventPipe_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    int waits_[2] = {0, 0};
};

// A TCP server on a loopback address and an ephemeral port, for one connection at a time.
class LoopbackServer {
public:
    explicit LoopbackServer(bool ipv6 = false, int backlog = 4);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Accepts one connection on a thread of its own and runs `script` on it; the connection is
    // closed when the script returns.
    void serve(std::function<void(int connection)> script);
    // Waits for the script to finish.
    void join();
    // Whether a connection is waiting to be accepted.
    bool hasPendingConnection() const;

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

void sendAll(int connection, std::string_view bytes);
// True when the peer closes the connection within kPatience (anything it still sends is read).
bool peerCloses(int connection);
// A port on 127.0.0.1 that refuses connections, held for the life of the object.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Redirects file descriptor 2 into a file for its lifetime.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    // What was written so far.
    std::string text() const;

private:
    int saved_ = -1;
    int file_ = -1;
};

// Runs the test in a fresh working directory, so "data.txt" of one test meets no other.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    const std::string& path() const { return path_; }

private:
    std::string previous_;
    std::string path_;
};

std::string readFile(const std::string& name);

// A record of the feed: every value followed by ";", the record ended by "$".
std::string record(std::initializer_list<double> values);
// A robot at (x, y) in red `red`, as a full 25-value record.
std::string robotRecord(int red, double x = 0, double y = 0);

} // namespace vendrik::test
