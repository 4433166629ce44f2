// SPDX-License-Identifier: MIT
// The viewer's command line: what each option does to the real window, and what the program
// answers to help, version, usage errors and a missing display.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "command_line.h"
#include "file_names.h"
#include "interval_timer.h"
#include "live_source.h"
#include "main_window.h"
#include "memo_box.h"
#include "qt_test_support.h"
#include "session.h"
#include "status_line.h"
#include "support/feed_text.h"
#include "support/loopback.h"
#include "support/patience.h"
#include "support/temp_directory.h"
#include "surface_view.h"
#include "window_keys.h"

using namespace vendrik;

namespace {

// Checks the command line at three depths: parsing alone, the real viewer run as a child process,
// and parsed options applied to a MainWindow. Tables of argument lists go through parse(), which
// is compared with the expected options or with the exit code and error text. The process tests
// strip the display from the environment, so that exit code 2 for a refused command line stays
// distinct from 1 for a missing display. The window tests keep a fixed order: applyStartOptions()
// fills the controls, the window is shown, then runStartActions() starts playing or listening.
CommandLine parse(QStringList arguments)
{
    // The parser takes the list as a program receives it, with the program's own name first;
    // without this the first real argument would be taken for that name.
    arguments.prepend(QStringLiteral("vendrik"));
    return parseCommandLine(arguments);
}

// What a run of the viewer leaves behind. The two streams are kept apart because the tests check
// that errors go to stderr and leave stdout empty.
struct Finished {
    int exitCode;
    QString out, err;
};

// The real program, with `environment` as its whole environment.
Finished runViewer(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess viewer;
    viewer.setProcessEnvironment(environment);
    viewer.start(QStringLiteral(VENDRIK_VIEWER), arguments);
    // A failed EXPECT does not leave the function, so a viewer that hangs, say because it opened a
    // window after all, is still killed below and the test goes on to report its exit code and
    // output.
    EXPECT_TRUE(viewer.waitForFinished(10000)) << "the viewer did not end by itself";
    if (viewer.state() != QProcess::NotRunning) {
        viewer.kill();
        // Waits for the killed process to be gone, so that the exit code is settled and no running
        // child is left when the QProcess is destroyed.
        viewer.waitForFinished();
    }
    return {viewer.exitCode(), QString::fromLocal8Bit(viewer.readAllStandardOutput()),
            QString::fromLocal8Bit(viewer.readAllStandardError())};
}

// The system's environment less the variables that could give the viewer a display or choose its
// platform. The rest stays, since the program may need it to start. The result is the same on a
// desktop and on a machine with no screen.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// The whole text of a usage error: the problem after the program's name, then the pointer to the
// help, each ended by a newline. Comparing against all of it also catches any extra line.
QString usageError(const QString& problem)
{
    return QStringLiteral("vendrik: ") + problem + QStringLiteral("\nTry 'vendrik --help'.\n");
}

} // namespace

