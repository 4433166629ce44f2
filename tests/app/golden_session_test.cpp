// SPDX-License-Identifier: MIT
// A scripted live session and a scripted log, run through the real window: "data.txt", the echo
// and the drawing's pixels must stay exactly what they were when these digests were taken,
// whatever the window's code looks like inside.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "interval_timer.h"
#include "live_source.h"
#include "main_window.h"
#include "memo_box.h"
#include "qt_test_support.h"
#include "session.h"
#include "support/feed_text.h"
#include "support/log_text.h"
#include "support/loopback.h"
#include "support/patience.h"
#include "support/temp_directory.h"
#include "surface_view.h"

using namespace vendrik;

namespace {

std::uint64_t digest(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037u;
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return h;
}

std::uint64_t pixelDigest(const PixelCanvas& canvas)
{
    const auto* bytes = reinterpret_cast<const char*>(canvas.bits());
    return digest({bytes, std::size_t(canvas.bytesPerLine()) * std::size_t(canvas.height())});
}

// Numbers that look random and are the same on every run.
class Script {
public:
    int next(int below)
    {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return int((state_ >> 33) % std::uint64_t(below));
    }

private:
    std::uint64_t state_ = 27;
};

// Robots wandering about the surface and off it, with short records and empty ones between them,
// cut into chunks of uneven sizes (one byte up to a few records).
std::vector<std::string> liveChunks()
{
    Script script;
    std::string stream;
    for (int i = 0; i < 400; ++i) {
        const double x = script.next(900) / 10.0 - 40;
        const double y = script.next(700) / 10.0 - 30;
        switch (script.next(8)) {
        case 0:
            stream += "$"; // with the record before: "$$", an empty record
            break;
        case 1: // a short record: frame, colour, position only
            stream += test::record({double(i), double(script.next(255)), 0, 0, x, y});
            break;
        default: stream += test::robotRecord(script.next(255), x, y);
        }
    }
    std::vector<std::string> chunks;
    const int sizes[] = {1, 7, 130, 3, 600, 64, 2, 1500, 41, 9};
    for (std::size_t at = 0, k = 0; at < stream.size(); ++k) {
        const std::size_t size =
            std::min<std::size_t>(std::size_t(sizes[k % 10]), stream.size() - at);
        chunks.push_back(stream.substr(at, size));
        at += size;
    }
    return chunks;
}

// Forty frames of three robots each, with decimals and a robot off the surface.
std::string scriptedLog()
{
    Script script;
    std::string text;
    for (int frame = 1; frame <= 40; ++frame) {
        for (int robot = 0; robot < 3; ++robot) {
            const std::string x = std::to_string(script.next(80) - 5) + "." + std::to_string(robot);
            const std::string y = std::to_string(script.next(60) - 5) + ".25";
            text += test::logRecord({std::to_string(frame), std::to_string(robot), x, y,
                                     std::to_string(script.next(360)),
                                     std::to_string(script.next(200))});
        }
    }
    return text;
}

// The port of a socket's end, or of its peer's.
int portOf(int socket, bool peer)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                         : getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0 || address.ss_family != AF_INET)
        return -1;
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// This process's socket at the other end of `connection`, a loopback connection: -1 if none is.
int viewerEndOf(int connection)
{
    for (int fd = 0; fd < 1024; ++fd)
        if (fd != connection && portOf(fd, false) == portOf(connection, true) &&
            portOf(fd, true) == portOf(connection, false))
            return fd;
    return -1;
}

// The bytes that wait to be read from `socket`.
int waiting(int socket)
{
    int bytes = -1;
    return ioctl(socket, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// Waits for `condition` without serving the window's events, so that nothing reads meanwhile.
template <typename Condition>
bool waitWithoutEvents(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(GoldenSession, ALiveSessionInUnevenChunksRecordsAndDrawsAsBefore)
{
    const test::TempDirectory directory; // "data.txt" goes here
    // The server's end of the connection, handed over to this thread, which sends the chunks.
    std::promise<platform::NativeSocket> accepted; // outlives the server's thread
    std::future<platform::NativeSocket> connection = accepted.get_future();
    test::LoopbackServer server;
    MainWindow form;
    const FailSafe failSafe(form);
    form.hostEdit->setText(QStringLiteral("127.0.0.1"));
    form.portSpin->setValue(server.port());
    form.show();

    std::promise<void> sent; // or given up, when the test ends early
    server.serve([&accepted, allSent = sent.get_future().share()](platform::NativeSocket socket) {
        accepted.set_value(socket);
        allSent.wait_for(4 * test::kPatience); // closed when the script returns
    });
    form.listenButton->click();
    ASSERT_TRUE(waitUntil([&] {
        return connection.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << "waited for the viewer to connect";
    const platform::NativeSocket serverEnd = connection.get();
    const int viewerEnd = viewerEndOf(serverEnd);
    ASSERT_GE(viewerEnd, 0) << "the viewer's end of the connection is one of our sockets";

    // Each chunk is received whole, in one receive: it is sent while the window serves no events
    // and is all there to read before the window serves them again, until it is read.
    for (const std::string& chunk : liveChunks()) {
        test::sendAll(serverEnd, chunk);
        ASSERT_TRUE(waitWithoutEvents([&] { return waiting(viewerEnd) == int(chunk.size()); }))
            << "waited for " << chunk.size() << " bytes to arrive; " << waiting(viewerEnd)
            << " have";
        ASSERT_TRUE(waitUntil([&] { return waiting(viewerEnd) == 0; }))
            << "waited for the viewer to read a chunk";
    }
    sent.set_value();
    EXPECT_TRUE(waitUntil([&] { return !form.session().live().runActive(); }))
        << "waited for the run to end";
    server.join();

    const std::string recorded = test::readFile("data.txt");
    EXPECT_EQ(digest(recorded), 0x077a4ec0dafef9ccu)
        << std::hex << digest(recorded) << std::dec << ", " << recorded.size() << " bytes";
    // Without "Memory on" each receive wipes before its first record: the drawing shows what
    // the last receives drew.
    EXPECT_EQ(pixelDigest(form.drawing->canvas()), 0x82bb7a41c7569ed7u)
        << std::hex << pixelDigest(form.drawing->canvas());
}

TEST(GoldenSession, ALogPlayedThroughEchoesAndDrawsAsBefore)
{
    const test::TempDirectory directory;
    const std::string path = directory.write("run.log", scriptedLog());
    MainWindow form;
    const FailSafe failSafe(form);
    form.memoryCheck->setChecked(true); // every tick's robots stay, so all of them count
    form.show();
    ASSERT_TRUE(answerFileDialog([&] { form.openButton->click(); }, QString::fromStdString(path)));
    for (int i = 0; i < 5; ++i)
        form.fastButton->click(); // 1 ms a tick
    form.playButton->click();
    ASSERT_TRUE(waitUntil([&] { return !form.session().timer().enabled(); }))
        << "waited for the log's end";

    const std::string echo = form.echoBox->lines().join('\n').toStdString();
    EXPECT_EQ(form.echoBox->lines().size(), 120);
    EXPECT_EQ(digest(echo), 0xf458cd650f595242u) << std::hex << digest(echo);
    EXPECT_EQ(pixelDigest(form.drawing->canvas()), 0xda83360954985958u)
        << std::hex << pixelDigest(form.drawing->canvas());
}
