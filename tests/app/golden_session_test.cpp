// SPDX-License-Identifier: MIT
// A scripted live session and a scripted log, run through the real window: "data.txt", the echo
// and the drawing's pixels must stay exactly what they were when these digests were taken,
// whatever the window's code looks like inside. A capture of that live session, played in the
// window, draws and records what the session did, chunk by chunk.
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStringList>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "capture_source.h"
#include "common/count_text.h"
#include "interval_timer.h"
#include "live_source.h"
#include "main_window.h"
#include "memo_box.h"
#include "playback_bar.h"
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

// Runs the scripted live session through `form`, from a loopback server of the test's own:
// each chunk is received whole, in one receive, and `received` runs once the window has drawn it.
void runLiveSession(MainWindow& form, const std::function<void()>& received = {})
{
    // The server's end of the connection, handed over to this thread, which sends the chunks.
    std::promise<platform::NativeSocket> accepted; // outlives the server's thread
    std::future<platform::NativeSocket> connection = accepted.get_future();
    test::LoopbackServer server;
    form.hostEdit->setText(QStringLiteral("127.0.0.1"));
    form.portSpin->setValue(server.port());
    form.show();

    std::promise<void> sent; // or given up, when the test ends early
    server.serve([&accepted, allSent = sent.get_future().share()](platform::NativeSocket socket) {
        accepted.set_value(socket);
        allSent.wait_for(4 * test::kPatience); // closed when the script returns
    });
    // Whatever fails below, the server's thread ends before the server goes.
    bool allSent = false;
    const auto sendNoMore = [&] {
        if (!std::exchange(allSent, true))
            sent.set_value();
    };
    const auto ended = qScopeGuard([&] {
        sendNoMore();
        server.join();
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
        if (received)
            received();
    }
    sendNoMore();
    EXPECT_TRUE(waitUntil([&] { return !form.session().live().runActive(); }))
        << "waited for the run to end";
}

} // namespace