TEST(CommandLine, OptionsGiveTheStartingValues)
{
    // Every value here is awkward on purpose: "-5" begins like an option but belongs to --port,
    // and 4294967295 is the largest unsigned 32-bit number, which a signed int could not hold.
    const CommandLine all =
        parse({"--host", "example.org", "--port", "-5", "--memory", "--interval", "4294967295",
               "--listen", "--reconnect", "--capture", "s.capture", "--loop", "--frame", "16777217",
               "--record-data", "run.log"});
    // ASSERT rather than EXPECT: after a refusal the options below would mean nothing, and the
    // parser's own message says more than a row of failed comparisons.
    ASSERT_TRUE(all.runWindow) << all.error.toStdString();
    EXPECT_EQ(all.options.host, QStringLiteral("example.org"));
    EXPECT_EQ(all.options.port, -5);
    EXPECT_EQ(all.options.interval, 4294967295u);
    EXPECT_EQ(all.options.log, QStringLiteral("run.log"));
    EXPECT_TRUE(all.options.memory);
    EXPECT_TRUE(all.options.listen);
    EXPECT_TRUE(all.options.reconnect);
    EXPECT_EQ(all.options.capture, QStringLiteral("s.capture"));
    EXPECT_TRUE(all.options.loop);
    EXPECT_TRUE(all.options.recordData);
    // 16777217 is 2^24 + 1, which a float cannot hold; it lies halfway between 16777216 and
    // 16777218 and rounds to the even one, 16777216. A value read as a double and compared as such
    // would miss the log's frame.
    EXPECT_EQ(all.options.frame, 16777216.0f) << "read as the log reads a frame number";

    const CommandLine none = parse({});
    ASSERT_TRUE(none.runWindow);
    // An unset option must be told from one set to its default, so the test asks whether there is
    // a value at all; a single one present makes the whole expression true.
    EXPECT_FALSE(none.options.host || none.options.port || none.options.interval ||
                 none.options.log || none.options.memory || none.options.listen ||
                 none.options.reconnect || none.options.capture || none.options.frame ||
                 none.options.loop || none.options.recordData);
    // The form with "=" joins value and option in one argument, and the number may start with a
    // minus and have no digit before the point.
    EXPECT_EQ(parse({"--frame=-.5", "a.log"}).options.frame, -0.5f);

    EXPECT_FALSE(none.exportRequest || none.screenshot);

    // Pictures instead of the window, in the view asked for, centred on the drawing.
    const CommandLine exported =
        parse({"a.log", "--export", "out/", "--from-frame", "3", "--to-frame", "9.5", "--fps", "50",
               "--size", "640x480", "--memory", "--view", "2,10,-5"});
    ASSERT_TRUE(exported.exportRequest) << exported.error.toStdString();
    EXPECT_EQ(exported.exportRequest->log, "a.log");
    EXPECT_EQ(exported.exportRequest->output, "out/");
    EXPECT_EQ(exported.exportRequest->fromFrame, 3.0f);
    EXPECT_EQ(exported.exportRequest->toFrame, 9.5f);
    EXPECT_EQ(exported.exportRequest->fps, 50);
    EXPECT_EQ(exported.exportRequest->width, 640);
    EXPECT_EQ(exported.exportRequest->height, 480);
    EXPECT_TRUE(exported.exportRequest->memory);
    // The centre given is (504, 360), the middle of the 1008 by 720 drawing surface and not of the
    // 640 by 480 picture, so the view stays in surface pixels whatever --size says.
    EXPECT_EQ(exported.exportRequest->view, centredOn(2, 10, -5, 504, 360));
    const CommandLine shot = parse({"a.log", "--frame", "7", "--screenshot", "seven.png"});
    ASSERT_TRUE(shot.screenshot) << shot.error.toStdString();
    EXPECT_EQ(*shot.screenshot, "seven.png");
    // A screenshot carries an export request too: --frame fills its first frame, here 7, and
    // without --view it keeps the default view.
    EXPECT_EQ(shot.exportRequest->fromFrame, 7.0f);
    EXPECT_EQ(shot.exportRequest->view, View{});

    // --play and a bare argument are two ways to name the same log, and both end in options.log.
    EXPECT_EQ(parse({"--play", "a.log"}).options.log, QStringLiteral("a.log"));
    // The two ends of int are accepted; the table of numbers further down steps just past the
    // upper one and is refused.
    EXPECT_EQ(parse({"--port", "2147483647"}).options.port, std::numeric_limits<int>::max());
    EXPECT_EQ(parse({"--port=-2147483648"}).options.port, std::numeric_limits<int>::min());
}

TEST(CommandLine, HelpAndVersionAnswerOnStdoutAndOpenNoWindow)
{
    for (const char* option : {"-h", "--help", "-v", "--version"}) {
        const CommandLine answer = parse({option});
        // An answer ends the program like an error does, without a window; only the exit code 0
        // and the empty error tell the two apart.
        EXPECT_FALSE(answer.runWindow) << option;
        EXPECT_EQ(answer.exitCode, 0) << option;
        EXPECT_TRUE(answer.error.isEmpty()) << option;
    }
    const QString help = parse({"--help"}).output;
    EXPECT_TRUE(help.startsWith("Usage: vendrik [options] [LOG]"));
    // Every key of the window, each with what it does.
    for (const WindowKey& key : windowKeys())
        EXPECT_TRUE(help.contains(
            QRegularExpression(QStringLiteral("\\n  %1 +%2\\n")
                                   .arg(QRegularExpression::escape(
                                            key.keys.first().toString(QKeySequence::PortableText)) +
                                            QStringLiteral("[^\\n]*"),
                                        QRegularExpression::escape(key.what)))))
            << key.what.toStdString();
    EXPECT_EQ(parse({"--version"}).output, QStringLiteral("vendrik " VENDRIK_VERSION "\n"));
}

