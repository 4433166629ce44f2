// SPDX-License-Identifier: MIT
// The "Export video" dialog: a short range exported, and a long one cancelled, while a live feed
// draws in the window.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "export_dialog.h"
#include "live_source.h"
#include "main_window.h"
#include "qt_test_support.h"
#include "session.h"
#include "support/loopback.h"
#include "support/temp_directory.h"

using namespace vendrik;

namespace {

// A log of `frames` frames, one robot each.
std::string logText(int frames)
{
    std::string text;
    for (int frame = 1; frame <= frames; ++frame) {
        // The third number repeats every 40 frames: -19 at frame 1, 19 at frame 39, then -20 at
        // frame 40, so neighbouring frames differ.
        text += std::to_string(frame) + " 1 " + std::to_string(frame % 40 - 20) + " 0 0 0 0";
        for (int i = 0; i < 18; ++i)
            text += " 0";
        text += '\n';
    }
    return text;
}

// The frames ffprobe decodes from a video; -1 when it cannot read it.
int framesIn(const std::string& video)
{
    // Counting decoded frames, rather than trusting a number stored in the file, shows that the
    // video can really be played. The csv options leave the bare number for fscanf to read.
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 "
                                "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                video + "'";
    FILE* probe = ::popen(command.c_str(), "r");
    if (!probe)
        return -1;
    int frames = -1;
    // The shell starts even when ffprobe is missing or refuses the file, so popen succeeds and the
    // failure only shows here, as output without a number.
    if (std::fscanf(probe, "%d", &frames) != 1)
        frames = -1;
    ::pclose(probe);
    return frames;
}

// Steps that run one after the other, each when its condition holds, from the window's event
// passes, while the live feed draws. A step that waits longer than
// `patience` fails the test and ends the feed.
class Script {
public:
    using Step = std::pair<std::function<bool()>, std::function<void()>>;

    // The timer's handler keeps a reference to `form`, so the window must outlive the script. The
    // first step's patience runs from construction, not from the start of the feed.
    Script(MainWindow& form, std::vector<Step> steps, std::chrono::milliseconds patience)
        : steps_(std::move(steps)), patience_(patience)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, &form] {
            // This comes before any use of `next_` as an index, since after the last step it is
            // one past the end.
            if (next_ == steps_.size()) {
                timer_.stop();
                return;
            }
            // Patience is checked before the condition, so a step that becomes ready too late
            // still fails. `next_` then stays on that step, and finished() remains false.
            if (std::chrono::steady_clock::now() - since_ > patience_) {
                ADD_FAILURE() << "step " << next_ << " of the script waited too long";
                timer_.stop();
                form.stopListening();
                return;
            }
            if (!steps_[next_].first())
                return;
            steps_[next_].second();
            ++next_;
            // Taken after the action, so that a slow action does not use up the next step's
            // patience.
            since_ = std::chrono::steady_clock::now();
        });
        timer_.start(10);
    }
    bool finished() const { return next_ == steps_.size(); }

private:
    std::vector<Step> steps_;
    std::chrono::milliseconds patience_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
    QTimer timer_;
};

} // namespace