TEST(GoldenSession, ALiveSessionInUnevenChunksRecordsAndDrawsAsBefore)
{
    const test::TempDirectory directory; // "data.txt" goes here
    MainWindow form;
    const FailSafe failSafe(form);
    runLiveSession(form);
    ASSERT_FALSE(HasFatalFailure());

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

namespace {

// What the live session drew and recorded after each chunk it received.
struct LiveAfterEachChunk {
    std::vector<std::uint64_t> drawn;  // the drawing's digest
    std::vector<std::size_t> recorded; // the length of "data.txt"
};

// Runs the scripted live session, captured into "session.capture" in the working folder.
LiveAfterEachChunk captureLiveSession()
{
    LiveAfterEachChunk after;
    MainWindow form;
    const FailSafe failSafe(form);
    form.session().live().setCapturePath("session.capture");
    runLiveSession(form, [&] {
        after.drawn.push_back(pixelDigest(form.drawing->canvas()));
        after.recorded.push_back(std::filesystem::file_size("data.txt"));
    });
    return after;
}

// Chooses the capture as the file dialog would, and plays it.
const CapturePlayback& playCapture(MainWindow& form, const test::TempDirectory& directory)
{
    form.session().chooseLog(QString::fromStdString(directory.path() / "session.capture"));
    form.playButton->click();
    return *form.session().capture().playback();
}

// A capture of one connection whose `chunks` chunks, a record each, came `apart` apart.
std::string captureOf(int chunks, std::chrono::microseconds apart)
{
    const std::string endpoint = "h:1";
    const std::string record = "1;2;3;4;5;6;$";
    std::string text =
        "vendrik-capture 1\nconnect 0 " + std::to_string(endpoint.size()) + "\n" + endpoint + "\n";
    for (int chunk = 1; chunk <= chunks; ++chunk)
        text += "chunk " + std::to_string(chunk * apart.count()) + " " +
                std::to_string(record.size()) + "\n" + record + "\n";
    return text;
}

} // namespace

TEST(CaptureInTheWindow, PausedAndSteppedItDrawsAndRecordsWhatTheLiveSessionDid)
{
    const test::TempDirectory directory;
    const LiveAfterEachChunk live = captureLiveSession();
    ASSERT_FALSE(HasFatalFailure());
    const std::string recorded = test::readFile("data.txt");
    std::filesystem::remove("data.txt");

    MainWindow form;
    const FailSafe failSafe(form);
    form.session().setRecordData(true);
    form.show();
    const CapturePlayback& capture = playCapture(form, directory);
    // Before the first chunk is due: no event has been served since "play".
    form.pauseButton->click();
    EXPECT_EQ(form.pauseButton->text(), QStringLiteral("resume"));
    ASSERT_TRUE(waitUntil([&] {
        return capture.indexed() && form.playbackBar->stepForwardButton->isEnabled();
    })) << "waited for the index and the bar to show it";
    ASSERT_EQ(capture.chunkCount(), live.drawn.size());
    EXPECT_FALSE(capture.position());

    for (std::size_t chunk = 0; chunk < live.drawn.size(); ++chunk) {
        form.playbackBar->stepForwardButton->click();
        ASSERT_EQ(capture.position(), chunk);
        ASSERT_EQ(pixelDigest(form.drawing->canvas()), live.drawn[chunk]) << "chunk " << chunk;
        ASSERT_EQ(std::filesystem::file_size("data.txt"), live.recorded[chunk])
            << "chunk " << chunk;
    }
    EXPECT_EQ(test::readFile("data.txt"), recorded);
    const std::string last = std::to_string(live.drawn.size());
    EXPECT_EQ(form.session().playbackPart().rfind(
                  "session.capture · paused · chunk " + last + " of " + last + " · ", 0),
              0u)
        << form.session().playbackPart();
    EXPECT_EQ(form.session().recordsPart(),
              countText(capture.records(), "record")); // paused: no rate

    // Back, and about: each move shows its chunk as playing through showed it, and "data.txt"
    // holds what the live session had written by then.
    const std::size_t count = live.drawn.size();
    const struct {
        TickStep step;
        std::size_t chunk;
    } moves[] = {{TickStep::Previous, count - 2},
                 {TickStep::TenthBack, count - 2 - count / 10},
                 {TickStep::TenthBack, count - 2 - 2 * (count / 10)},
                 {TickStep::TenthForward, count - 2 - count / 10},
                 {TickStep::Last, count - 1}};
    for (const auto& move : moves) {
        form.session().stepPlayback(move.step);
        ASSERT_TRUE(waitUntil([&] { return capture.position() == move.chunk; }))
            << "waited for chunk " << move.chunk;
        EXPECT_EQ(pixelDigest(form.drawing->canvas()), live.drawn[move.chunk])
            << "chunk " << move.chunk;
        EXPECT_EQ(test::readFile("data.txt"), recorded.substr(0, live.recorded[move.chunk]))
            << "chunk " << move.chunk;
    }
    // A paused capture shows its chunk again at a new view, and again at the exact view.
    form.drawing->zoom(2);
    form.drawing->setView(View{});
    // The move there may take more than one slice.
    EXPECT_TRUE(waitUntil([&] {
        return pixelDigest(form.drawing->canvas()) == live.drawn[count - 1];
    })) << "waited for the last chunk to be drawn again";
    EXPECT_EQ(test::readFile("data.txt"), recorded);
    // The bar's scrubber and its field: a chunk, a time.
    form.playbackBar->scrubber->setValue(3);
    ASSERT_TRUE(waitUntil([&] { return capture.position() == 2u; })) << "waited for chunk 3";
    EXPECT_EQ(pixelDigest(form.drawing->canvas()), live.drawn[2]);
    form.playbackBar->frameEdit->setText(
        QString::fromStdString(Session::timeText(capture.chunkTime(5), 6)));
    QTest::keyClick(form.playbackBar->frameEdit, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return capture.position() == 5u; })) << "waited for chunk 6";
    EXPECT_EQ(pixelDigest(form.drawing->canvas()), live.drawn[5]);
}