TEST(CommandLine, EachUsageErrorIsOneLineAndAPointerToTheHelp)
{
    // Each row pairs arguments with the problem alone; usageError() adds the program's name and
    // the pointer to the help. The rows include short options run together ("-lm" is read as l and
    // m), a value missing because the list ends, and numbers that are well formed but out of
    // range: 1e39 is beyond the largest float, about 3.4e38.
    const struct {
        QStringList arguments;
        const char* problem;
    } cases[] = {
        {{"--bogus"}, "unknown option 'bogus'"},
        {{"-lm"}, "unknown options: l, m"},
        {{"--port"}, "missing value after '--port'"},
        {{"--memory=yes"}, "unexpected value after '--memory'"},
        {{"--port", "2222x"},
         "--port takes an integer from -2147483648 to 2147483647, not '2222x'"},
        {{"--interval", "fast"}, "--interval takes milliseconds from 0 to 4294967295, not 'fast'"},
        {{"--play", "a.log", "b.log"}, "one log at a time"},
        {{"a.log", "b.log"}, "one log at a time"},
        {{"--play", ""}, "the log's name is empty"},
        {{"--capture", ""}, "the capture's name is empty"},
        {{"--capture"}, "missing value after '--capture'"},
        {{"--memory", "-platform"}, "missing value after '-platform'"},
        {{"--frame", "5"}, "--frame needs a log"},
        {{"--frame", "five", "a.log"},
         "--frame takes a frame number as the log writes it, not 'five'"},
        {{"--frame", "5x", "a.log"}, "--frame takes a frame number as the log writes it, not '5x'"},
        {{"--frame", "1e39", "a.log"},
         "--frame takes a frame number as the log writes it, not '1e39'"},
        {{"--frame", "", "a.log"}, "--frame takes a frame number as the log writes it, not ''"},
        {{"--export", "out.mp4"}, "--export needs a log"},
        {{"--fps", "30", "a.log"}, "--fps goes with --export"},
        {{"--export", "out.avi", "a.log"},
         "--export writes .mp4 (H.264), .webm (VP9), .gif, or a folder name ending in \"/\" for "
         "PNG pictures, not 'out.avi'"},
        {{"--export", "o.mp4", "--fps", "0", "a.log"},
         "--fps takes a whole number from 1 to 1000, not '0'"},
        {{"--export", "o.mp4", "--size", "640x", "a.log"},
         "--size takes WxH, each from 2 to 8192 pixels, not '640x'"},
        {{"--export", "o.mp4", "--to-frame", "x", "a.log"},
         "--to-frame takes a frame number as the log writes it, not 'x'"},
        {{"--export", "o.mp4", "--frame", "3", "a.log"},
         "--frame goes with --screenshot; --export takes --from-frame"},
        {{"--screenshot", "o.png", "a.log"}, "--screenshot needs --frame"},
        {{"--screenshot", "o.png", "--export", "o.mp4", "a.log"},
         "--export and --screenshot: one at a time"},
        {{"--export", "o.mp4", "--listen", "a.log"},
         "--export draws a log, not the live feed: leave out --listen"},
    };
    for (const auto& c : cases) {
        const CommandLine answer = parse(c.arguments);
        // Joined only to name the failing row in the messages; the parser gets the list itself, so
        // an empty argument still counts as one.
        const std::string arguments = c.arguments.join(' ').toStdString();
        EXPECT_FALSE(answer.runWindow) << arguments;
        EXPECT_EQ(answer.exitCode, 2) << arguments;
        // The comparison is exact, so a change to the wording of a message must be made in this
        // table as well.
        EXPECT_EQ(answer.error, usageError(QString::fromUtf8(c.problem))) << arguments;
        EXPECT_TRUE(answer.output.isEmpty()) << arguments;
    }
}

