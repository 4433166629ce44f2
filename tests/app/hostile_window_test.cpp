// SPDX-License-Identifier: MIT
// The real window against hostile feed servers: each fault is told once, the next "Start
// listening" draws, and closing the window ends a run that a server floods.
#include <QLineEdit>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>

#include "error_reporter.h"
#include "live_run.h"
#include "main_window.h"
#include "qt_test_support.h"
#include "session.h"
#include "support/feed_text.h"
#include "support/loopback.h"
#include "support/patience.h"
#include "support/stderr_capture.h"
#include "support/temp_directory.h"
#include "surface_view.h"

using namespace vendrik;

namespace {

const std::string kDropMessage = "Čekající data delší než 64 KiB byla zahozena\n";

// Record text that never ends: "12.5;" over and over, without a "$".
std::string undelimited(std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += "12.5;";
    return text;
}

class HostileFeedWindow : public testing::Test {
protected:
    HostileFeedWindow()
    {
        form.hostEdit->setText(QStringLiteral("127.0.0.1"));
        form.portSpin->setValue(server.port());
        form.show();
        form.errorReporter().setPresenter([this](const QString& message) { dialogs << message; });
    }

    test::TempDirectory directory; // "data.txt" goes here
    test::LoopbackServer server;
    MainWindow form;
    QStringList dialogs;
    const FailSafe failSafe{form};
};

TEST_F(HostileFeedWindow, FloodWithoutDelimitersAndOverflowAreEachToldOnceAndTheNextStartDraws)
{
    const std::string flood = undelimited(10 * 1024 * 1024);
    server.serve([&](int connection) { test::sendAll(connection, flood); });
    {
        const test::StderrCapture captured;
        listenUntilTheRunEnds(form);
        EXPECT_EQ(captured.text(), kDropMessage);
    }
    server.join();
    EXPECT_TRUE(dialogs.isEmpty());

    const std::string overflowing = test::record({0, 2, 0, 0, 1e39});
    server.serve([&](int connection) {
        test::sendAll(connection, test::robotRecord(1) + overflowing + test::robotRecord(3));
    });
    listenUntilTheRunEnds(form);
    server.join();
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("Floating point overflow")});

    server.serve([](int connection) { test::sendAll(connection, test::robotRecord(200)); });
    listenUntilTheRunEnds(form);
    server.join();
    // Robot 200 at world (0, 0): its fill below the heading line.
    EXPECT_EQ(form.drawing->canvas().pixel(400, 405), Color(200));
    EXPECT_EQ(dialogs.size(), 1);
}

TEST_F(HostileFeedWindow, ClosingTheWindowEndsARunThatAServerFloodsWithoutDelimiters)
{
    std::atomic<std::size_t> sent = 0;
    std::atomic<bool> clientWent = false;
    server.serve([&](int connection) {
        // Sends until the client goes; a run that ignored the close ends at the deadline.
        const std::string block = undelimited(64 * 1024);
        const auto deadline = std::chrono::steady_clock::now() + 4 * test::kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::send(connection, block.data(), block.size(), MSG_NOSIGNAL) < 0) {
                clientWent = true;
                return;
            }
            sent += block.size();
        }
    });
    bool closed = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (sent >= 10 * 1024 * 1024 && !closed) {
            closed = true;
            form.close(); // as the close box does
        }
    });
    closer.start(10);

    const test::StderrCapture captured;
    listenUntilTheRunEnds(form);
    ASSERT_TRUE(closed) << "the run ended before the window was closed";
    server.join();
    EXPECT_TRUE(clientWent) << "the run ended while the server still sent";
    EXPECT_TRUE(form.session().closing());
    const std::string messages = captured.text();
    EXPECT_TRUE(messages.empty() || messages == kDropMessage) << messages;
    EXPECT_TRUE(dialogs.isEmpty());
}

} // namespace