TEST(CaptureInTheWindow, PausedOnAChunkItIsDrawnAgainAtANewViewWithoutRobotsSeenOnlyLater)
{
    const test::TempDirectory directory;
    // Robot 1 in red in both chunks; robot 2 in green only in the second.
    const std::string endpoint = "h:1";
    const std::string first = "1;255;0;0;0;0;0;$", second = first + "2;0;255;0;10;10;0;$";
    directory.write("session.capture",
                    "vendrik-capture 1\nconnect 0 " + std::to_string(endpoint.size()) + "\n" +
                        endpoint + "\nchunk 1000 " + std::to_string(first.size()) + "\n" + first +
                        "\nchunk 2000 " + std::to_string(second.size()) + "\n" + second + "\n");
    MainWindow form;
    const FailSafe failSafe(form);
    form.show();
    const CapturePlayback& capture = playCapture(form, directory);
    form.pauseButton->click();
    ASSERT_TRUE(waitUntil([&] {
        return capture.indexed() && form.playbackBar->stepForwardButton->isEnabled();
    })) << "waited for the index and the bar to show it";
    form.playbackBar->stepForwardButton->click();
    form.playbackBar->stepForwardButton->click();
    form.session().stepPlayback(TickStep::Previous);
    ASSERT_TRUE(waitUntil([&] { return capture.position() == 0u; })) << "waited for chunk 1";
    const std::uint64_t chunk = pixelDigest(form.drawing->canvas());

    form.drawing->zoom(2);
    form.drawing->setView(View{});
    EXPECT_TRUE(waitUntil([&] { return pixelDigest(form.drawing->canvas()) == chunk; }))
        << "waited for chunk 1 to be drawn again as it was, without robot 2";
}