TEST(ExportDialog, ExportsARangeAndCancelsAnotherWhileTheLiveFeedDraws)
{
    const test::TempDirectory directory;
    // 3000 frames give the second export enough work to be caught and cancelled part way.
    const std::string log = directory.write("run.log", logText(3000));
    const std::string shortVideo = (directory.path() / "short.mp4").string();
    const std::string cutVideo = (directory.path() / "cut.mp4").string();

    // A feed that draws a robot every few milliseconds until the test is done with it.
    std::atomic<bool> feeding{true};
    test::LoopbackServer server;
    server.serve([&](int connection) {
        // The flag is read on the server's thread and cleared on the test's, hence the atomic.
        while (feeding) {
            test::sendAll(connection, "1;255;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0$");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    MainWindow form;
    form.show();
    const FailSafe failSafe(form, std::chrono::minutes(4));
    form.hostEdit->setText(QStringLiteral("127.0.0.1"));
    form.portSpin->setValue(server.port());
    // The log played last is the one exported; paused, so that only the feed draws.
    form.session().chooseLog(QString::fromStdString(log));
    form.playButton->click();
    form.pauseButton->click();

    // Turns null when the dialog is destroyed, which is how the last step knows that it has gone.
    QPointer<ExportDialog> dialog;
    std::uint64_t recordsAtStart = 0;
    int cutPercent = 0;
    const auto records = [&] { return form.session().live().records(); };
    const auto exportTo = [&](const std::string& video, const QString& from, const QString& to) {
        dialog->fileBox->setText(QString::fromStdString(video));
        dialog->fromBox->setText(from);
        dialog->toBox->setText(to);
        dialog->fpsBox->setValue(30);
        // Read just before the click, so that a higher count afterwards means records arrived
        // since this export began.
        recordsAtStart = records();
        QTest::mouseClick(dialog->exportButton, Qt::LeftButton);
    };
    // The steps hold references to the locals above, which must therefore be declared before the
    // script. Later steps use `dialog` unchecked because the third one has already found it.
    const Script script(
        form,
        {
            {[&] { return records() > 0; }, [&] { form.activateWindow(); }},
            // The shortcut reaches only the active window, which a busy machine makes late.
            {[&] { return QApplication::activeWindow() == &form; },
             [&] { QTest::keyClick(&form, Qt::Key_E, Qt::ControlModifier); }},
            {[&] {
                 // Looked up again on each pass until the shortcut has brought the dialog up.
                 dialog = form.findChild<ExportDialog*>();
                 return dialog && dialog->isVisible();
             },
             [&] { exportTo(shortVideo, QStringLiteral("11"), QStringLiteral("20")); }},
            {[&] { return dialog->cancelButton->text() == QStringLiteral("Close"); },
             [&] {
                 // Both ends of the range count: 20 - 11 + 1 = 10 frames.
                 EXPECT_EQ(dialog->statusLabel->text(),
                           QString::fromStdString("Wrote 10 frames to " + shortVideo));
                 EXPECT_EQ(dialog->progressBar->value(), 100);
                 EXPECT_GT(records(), recordsAtStart) << "the feed drew during the export";
                 exportTo(cutVideo, QString(), QString());
             }},
            {[&] { return dialog->progressBar->value() > 0; },
             [&] {
                 // Read before the click, because cancelling leads to the dialog's destruction.
                 cutPercent = dialog->progressBar->value();
                 QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
             }},
            {[&] { return dialog.isNull(); }, [&] { form.stopListening(); }},
        },
        std::chrono::minutes(2));

    form.listenButton->click();
    // The last step and a step out of patience both stop the feed, so either outcome ends this
    // wait. The limit comes to 180000 ms, longer than one step's two minutes.
    EXPECT_TRUE(waitUntil([&] { return script.finished() || !form.session().live().runActive(); },
                          int(std::chrono::minutes(3) / std::chrono::milliseconds(1))))
        << "the script to end the live feed";
    // Must come before the join, which would otherwise wait on a loop that never ends.
    feeding = false;
    server.join();

    // Checked only after the join, so that leaving the test here leaves no server thread running.
    ASSERT_TRUE(script.finished());
    EXPECT_EQ(framesIn(shortVideo), 10);
    const int cut = framesIn(cutVideo);
    // An unreadable video counts as -1, so this fails for a broken file as well as for an empty
    // one.
    EXPECT_GT(cut, 0) << "a cancelled export keeps a whole video of what it wrote";
    // Fewer frames than the log holds shows that the cancel took effect before the export was
    // complete.
    EXPECT_LT(cut, 3000);
    EXPECT_GE(cutPercent, 1);
}

// Needs neither a window nor a log on disk: the dialog is built without a parent and is never
// shown.
TEST(ExportDialog, EveryControlHasANameForAssistiveTechnology)
{
    ExportDialog dialog(nullptr, QStringLiteral("run.log"), View{}, false);
    const std::initializer_list<QWidget*> controls = {
        dialog.fileBox,     dialog.chooseButton, dialog.fromBox,
        dialog.toBox,       dialog.fpsBox,       dialog.progressBar,
        dialog.statusLabel, dialog.exportButton, dialog.cancelButton};
    for (QWidget* control : controls) {
        // A control without a name is reported by its class, as there is nothing else to call it
        // by. The checks do not stop the loop, so one run lists all the offenders.
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        EXPECT_FALSE(control->accessibleDescription().isEmpty())
            << control->accessibleName().toStdString();
    }
}
