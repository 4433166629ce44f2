// SPDX-License-Identifier: MIT
// The playback bar of the real window: the scrubber, the frame field, the speed button and the
// loop toggle against a log in a temporary folder.
#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "command_line.h"
#include "error_reporter.h"
#include "interval_timer.h"
#include "main_window.h"
#include "memo_box.h"
#include "playback/playback.h"
#include "playback_bar.h"
#include "qt_test_support.h"
#include "session.h"
#include "support/log_text.h"
#include "support/patience.h"
#include "support/temp_directory.h"
#include "surface_view.h"
#include "window_start.h"

using namespace vendrik;

namespace {

// Plays a generated log in the real window and works the playback bar by mouse, key and click,
// comparing the echoed lines and the readouts with what the log must give. Each test starts
// through start() or startWithFrames(), acts, then reads the echo through echoed(), which hands
// out each line once; a call whose result is dropped clears the way for the next check. Ticks may
// be shown later from the event loop, so results are waited for. In most tests a long timer
// interval keeps playback from adding ticks of its own.
constexpr int kFrames = 30;

// The echo of frame `frame`'s one record.
QString lineOf(int frame)
{
    // Must match the records startWithFrames() writes: frame 12 gives "12 120" and then zeros for
    // the fields the record leaves out.
    return QStringLiteral("%1 %2 0 0 0 0 0 0 0 0 0 0 0 0 0").arg(frame).arg(frame * 10);
}

class PlaybackBarTest : public testing::Test {
protected:
    // `bar` is a reference into the window, so `form` has to stay declared before it: members are
    // built in order of declaration.
    PlaybackBarTest() : bar(*form.playbackBar)
    {
        form.errorReporter().setPresenter([this](const QString& message) { dialogs << message; });
    }

    // The window as the command line starts it with `log`, shown, its index complete.
    void start(const std::string& text, QStringList arguments = {})
    {
        arguments.prepend(QString::fromStdString(directory.write("run.log", text)));
        ASSERT_NO_FATAL_FAILURE(test::startWithLog(form, arguments));
        bar.refresh();
    }

    // The default interval is an hour, so the timer does not tick during a test and each echoed
    // line comes from the test's own action. One record per frame makes frame F tick F.
    void startWithFrames(QStringList arguments = {QStringLiteral("--interval"),
                                                  QStringLiteral("3600000")})
    {
        std::string text;
        for (int frame = 1; frame <= kFrames; ++frame)
            text += test::logRecord({std::to_string(frame), std::to_string(frame * 10)});
        start(text, arguments);
    }

    // The lines echoed since the last call.
    QStringList echoed()
    {
        const QStringList lines = form.echoBox->lines();
        // With `seen` at 3 and five lines in the box this returns the last two. It relies on the
        // box only growing between calls.
        const QStringList fresh = lines.mid(seen);
        seen = int(lines.size());
        return fresh;
    }

    // The first point of the track that lies over `tick`.
    QPoint pointOf(int tick)
    {
        TickScrubber& track = *bar.scrubber;
        // Asks tickAt() pixel by pixel along the middle of the track, so tests need no knowledge
        // of how it maps ticks to positions. With no match the test is marked failed and (0, 0) is
        // returned, as a function with a result cannot use ASSERT.
        for (int x = 0; x < track.width(); ++x)
            if (track.tickAt({x, track.height() / 2}) == tick)
                return {x, track.height() / 2};
        ADD_FAILURE() << "no point of the track lies over tick " << tick;
        return {};
    }

    // Gathers lines over several passes until there are as many as expected, then requires an
    // exact match, so a surplus line fails too. An empty list could match before anything had
    // happened, so a test that expects silence asks echoed() directly.
    testing::AssertionResult echoBecomes(const QStringList& expected)
    {
        QStringList got;
        if (waitUntil([&] {
                got += echoed();
                return got.size() >= expected.size();
            }) &&
            got == expected)
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the echo was \"" << got.join('|').toStdString() << "\", not \""
               << expected.join('|').toStdString() << "\"";
    }

    QInputDialog* frameDialog()
    {
        QInputDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            dialog = form.findChild<QInputDialog*>();
            return dialog && dialog->isVisible();
        })) << "waited for the \"Go to frame\" dialog";
        return dialog;
    }

    test::TempDirectory directory;
    MainWindow form;
    PlaybackBar& bar;
    QStringList dialogs;
    int seen = 0;
};

