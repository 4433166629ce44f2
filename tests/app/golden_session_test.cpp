// SPDX-License-Identifier: MIT
// A scripted live session and a scripted log, run through the real window: the echo and the
// drawing's pixels must stay exactly what they were when these digests were taken, whatever the
// window's code looks like inside.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interval_timer.h"
#include "live_run.h"
#include "main_window.h"
#include "memo_box.h"
#include "qt_test_support.h"
#include "session.h"
#include "support/feed_text.h"
#include "support/log_text.h"
#include "support/loopback.h"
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

} // namespace

TEST(GoldenSession, ALiveSessionInUnevenChunksDrawsAsBefore)
{
    const test::TempDirectory directory; // "data.txt" goes here
    test::LoopbackServer server;
    MainWindow form;
    const FailSafe failSafe(form);
    form.hostEdit->setText(QStringLiteral("127.0.0.1"));
    form.portSpin->setValue(server.port());
    form.show();

    const std::vector<std::string> chunks = liveChunks();
    server.serve([&](int connection) {
        for (const std::string& chunk : chunks)
            test::sendAll(connection, chunk);
    });
    listenUntilTheRunEnds(form);
    server.join();

    // What "data.txt" holds depends on how the receives fall, which TCP decides; the feed's own
    // tests pin it chunk by chunk. The drawing does not.
    EXPECT_EQ(pixelDigest(form.drawing->canvas()), 0xeca293eef828e99fu)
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