TEST(CaptureInTheWindow, PlayedThroughWithoutRecordingItLeavesDataTxtAloneAndFollowsTheControls)
{
    const test::TempDirectory directory;
    const LiveAfterEachChunk live = captureLiveSession();
    ASSERT_FALSE(HasFatalFailure());
    directory.write("data.txt", "today's\n");

    MainWindow form;
    const FailSafe failSafe(form);
    form.show();
    form.slowButton->click();
    const CapturePlayback& capture = playCapture(form, directory);
    EXPECT_EQ(capture.speed(), 0.5);
    EXPECT_TRUE(form.session().playing());
    form.fastButton->click();
    form.fastButton->click();
    EXPECT_EQ(capture.speed(), 2);
    form.playbackBar->loopButton->click();
    EXPECT_TRUE(capture.loop());
    // The window's keys with the focus on the drawing. Looping, the capture is still playing.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.drawing->setFocus();
    QTest::keyClick(form.drawing, Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(form.playbackBar->frameEdit->hasFocus()) << "Ctrl+G goes to the time field";
    EXPECT_EQ(form.playbackBar->frameEdit->accessibleName(), QStringLiteral("time"));
    EXPECT_EQ(capture.state(), CapturePlaybackState::Paused) << "typing a time pauses";
    form.drawing->setFocus();
    QTest::keyClick(form.drawing, Qt::Key_L);
    EXPECT_FALSE(capture.loop());
    form.playbackBar->playPauseButton->click();
    EXPECT_EQ(capture.state(), CapturePlaybackState::Playing);
    // The last preset: as fast as it goes.
    form.playbackBar->speedButton->menu()->actions().constLast()->trigger();
    EXPECT_EQ(capture.speed(), 0);
    EXPECT_EQ(form.playbackBar->speedButton->text(), QStringLiteral("max"));

    ASSERT_TRUE(waitUntil([&] { return capture.state() == CapturePlaybackState::Finished; }))
        << "waited for the capture's end; " << form.session().playbackPart();
    EXPECT_EQ(pixelDigest(form.drawing->canvas()), live.drawn.back());
    EXPECT_EQ(test::readFile("data.txt"), "today's\n");
    EXPECT_EQ(form.session().playbackPart(),
              "finished session.capture (" + countText(capture.records(), "record") + ")");
    const std::string chunks = std::to_string(capture.chunkCount());
    EXPECT_EQ(titleText(form.session().titleForm()).toStdString(),
              "Vendrik — session.capture · finished · chunk " + chunks + " of " + chunks);
}

TEST(CaptureInTheWindow, ItsSpeedTellsWhatChunksThatCannotKeepUpReach)
{
    using namespace std::chrono_literals;
    // Chunks a microsecond apart, looping, asked for at 10×: ten million a second, which no
    // machine shows.
    {
        const test::TempDirectory directory;
        directory.write("session.capture", captureOf(20000, 1us));
        MainWindow form;
        const FailSafe failSafe(form);
        form.show();
        form.session().setInterval(4);
        form.session().setLooping(true);
        const CapturePlayback& capture = playCapture(form, directory);
        const QToolButton& speed = *form.playbackBar->speedButton;
        ASSERT_TRUE(waitUntil([&] { return speed.text().startsWith("asked 10×, getting "); }))
            << "the speed reads \"" << speed.text().toStdString() << "\"";
        const double got =
            speed.text().section(QStringLiteral("getting "), 1).chopped(1).toDouble();
        EXPECT_GT(got, 0);
        EXPECT_LT(got, 10 * 0.9);
        EXPECT_NE(form.session().playbackPart().find(" · asked 10×, getting "), std::string::npos)
            << form.session().playbackPart();
        form.playbackBar->playPauseButton->click();
        ASSERT_EQ(capture.state(), CapturePlaybackState::Paused);
        EXPECT_EQ(speed.text(), "10×") << "paused, the speed asked";
    }
    // Chunks 50 ms apart at 1×: they keep up, and the speed reads as asked once the meter has
    // had time to settle.
    {
        const test::TempDirectory directory;
        directory.write("session.capture", captureOf(60, 50ms));
        MainWindow form;
        const FailSafe failSafe(form);
        form.show();
        const CapturePlayback& capture = playCapture(form, directory);
        ASSERT_TRUE(waitUntil([&] { return capture.positionTime() >= 1500ms; }))
            << "waited for 1.5 s of the capture to be shown; " << form.session().playbackPart();
        ASSERT_EQ(capture.state(), CapturePlaybackState::Playing);
        EXPECT_EQ(form.session().speedReadout(), "1×");
    }
}

TEST(CaptureInTheWindow, OneOfANewerVersionOrDamagedIsToldAsALogThatCannotOpenOrStopped)
{
    const struct {
        const char* text;
        const char* told; // then the capture's problem
    } cases[] = {
        {"vendrik-capture 99\n", "cannot open session.capture ("},
        {"vendrik-capture 1\nconnect 0 3\nh:1\nchunk 10 13\n1;2;3;4;5;6;$\nchunk x\n",
         "stopped session.capture after 1 record: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const test::TempDirectory directory;
        directory.write("session.capture", c.text);
        MainWindow form;
        const FailSafe failSafe(form);
        form.show();
        const CapturePlayback& capture = playCapture(form, directory);
        ASSERT_TRUE(waitUntil([&] {
            return capture.state() == CapturePlaybackState::Refused ||
                   capture.state() == CapturePlaybackState::Finished;
        })) << "waited for the capture to be refused or to end";
        const std::string told = form.session().playbackPart();
        EXPECT_EQ(told.rfind(c.told, 0), 0u) << told;
        EXPECT_NE(told.find(capture.problem()), std::string::npos) << told;
        EXPECT_FALSE(capture.problem().empty());
    }
}