TEST_F(PlaybackBarTest, AClickOnTheTrackShowsTheTickThereAsAStepWould)
{
    startWithFrames();
    TickScrubber& track = *bar.scrubber;
    EXPECT_EQ(track.minimum(), 1);
    EXPECT_EQ(track.maximum(), kFrames);
    echoed();
    for (const double share : {0.25, 0.5, 1.0}) {
        SCOPED_TRACE(share);
        // The tick under the share of the track's width, the handle's half off each end.
        const int x = std::min(int(track.width() * share), track.width() - 1);
        // A share of 1.0 would give x equal to the width, one pixel outside the track, so x is
        // held to the last pixel.
        const int tick = track.tickAt({x, track.height() / 2});
        // The rest of the test takes its expected tick from tickAt(), so that is first held
        // against plain proportion: a quarter of 30 is 7.5, and ticks 6 to 9 pass.
        EXPECT_NEAR(tick, kFrames * share, 2.0);
        QTest::mouseClick(&track, Qt::LeftButton, {}, {x, track.height() / 2});
        EXPECT_TRUE(echoBecomes({lineOf(tick)}));
        EXPECT_EQ(track.value(), tick);
        EXPECT_FALSE(form.session().timer().enabled()) << "paused there";
        EXPECT_EQ(form.pauseButton->text(), "resume");
        EXPECT_EQ(bar.playPauseButton->text(), "play");
        EXPECT_EQ(bar.frameEdit->text(), QString::number(tick));
    }
}

TEST_F(PlaybackBarTest, HoveringTheTrackTellsTheFrameAndTickThereAtThePointer)
{
    startWithFrames();
    TickScrubber& track = *bar.scrubber;
    const int before = track.value();
    // Ticks whose tip the screen has room for right of the pointer.
    for (const int tick : {1, kFrames / 8, kFrames / 4}) {
        SCOPED_TRACE(tick);
        // The three ticks are 1, 3 and 7: 30 / 8 and 30 / 4 drop the fraction.
        const QPoint at = pointOf(tick);
        const QPoint global = track.mapToGlobal(at);
        QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&track, &move);
        // Frame F is tick F of this log.
        const QString expected = QStringLiteral("frame %1 · tick %1").arg(tick);
        // Waits for the text as well as the tip, because the tip of the tick before may still be
        // showing.
        ASSERT_TRUE(waitUntil([&] {
            return QToolTip::isVisible() && QToolTip::text() == expected;
        })) << "the tip reads \""
            << QToolTip::text().toStdString() << "\"";
        // QToolTip gives no access to its widget, so it is found among the top-level widgets by
        // the name Qt gives it.
        QWidget* tip = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
                tip = widget;
        ASSERT_NE(tip, nullptr);
        // Beside the pointer (above or below it as the screen has room).
        EXPECT_LE(std::abs(tip->x() - global.x()), 8) << tip->x() << " for " << global.x();
    }
    EXPECT_EQ(track.value(), before) << "hovering moves nothing";
}

TEST_F(PlaybackBarTest, ADragShowsTheTicksItPassesAndEndsAtTheLastOne)
{
    startWithFrames();
    TickScrubber& track = *bar.scrubber;
    form.session().goToTick(kFrames - 1); // the handle at the far end: the press jumps, then drags
    echoed();
    QTest::mousePress(&track, Qt::LeftButton, {}, pointOf(1));
    ASSERT_TRUE(echoBecomes({lineOf(1)}));
    QStringList passed;
    // Stops at 2, 6, 10 and so on up to 30, each awaited before the next move. Lines that come in
    // between pile up in `passed`.
    for (int tick = 2; tick <= kFrames; tick += 4) {
        QTest::mouseMove(&track, pointOf(tick));
        ASSERT_TRUE(waitUntil([&] {
            passed += echoed();
            return !passed.isEmpty() && passed.last() == lineOf(tick);
        })) << "waited for tick "
            << tick << " to show";
    }
    QTest::mouseMove(&track, pointOf(kFrames));
    QTest::mouseRelease(&track, Qt::LeftButton, {}, pointOf(kFrames));
    ASSERT_TRUE(waitUntil([&] {
        passed += echoed();
        return passed.last() == lineOf(kFrames);
    }));
    EXPECT_GE(passed.size(), kFrames / 4);
    EXPECT_EQ(track.value(), kFrames);
}

TEST_F(PlaybackBarTest, TheFrameFieldGoesToAFrameAndSaysWhyItCannot)
{
    startWithFrames({QStringLiteral("--interval"), QStringLiteral("1000")});
    ASSERT_TRUE(form.session().timer().enabled());
    QLineEdit& field = *bar.frameEdit;
    field.setFocus();
    ASSERT_TRUE(waitUntil([&] { return field.hasFocus(); }));
    EXPECT_FALSE(form.session().timer().enabled()) << "focusing the field pauses";
    // Drops any tick the timer may have shown before the field took the focus.
    echoed();

    field.setText(QStringLiteral("12"));
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_TRUE(echoBecomes({lineOf(12)}));

    const struct {
        const char* typed;
        const char* prompt;
    } cases[] = {
        {"99", "No frame 99 in run.log. Frame number:"},
        {"twelve", "\"twelve\" is not a frame number. Frame number:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        field.setFocus();
        field.setText(QString::fromLatin1(c.typed));
        QTest::keyClick(&field, Qt::Key_Return);
        QInputDialog* dialog = frameDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->labelText(), QString::fromLatin1(c.prompt));
        EXPECT_EQ(dialog->textValue(), QString::fromLatin1(c.typed));
        dialog->reject();
        // The old dialog has to be gone, or frameDialog() could find it again in the next case.
        ASSERT_TRUE(waitUntil([&] { return !form.findChild<QInputDialog*>(); }));
    }
    EXPECT_TRUE(echoed().isEmpty());
}