TEST(CommandLine, ACaptureOntoTheRecordingOrTheLogIsRefusedBeforeAnythingIsOpened)
{
    // Relative names in the cases resolve in this folder, so it must exist before anything is
    // created or parsed.
    const test::TempDirectory folder; // the working directory, where "data.txt" is made
    std::filesystem::create_directory("sub");
    const std::string log = folder.write("run.log", "");
    // A second name for the log's own file. Comparing the texts of paths would miss it; the
    // refusal has to ask whether both names lead to the same file.
    std::filesystem::create_hard_link(log, "linked.log");
    // While "data.txt" does not exist this link leads nowhere, so its row sets dataTxtExists.
    std::filesystem::create_symlink("data.txt", "to-data.txt");
    const QString recording = QStringLiteral("--capture names \"data.txt\", where the live feed "
                                             "records; choose another file");
    // Holds for any capture that would write over the log about to be played, however either name
    // is spelled.
    const QString ontoLog =
        QStringLiteral("--capture names the log to be played; choose another file");
    const struct {
        QStringList arguments;
        // Whether "data.txt" is made before parsing. Both states matter: a file that exists can be
        // compared as a file, one not yet made can only be recognised by where its name leads.
        bool dataTxtExists;
        QString problem; // empty: accepted
    } cases[] = {
        {{"--capture", "data.txt"}, false, recording},
        {{"--capture", "./sub/../data.txt"}, false, recording},
        {{"--capture", QString::fromStdString((folder.path() / "data.txt").string())},
         false,
         recording},
        {{"--capture", "data.txt"}, true, recording},
        {{"--capture", "to-data.txt"}, true, recording},
        {{"--capture", "sub/data.txt"}, false, {}},
        {{"--capture", "data.txt.capture"}, true, {}},
        {{"--capture", "run.log", "run.log"}, false, ontoLog},
        {{"--capture", "linked.log", "--play", "sub/../run.log"}, false, ontoLog},
        {{"--capture", "run.capture", "run.log"}, false, {}},
    };
    for (const auto& c : cases) {
        const std::string arguments = c.arguments.join(' ').toStdString();
        // Each row starts without the recording, whatever the row before left; removing a file
        // that is not there is no error.
        std::filesystem::remove("data.txt");
        if (c.dataTxtExists)
            folder.write("data.txt", "");
        const CommandLine answer = parse(c.arguments);
        // An empty problem means the command line is accepted, so one table holds both the
        // refusals and the near misses, such as the same file name in another folder.
        EXPECT_EQ(answer.runWindow, c.problem.isEmpty()) << arguments;
        if (!c.problem.isEmpty()) {
            EXPECT_EQ(answer.exitCode, 2) << arguments;
            EXPECT_EQ(answer.error, usageError(c.problem)) << arguments;
        }
        // Parsing must neither create the recording nor remove it, so its presence afterwards is
        // what the row set up.
        EXPECT_EQ(std::filesystem::exists("data.txt"), c.dataTxtExists) << arguments;
        // The log was written empty, so any byte in it would mean the capture had been opened on
        // it.
        EXPECT_EQ(std::filesystem::file_size(log), 0u) << arguments;
    }
    // The real program, as a user meets it: nothing made, nothing overwritten.
    std::filesystem::remove("data.txt");
    // --listen is added so that an accepted command line would go on to connect and record, which
    // makes a missed refusal show in the folder.
    const struct {
        QStringList arguments;
        QString problem;
    } programCases[] = {
        {{"--capture", "data.txt", "--listen"}, recording},
        {{"--capture", "run.log", "--listen", "run.log"}, ontoLog},
    };
    for (const auto& c : programCases) {
        const Finished run = runViewer(c.arguments, withoutDisplay());
        // There is no display either, which alone would give 1; getting 2 shows that the names are
        // checked before a display is looked for.
        EXPECT_EQ(run.exitCode, 2) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.err, usageError(c.problem));
        EXPECT_FALSE(std::filesystem::exists("data.txt"));
        EXPECT_EQ(std::filesystem::file_size(log), 0u);
    }
}

TEST(CommandLine, PortAndIntervalReadNumbersByOneGrammar)
{
    // Decimal digits after an optional '-', then each option's range; nothing else.
    const std::optional<qint64> no;
    // One text is given to both options, with the value expected from each; an empty optional
    // means refused. qint64 holds both ranges, the signed one of --port and the unsigned one of
    // --interval. For example, 2147483648 is one too many for the port but fine as an interval,
    // while -5 is a port but below the interval's 0.
    const struct {
        const char* text;
        std::optional<qint64> port, interval;
    } cases[] = {
        {"2222", 2222, 2222},
        {"0", 0, 0},
        {"007", 7, 7},
        {"-0", 0, 0},
        {"-5", -5, no},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", no, 2147483648},
        {"-2147483648", -2147483648, no},
        {"4294967295", no, 4294967295},
        {"4294967296", no, no},
        {"99999999999999999999999", no, no},
        {"+5", no, no},
        {" 38997", no, no},
        {"38997 ", no, no},
        {"0x10", no, no},
        {"1e3", no, no},
        {"5.0", no, no},
        {"1_000", no, no},
        {"-", no, no},
        {"", no, no},
        {"\u0663", no, no}, // an Arabic-Indic three
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Option and text are two arguments, so blanks and the empty string reach the parser as
        // they stand.
        const CommandLine port = parse({"--port", text});
        const CommandLine interval = parse({"--interval", text});
        EXPECT_EQ(port.runWindow, c.port.has_value()) << c.text;
        EXPECT_EQ(interval.runWindow, c.interval.has_value()) << c.text;
        // The value is read only where one is expected; dereferencing an empty optional would be
        // undefined.
        if (c.port) {
            EXPECT_EQ(port.options.port, *c.port) << c.text;
        }
        if (c.interval) {
            EXPECT_EQ(interval.options.interval, *c.interval) << c.text;
        }
    }
}

TEST(CommandLine, ThePlatformArgumentIsTheToolkitsAndNoOptionOfOurs)
{
    // Both spellings take the next argument as the platform's name even if it looks like an option
    // of the viewer. Here "--memory" becomes the platform, the memory option stays off, and
    // "run.log" is still found as the log.
    for (const char* spelling : {"-platform", "--platform"}) {
        const CommandLine answer = parse({spelling, "--memory", "run.log"});
        ASSERT_TRUE(answer.runWindow) << spelling << answer.error.toStdString();
        EXPECT_EQ(answer.platform, QStringLiteral("--memory")) << spelling;
        EXPECT_FALSE(answer.options.memory) << spelling;
        EXPECT_EQ(answer.options.log, QStringLiteral("run.log")) << spelling;
    }
    // Only the form with two arguments is accepted; joined with "=" it is a usage error.
    EXPECT_FALSE(parse({"--platform=offscreen"}).runWindow);
    // With nothing given the platform stays unset, which is not the same as an empty name.
    EXPECT_FALSE(parse({}).platform);
}

TEST(CommandLine, TheProgramTellsAUsageErrorInOneLineExitsWith2AndOpensNoWindow)
{
    // No display either: a window that tried to open would fail differently.
    const struct {
        // The rows cover the parser's own refusals and those about platforms, named by argument or
        // by QT_QPA_PLATFORM. In the fourth row the variable names "offscreen", yet the argument
        // is the one complained about, so the argument takes precedence.
        QStringList arguments;
        // Null leaves QT_QPA_PLATFORM unset.
        const char* platformVariable;
        // Only the beginning is compared where the message goes on to list the installed
        // platforms, which differ from machine to machine.
        const char* problemStart;
    } cases[] = {
        {{"--frobnicate"}, nullptr, "unknown option 'frobnicate'"},
        {{"--port", "many"}, nullptr, "--port takes an integer"},
        {{"-platform", "bogus"}, nullptr, "no platform 'bogus' is installed (installed: "},
        {{"--platform", "bogus:size=2"},
         "offscreen",
         "no platform 'bogus:size=2' is installed (installed: "},
        {{}, "bogus;nothing", "QT_QPA_PLATFORM names no installed platform: 'bogus;nothing' "},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so that a variable set for one does not reach the next.
        QProcessEnvironment environment = withoutDisplay();
        if (c.platformVariable)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                               QString::fromLatin1(c.platformVariable));
        const Finished run = runViewer(c.arguments, environment);
        EXPECT_EQ(run.exitCode, 2) << c.problemStart;
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("vendrik: ") + c.problemStart))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith("\nTry 'vendrik --help'.\n")) << run.err.toStdString();
        // Two newlines, one for the problem and one for the pointer to the help: nothing else,
        // such as a message from the toolkit, may be mixed in.
        EXPECT_EQ(run.err.count('\n'), 2) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // Help must work where no window could open, for instance over a remote shell.
    const Finished help = runViewer({"--help"}, withoutDisplay());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--interval <MS>"));
}