TEST_F(PlaybackBarTest, EachSpeedPresetSetsItsPeriodAndFastAndSlowMoveTheReadout)
{
    startWithFrames();
    QToolButton& speed = *bar.speedButton;
    EXPECT_EQ(speed.text(), "0.0000111×") << "an hour a tick";
    // The speed is 40 ms divided by the interval: 0.25× is 160 ms and 10× is 4 ms, and the hour
    // above gives 40 / 3,600,000, about 0.0000111.
    const struct {
        const char* label;
        std::uint32_t interval;
        const char* shown;
    } presets[] = {{"0.1×", 400, "0.1×"}, {"0.25×", 160, "0.25×"}, {"0.5×", 80, "0.5×"},
                   {"1×", 40, "1×"},      {"2×", 20, "2×"},        {"4×", 10, "4×"},
                   {"10×", 4, "10×"}};
    const QList<QAction*> actions = speed.menu()->actions();
    ASSERT_EQ(actions.size(), qsizetype(std::size(presets)) + 1);
    for (std::size_t i = 0; i < std::size(presets); ++i) {
        SCOPED_TRACE(presets[i].label);
        EXPECT_EQ(actions[qsizetype(i)]->text(), QString::fromUtf8(presets[i].label));
        actions[qsizetype(i)]->trigger();
        EXPECT_EQ(form.session().timer().interval(), presets[i].interval);
        EXPECT_FALSE(form.session().timer().backToBack());
        EXPECT_EQ(speed.text(), QString::fromUtf8(presets[i].shown));
    }
    EXPECT_EQ(actions.last()->text(), "as fast as it goes");
    actions.last()->trigger();
    EXPECT_TRUE(form.session().timer().backToBack());
    EXPECT_EQ(form.session().timer().interval(), 4u) << "kept for fast and slow";
    EXPECT_EQ(speed.text(), "max");

    // From the kept 4 ms the clicks go to 8, 16, 8, 4 and 2 ms, which read as 5×, 2.5×, 5×, 10×
    // and 20×. The first one also ends the "max" readout.
    const struct {
        QPushButton* button;
        const char* shown;
    } clicks[] = {{form.slowButton, "5×"},
                  {form.slowButton, "2.5×"},
                  {form.fastButton, "5×"},
                  {form.fastButton, "10×"},
                  {form.fastButton, "20×"}};
    for (const auto& c : clicks) {
        c.button->click();
        EXPECT_EQ(speed.text(), QString::fromUtf8(c.shown));
    }
    form.session().setInterval(25);
    EXPECT_EQ(speed.text(), "1.6×");
    form.session().setInterval(0);
    EXPECT_EQ(speed.text(), "stopped");
}

TEST_F(PlaybackBarTest, TheLoopToggleAndTheLKeyAreOneState)
{
    startWithFrames(
        {QStringLiteral("--loop"), QStringLiteral("--interval"), QStringLiteral("3600000")});
    QToolButton& loop = *bar.loopButton;
    EXPECT_TRUE(loop.isCheckable());
    EXPECT_TRUE(loop.isChecked()) << "--loop";
    loop.click();
    EXPECT_FALSE(form.session().looping());
    // The click moves the focus to the drawing, as a user would before pressing L.
    QTest::mouseClick(form.drawing, Qt::LeftButton, {}, QPoint(500, 300));
    QTest::keyClick(form.drawing, Qt::Key_L);
    EXPECT_TRUE(form.session().looping());
    EXPECT_TRUE(loop.isChecked());
    QTest::keyClick(form.drawing, Qt::Key_L);
    EXPECT_FALSE(loop.isChecked());
}

TEST_F(PlaybackBarTest, TicksThatCannotKeepUpAreToldWithWhatTheyReach)
{
    // Ticks of thousands of records each, asked for every millisecond, looping: they come far
    // slower than asked, however fast the machine.
    std::string text;
    for (int frame = 1; frame <= 20; ++frame)
        for (int record = 0; record < 3000; ++record)
            text += test::logRecord({std::to_string(frame), std::to_string(record)});
    start(text, {QStringLiteral("--loop"), QStringLiteral("--interval"), QStringLiteral("1")});
    QToolButton& speed = *bar.speedButton;
    // Only the start is compared: 1 ms per tick asks for 40×, while the speed reached depends on
    // the machine.
    ASSERT_TRUE(waitUntil([&] { return speed.text().startsWith("asked 40×, getting "); }))
        << "the speed reads \"" << speed.text().toStdString() << "\"";
    // Cuts out the figure between "getting " and the closing ×. Text that is no number becomes 0,
    // which the next check refuses.
    const double got = speed.text().section(QStringLiteral("getting "), 1).chopped(1).toDouble();
    EXPECT_GT(got, 0);
    EXPECT_LT(got, 40 * 0.9);
    form.pauseButton->click();
    EXPECT_EQ(speed.text(), "40×") << "paused, the speed asked";
}

} // namespace