TEST(CommandLine, WithoutADisplayTheProgramSaysSoInOneLineAndExitsWith1)
{
    // An empty display stands for none at all; ":97531" names one that is not expected to be
    // running. The last two rows ask for platforms by name, one of them as a list with ";", and
    // must end the same way: the names are valid, only the display is missing.
    const struct {
        const char* display;
        QStringList arguments;
    } cases[] = {
        {"", {}},
        {":97531", {}},
        {":97531", {"-platform", "xcb"}},
        {"", {"--platform", "wayland;xcb"}},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment = withoutDisplay();
        // An empty text leaves DISPLAY unset instead of setting it to nothing.
        if (*c.display)
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        const Finished run = runViewer(c.arguments, environment);
        EXPECT_EQ(run.exitCode, 1) << c.display;
        // The whole of stderr is compared, so the toolkit's own complaints about the display must
        // not appear beside the message.
        EXPECT_EQ(run.err, QString::fromUtf8(kNoDisplayMessage)) << c.display;
    }
}

TEST(CommandLineWindow, OptionsSetTheControlsAndTheTimer)
{
    MainWindow form;
    // Goes through parse() instead of filling StartOptions by hand, so the way from argument to
    // control is tested whole.
    applyStartOptions(form, parse({"--host", "10.1.2.3", "--port", "-7", "--memory", "--interval",
                                   "3000000000", "--reconnect", "--capture", "s.capture"})
                                .options);
    EXPECT_TRUE(form.session().live().status().reconnect);
    EXPECT_EQ(form.session().live().capturePath(), "s.capture");
    EXPECT_EQ(form.hostEdit->text(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(form.portSpin->value(), -7);
    EXPECT_TRUE(form.memoryCheck->isChecked());
    // 3000000000 is above the largest int, 2147483647, so it would come out wrong if any step on
    // the way held it as a signed number.
    EXPECT_EQ(form.session().timer().interval(), 3000000000u);
    // Applying options only sets things up; the timer stays off until something is started.
    EXPECT_FALSE(form.session().timer().enabled());
    // No log was named, so the box keeps its initial text.
    EXPECT_EQ(form.logEdit->text(), QStringLiteral("file..."));

    // A second window shows that options left out change nothing: the values checked are those the
    // window starts with by itself.
    MainWindow untouched;
    applyStartOptions(untouched, parse({}).options);
    EXPECT_EQ(untouched.hostEdit->text(), QStringLiteral("localhost"));
    EXPECT_EQ(untouched.portSpin->value(), 2222);
    EXPECT_FALSE(untouched.memoryCheck->isChecked());
    EXPECT_EQ(untouched.session().timer().interval(), 40u);
}

TEST(CommandLineWindow, ALogCountsAsChosenAndPlaysOnceTheWindowShows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("walk.log"));
    // The stream is a temporary, closed at the end of this statement, so both records are on disk
    // before the window opens the file.
    std::ofstream(path.toStdString()) << "1 0 5 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                                         "2 0 6 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    const StartOptions options = parse({"--interval", "5", path}).options;
    MainWindow form;
    const FailSafe failSafe(form);
    applyStartOptions(form, options);
    // Checked before the window shows: the log is already chosen at this point, but playing waits
    // for runStartActions().
    EXPECT_EQ(form.logEdit->text(), path);
    EXPECT_EQ(form.session().chosenLog(), path);
    form.show();
    runStartActions(form.session(), options);
    EXPECT_TRUE(form.session().timer().enabled());
    // The timer turns itself off after the last record; at 5 ms a tick that comes soon, and the
    // wait allows for a slow machine.
    EXPECT_TRUE(waitUntil([&] { return !form.session().timer().enabled(); })) << "plays to its end";
    // Both records in order show that playing began at the first one and skipped none. The echo
    // holds fewer fields than the log's lines.
    EXPECT_EQ(form.echoBox->lines(),
              (QStringList{"1 0 5 5 0 0 0 0 0 0 0 0 0 0 0", "2 0 6 5 0 0 0 0 0 0 0 0 0 0 0"}));
}

TEST(FileNames, AnyBytesGoThroughAQStringAndBackUnchanged)
{
    // The flag tells whether the bytes are valid UTF-8. The invalid rows each break a different
    // rule: 0xC0 0xAF spells "/" in two bytes where one would do, 0xED 0xA0 0x80 is the surrogate
    // U+D800, and 0xF4 0x90 0x80 0x80 would be U+110000.
    const struct {
        const char* name;
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"ASCII", "walk.log", true},
        {"UTF-8 of two, three and four bytes", "\xc3\xbc \xe2\x82\xac \xf0\x9f\x90\xa2.log", true},
        {"bytes that are not UTF-8", "c\xff\xfe.log", false},
        {"a sequence cut short", "a\xc3", false},
        {"an overlong form", "\xc0\xaf", false},
        {"an encoded surrogate", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = decodeFileName(c.bytes);
        // The rule for every name, valid or not: decoding and encoding again gives the same bytes,
        // or a file picked by name could not be opened.
        EXPECT_EQ(encodeFileName(name), c.bytes);
        // A valid name must also read as ordinary text. For the others the last check shows that
        // the plain conversion really fails on them: it puts a replacement character where "a\xc3"
        // has its cut sequence, and the original byte cannot be had back.
        if (c.utf8)
            EXPECT_EQ(name, QString::fromStdString(c.bytes));
        else
            EXPECT_NE(encodeFileName(QString::fromStdString(c.bytes)), c.bytes)
                << "what UTF-8 decoding would lose";
    }
}

TEST(CommandLineWindow, ALogWhoseNameIsNotUtf8OpensAndShowsItsBytesEscaped)
{
    test::TempDirectory dir; // the working directory
    // The file name holds two bytes that occur nowhere in UTF-8, so a conversion through plain
    // text would look for a different file.
    const std::string path =
        dir.write("c\xff\xfe.log", "1 0 5 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    // As the program reads its arguments, the name as typed: relative to the working directory.
    const StartOptions options =
        parse({"--interval", "3600000", decodeFileName("./c\xff\xfe.log")}).options;
    MainWindow form;
    const FailSafe failSafe(form);
    applyStartOptions(form, options);
    // The name was typed with "./" but is kept as the path the folder gave back, with the two odd
    // bytes intact.
    EXPECT_EQ(encodeFileName(form.session().chosenLog()), path);
    form.show();
    runStartActions(form.session(), options);
    // The lines below go through the playback's index, so the test stops here if the log did not
    // open and prints the reason.
    ASSERT_NE(form.session().playback().playbackFile, nullptr)
        << form.session().playback().openFailure;
    // The "of 1" in the title and status line depends on the finished index; without this wait the
    // text would depend on timing.
    ASSERT_TRUE(form.session().playback().index->waitUntilIndexed(test::kPatience));
    form.title().refresh();
    // The interval of 3600000 ms is an hour, so no tick comes during the test and the position
    // stays at 0. Each byte that is not UTF-8 is shown as an escape of its hex value.
    EXPECT_EQ(form.windowTitle(), "Vendrik — c\\xff\\xfe.log · playing · tick 0 of 1");
    form.statusLine->refresh();
    EXPECT_EQ(form.statusLine->part("playback")->text(),
              "playing c\\xff\\xfe.log · tick 0 of 1 · 3600000 ms/tick");
}

TEST(CommandLineWindow, ListenStartsARunAsTheClickDoes)
{
    // Declared before the window, so it is destroyed after it and the recording's folder outlasts
    // the run.
    test::TempDirectory directory; // "data.txt" goes here
    test::LoopbackServer server;
    // The server answers with a single record, so the run ends by itself and the surface holds
    // exactly one robot.
    server.serve([](int connection) { test::sendAll(connection, test::robotRecord(200, 5, 5)); });
    const StartOptions options =
        parse({"--host", "127.0.0.1", "--port", QString::number(server.port()), "--listen"})
            .options;
    MainWindow form;
    const FailSafe failSafe(form);
    applyStartOptions(form, options);
    form.show();
    runStartActions(form.session(), options); // the run ends when the server closes
    EXPECT_TRUE(waitUntil([&] { return !form.session().live().runActive(); }))
        << "waited for the run to end";
    // Taken only after the run is over, when the server has nothing left to send.
    server.join();
    // The robot at world (5, 5) in red 200: pixel (450, 450) is its centre.
    EXPECT_EQ(form.drawing->canvas().pixel(447, 454), 200u);
    EXPECT_EQ(test::readFile("data.txt"), "\n\n"); // a line after the cut, one after the last split
}
