// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "display_probe.h"
#include "drawing_aids.h"
#include "file_names.h"
#include "live_source.h"
#include "main_window.h"
#include "playback/log_file.h"
#include "robot/view.h"
#include "session.h"
#include "surface_view.h"
#include "window_keys.h"

namespace vendrik {

namespace {

// Turns the program's arguments into a CommandLine and carries out the accepted options.
// parseCommandLine() takes the platform choice out of the arguments, has Qt's parser read the
// rest, converts the values and checks the options against one another; the first problem ends it
// with exit code 2. checkPlatform() may then turn a window run into an error exit. Once a window
// exists, applyStartOptions() sets values on it and its session, and runStartActions() sets off
// playing and listening. The parsing helpers share one table of options, indexed by the Option
// enum.
const QString kProgram = QStringLiteral("vendrik");

// The parser names the program after the application object's first argument, or a
// placeholder when there is none; the usage line names it the same way always.
QString helpText(const QCommandLineParser& parser)
{
    QString text = parser.helpText();
    // Only the first line of the parser's text is replaced, whatever its length, so the
    // description and option list stay as Qt laid them out; the key list goes at the end.
    return text.replace(0, text.indexOf(QLatin1Char('\n')),
                        QStringLiteral("Usage: vendrik [options] [LOG]")) +
           QStringLiteral("\nKeys (outside the text boxes for the plain ones):\n") + keysText();
}

// Every usage error reads alike: what is wrong in one line, then where the options are told.
QString usageError(const QString& problem)
{
    return kProgram + QStringLiteral(": ") + problem + QStringLiteral("\nTry 'vendrik --help'.\n");
}

// The parser's own sentences ("Unknown option 'x'.") in the same form as ours.
QString asProblem(QString parserError)
{
    // usageError() puts the sentence after "vendrik: " and ends the line itself, so the full stop
    // and the capital go: "Unknown option 'x'." becomes "unknown option 'x'".
    if (parserError.endsWith(QLatin1Char('.')))
        parserError.chop(1);
    if (!parserError.isEmpty())
        parserError[0] = parserError[0].toLower();
    return parserError;
}

// The one grammar of numbers on the command line: decimal digits after an optional '-', and
// nothing else (no '+', spaces or other bases), from `low` to `high`.
std::optional<qint64> decimalIn(const QString& text, qint64 low, qint64 high)
{
    const QByteArray digits = text.toUtf8();
    qint64 value = 0;
    // std::from_chars skips no spaces, takes no '+' and ignores the locale. It stops at the first
    // character it cannot use, so "12x" parses as 12 but leaves `end` on the 'x' and is refused;
    // an empty text, or a number beyond 64 bits, comes back as an error.
    const auto [end, error] = std::from_chars(digits.cbegin(), digits.cend(), value);
    if (error != std::errc{} || end != digits.cend() || value < low || value > high)
        return std::nullopt;
    return value;
}

// The keys of the platform plugins the toolkit would find, as it looks for them.
QStringList installedPlatforms()
{
    QStringList folders;
    for (const QString& folder : QCoreApplication::libraryPaths())
        folders << folder + QStringLiteral("/platforms");
    if (const QString extra = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !extra.isEmpty())
        folders << extra;
    QStringList keys;
    for (const QString& folder : folders) {
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
            // metaData() reads the JSON embedded in a plugin without loading its code. Each
            // conversion gives an empty value when the key is missing or of another type, so a
            // file that is no plugin adds no keys.
            const QJsonArray fileKeys = QPluginLoader(file.absoluteFilePath())
                                            .metaData()
                                            .value(QStringLiteral("MetaData"))
                                            .toObject()
                                            .value(QStringLiteral("Keys"))
                                            .toArray();
            for (const QJsonValue& key : fileKeys)
                keys << key.toString().toLower();
        }
    }
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

// Takes exactly three numbers, with spaces around each allowed: "1, 10, -5" asks for zoom 1 at
// world point (10, -5), while "1,10" and "1,10,-5," are refused for their count of parts. This is
// looser than decimalIn(): fractions and exponents are fine, written with a decimal point whatever
// the locale.
std::optional<StartView> parseStartView(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return std::nullopt;
    double numbers[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(numbers[i]))
            return std::nullopt;
    }
    if (!(numbers[0] >= View::kMinZoom && numbers[0] <= View::kMaxZoom))
        return std::nullopt;
    return StartView{numbers[0], numbers[1], numbers[2]};
}

// Every option, in the order the help lists them.
enum class Option {
    // The values count up from 0 and serve as indexes into the table that commandLineOptions()
    // builds: Help is 0, Version 1. A new option has to go in at the same place in both, or
    // lookups after it would find their neighbour.
    Help,
    Version,
    Host,
    Port,
    Listen,
    Reconnect,
    Capture,
    Memory,
    Interval,
    View,
    Trails,
    NoRobotList,
    Play,
    Frame,
    Loop,
    RecordData,
    Export,
    FromFrame,
    ToFrame,
    Fps,
    Size,
    Screenshot
};

struct OptionText {
    Option option;
    QStringList names;
    QString description;
    QString valueName; // empty: a switch
};

std::vector<QCommandLineOption> commandLineOptions()
{
    const OptionText texts[] = {
        {Option::Help,
         {QStringLiteral("h"), QStringLiteral("help")},
         QStringLiteral("Show this help and exit."),
         {}},
        {Option::Version,
         {QStringLiteral("v"), QStringLiteral("version")},
         QStringLiteral("Show the version and exit."),
         {}},
        {Option::Host,
         {QStringLiteral("host")},
         QStringLiteral("Host of the live feed (default %1).").arg(QLatin1String(kDefaultHost)),
         QStringLiteral("HOST")},
        {Option::Port,
         {QStringLiteral("port")},
         QStringLiteral("Port of the live feed, any 32-bit integer (default %1).")
             .arg(kDefaultPort),
         QStringLiteral("N")},
        {Option::Listen,
         {QStringLiteral("listen")},
         QStringLiteral("Start listening once the window shows, as \"Start listening\" does."),
         {}},
        {Option::Reconnect,
         {QStringLiteral("reconnect")},
         QStringLiteral("Connect again when the live feed ends or cannot connect, after 0.5, 1, "
                        "2, 4, then every 5 seconds (Ctrl+R turns it on and off)."),
         {}},
        {Option::Capture,
         {QStringLiteral("capture")},
         QStringLiteral("Capture every byte the live feed receives, with its arrival time, in "
                        "FILE, for \"vendrik-sim --replay FILE\"."),
         QStringLiteral("FILE")},
        {Option::Memory,
         {QStringLiteral("memory")},
         QStringLiteral("Start with \"Memory on\" checked."),
         {}},
        {Option::Interval,
         {QStringLiteral("interval")},
         QStringLiteral("Playback timer interval in milliseconds, 0 to 4294967295 (default %1).")
             .arg(kDefaultIntervalMs),
         QStringLiteral("MS")},
        {Option::View,
         {QStringLiteral("view")},
         QStringLiteral("Start zoomed to SCALE (1 is the exact scale) with the world point X, Y "
                        "at the drawing's centre."),
         QStringLiteral("SCALE,X,Y")},
        {Option::Trails,
         {QStringLiteral("trails")},
         QStringLiteral("Draw each robot's recent path: off (the default), 2s or 10s (in a log "
                        "the last 50 or 250 ticks); T cycles them."),
         QStringLiteral("LENGTH")},
        {Option::NoRobotList,
         {QStringLiteral("no-robot-list")},
         QStringLiteral("Start without the robot list beside the drawing (R shows it)."),
         {}},
        {Option::Play,
         {QStringLiteral("play")},
         QStringLiteral("Play this log once the window shows."),
         QStringLiteral("LOG")},
        {Option::Frame,
         {QStringLiteral("frame")},
         QStringLiteral("With a log: open it paused at the first tick that reads a record of "
                        "frame N."),
         QStringLiteral("N")},
        {Option::Loop,
         {QStringLiteral("loop")},
         QStringLiteral("At the end of a log, play on from its first tick (L toggles it)."),
         {}},
        {Option::RecordData,
         {QStringLiteral("record-data")},
         QStringLiteral("When a capture plays, write \"data.txt\" in the working folder as its "
                        "live session did; without it the file is left alone."),
         {}},
        {Option::Export,
         {QStringLiteral("export")},
         QStringLiteral("Render the log's ticks into OUT and exit, without a window: .mp4, "
                        ".webm, .gif, or a folder name ending in / for numbered PNG pictures."),
         QStringLiteral("OUT")},
        {Option::FromFrame,
         {QStringLiteral("from-frame")},
         QStringLiteral("With --export: start at the first tick that reads frame N."),
         QStringLiteral("N")},
        {Option::ToFrame,
         {QStringLiteral("to-frame")},
         QStringLiteral("With --export: end at the first tick that reads frame N."),
         QStringLiteral("N")},
        {Option::Fps,
         {QStringLiteral("fps")},
         QStringLiteral("With --export: frames per second, 1 to 1000 (default 25); one frame a "
                        "tick."),
         QStringLiteral("N")},
        {Option::Size,
         {QStringLiteral("size")},
         QStringLiteral("With --export: scale the drawing to W x H pixels (default %1x%2).")
             .arg(kDrawingWidth)
             .arg(kDrawingHeight),
         QStringLiteral("WxH")},
        {Option::Screenshot,
         {QStringLiteral("screenshot")},
         QStringLiteral("With --frame: write the drawing at that tick as a PNG picture and "
                        "exit, without a window."),
         QStringLiteral("OUT")},
    };
    std::vector<QCommandLineOption> options;
    for (const OptionText& text : texts) {
        // The table's order is the enum's, so an option is found by its number.
        Q_ASSERT(std::size_t(text.option) == options.size());
        options.emplace_back(text.names, text.description, text.valueName);
    }
    return options;
}

// "--export" and "--screenshot" with what goes with them; the problem with them, if any.
std::optional<QString> parsePictureCommand(
    const QCommandLineParser& parser,
    const std::function<const QCommandLineOption&(Option)>& optionOf, CommandLine& result)
{
    // Refers into `result`, so parseCommandLine() must have filled in the log, frame, view, memory
    // and listen options before calling; they are read here, not parsed again.
    const StartOptions& options = result.options;
    const QCommandLineOption& exportTo = optionOf(Option::Export);
    const QCommandLineOption& screenshot = optionOf(Option::Screenshot);
    const QCommandLineOption& fromFrame = optionOf(Option::FromFrame);
    const QCommandLineOption& toFrame = optionOf(Option::ToFrame);
    const QCommandLineOption& fps = optionOf(Option::Fps);
    const QCommandLineOption& size = optionOf(Option::Size);
    // Checked before the return for a plain window run, so "--fps 30" without --export is told as
    // an error instead of being dropped silently. The message takes the option's first name, as in
    // "--fps goes with --export".
    for (const QCommandLineOption& option : {fromFrame, toFrame, fps, size})
        if (parser.isSet(option) && !parser.isSet(exportTo))
            return QStringLiteral("--%1 goes with --export").arg(option.names().constFirst());
    if (parser.isSet(exportTo) && parser.isSet(screenshot))
        return QStringLiteral("--export and --screenshot: one at a time");
    if (!parser.isSet(exportTo) && !parser.isSet(screenshot))
        return std::nullopt;
    const QString named =
        parser.isSet(exportTo) ? QStringLiteral("--export") : QStringLiteral("--screenshot");
    if (!options.log)
        return named + QStringLiteral(" needs a log");
    if (options.listen)
        return named + QStringLiteral(" draws a log, not the live feed: leave out --listen");
    // Centred on the drawing's fixed size, since there is no window canvas to measure here as
    // applyStartOptions() does. Without --view the default View is drawn.
    const auto drawingView = [&] {
        return options.view ? centredOn(options.view->zoom, options.view->x, options.view->y,
                                        kDrawingWidth / 2.0, kDrawingHeight / 2.0)
                            : View{};
    };
    ExportRequest request;
    request.log = encodeFileName(*options.log);
    request.memory = options.memory;
    request.view = drawingView();
    if (parser.isSet(screenshot)) {
        if (!options.frame)
            return QStringLiteral("--screenshot needs --frame");
        result.screenshot = encodeFileName(parser.value(screenshot));
        if (result.screenshot->empty())
            return QStringLiteral("the screenshot's name is empty");
        // A screenshot travels as an export request that starts at the --frame tick; its file name
        // is kept in result.screenshot, and request.output is left at its default.
        request.fromFrame = options.frame;
        result.exportRequest = std::move(request);
        return std::nullopt;
    }
    if (options.frame)
        return QStringLiteral("--frame goes with --screenshot; --export takes --from-frame");
    request.output = encodeFileName(parser.value(exportTo));
    // The format comes from the output's name, so a wrong ending is told now, not when rendering
    // starts. Both texts go into one arg() call, which fills the places in a single pass: a '%1'
    // within the user's file name stays as typed.
    if (!exportFormatOf(request.output))
        return QStringLiteral("--export writes %1, not '%2'")
            .arg(QString::fromUtf8(kExportFormatsText.data(), qsizetype(kExportFormatsText.size())),
                 parser.value(exportTo));
    // Pairs each option with the address of the request field it fills, so one body parses both
    // ends. They are independent: with only --to-frame, fromFrame keeps its default.
    for (const auto& [option, frame] :
         {std::pair{fromFrame, &request.fromFrame}, std::pair{toFrame, &request.toFrame}}) {
        if (!parser.isSet(option))
            continue;
        *frame = parseFrameNumber(parser.value(option).toStdString());
        if (!*frame)
            return QStringLiteral("--%1 takes a frame number as the log writes it, not '%2'")
                .arg(option.names().constFirst(), parser.value(option));
    }
    if (parser.isSet(fps)) {
        const auto value = decimalIn(parser.value(fps), 1, 1000);
        if (!value)
            return QStringLiteral("--fps takes a whole number from 1 to 1000, not '%1'")
                .arg(parser.value(fps));
        request.fps = int(*value);
    }
    if (parser.isSet(size)) {
        // "640x480" splits into "640" and "480". "640" gives one part and "640x480x2" three, both
        // refused before the sides are indexed; "640x" gives an empty second part, which
        // decimalIn() refuses. An upper-case 'X' does not split.
        const QStringList sides = parser.value(size).split(QLatin1Char('x'));
        const auto width = sides.size() == 2 ? decimalIn(sides[0], 2, 8192) : std::nullopt;
        const auto height = sides.size() == 2 ? decimalIn(sides[1], 2, 8192) : std::nullopt;
        if (!width || !height)
            return QStringLiteral("--size takes WxH, each from 2 to 8192 pixels, not '%1'")
                .arg(parser.value(size));
        request.width = int(*width);
        request.height = int(*height);
    }
    result.exportRequest = std::move(request);
    return std::nullopt;
}

// Whether two names reach one file: the same inode when it exists, else the same name in the
// same folder once the folders' links and dots are resolved (a file that is still to be made).
bool namesOneFile(const QString& first, const QString& second)
{
    const std::filesystem::path a(encodeFileName(first));
    const std::filesystem::path b(encodeFileName(second));
    std::error_code error;
    // Catches names that differ as text but reach one existing file, such as a hard link or a
    // symbolic link. When the files are missing it reports through `error` and returns false, and
    // the comparison of names below decides.
    if (std::filesystem::equivalent(a, b, error))
        return true;
    // Absolute first: a relative name of which nothing exists would stay relative.
    const auto canonical = [](const std::filesystem::path& name) {
        std::error_code failed;
        std::filesystem::path path = std::filesystem::absolute(name, failed);
        if (!failed)
            path = std::filesystem::weakly_canonical(path, failed);
        return failed ? std::filesystem::path() : path;
    };
    const std::filesystem::path canonicalA = canonical(a);
    // Without the check for empty, two names that both failed to resolve would compare equal. In
    // the folder /work, "data.txt" and "./data.txt" both become "/work/data.txt" and match even
    // before the file exists.
    return !canonicalA.empty() && canonicalA == canonical(b);
}

} // namespace

// Works in stages and returns at the first problem, so the order of the checks decides which of
// several mistakes is told. Unknown options and missing values come first, then --help and
// --version, then single values, then rules between options. So "--help --port abc" prints the
// help, while "--help --nosuch" is an error. A value option that was not given leaves its
// std::optional empty, which lets applyStartOptions() keep the session's own value.
CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Draws robot records from a live TCP feed or a playback log."));
    const std::vector<QCommandLineOption> table = commandLineOptions();
    const auto option = [&](Option which) -> const QCommandLineOption& {
        return table[std::size_t(which)];
    };
    const auto isSet = [&](Option which) { return parser.isSet(option(which)); };
    const auto textOf = [&](Option which) { return parser.value(option(which)); };
    parser.addOptions({table.begin(), table.end()});
    parser.addPositionalArgument(QStringLiteral("LOG"),
                                 QStringLiteral("A playback log to play, as --play LOG."),
                                 QStringLiteral("[LOG]"));

    CommandLine result;
    // Returns a copy of `result` marked as an exit. Options parsed before the failure stay in it,
    // so runWindow and exitCode tell the outcome, not `options`.
    const auto fail = [&](const QString& problem) {
        result.runWindow = false;
        result.exitCode = 2;
        result.error = usageError(problem);
        return result;
    };
    // The toolkit's own choice of platform, in the toolkit's form: the next argument is the
    // name, whatever it looks like.
    QStringList ours;
    // Index 0 is the program name, kept whatever it is because parse() expects it and skips it.
    // From {"vendrik", "-platform", "xcb", "--loop"} the parser gets {"vendrik", "--loop"} and the
    // platform becomes "xcb"; left in, the option would be refused as unknown.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i == 0 ||
            (argument != QStringLiteral("-platform") && argument != QStringLiteral("--platform"))) {
            ours << argument;
        } else if (++i < arguments.size()) {
            result.platform = arguments[i];
        } else {
            return fail(QStringLiteral("missing value after '%1'").arg(argument));
        }
    }
    // parse() only reports, where process() would print and end the process itself; the exit stays
    // with the caller.
    if (!parser.parse(ours))
        return fail(asProblem(parser.errorText()));
    if (isSet(Option::Help)) {
        result.runWindow = false;
        result.output = helpText(parser);
        return result;
    }
    if (isSet(Option::Version)) {
        result.runWindow = false;
        result.output = kProgram + QStringLiteral(" " VENDRIK_VERSION "\n");
        return result;
    }

    StartOptions& options = result.options;
    if (isSet(Option::Host))
        options.host = textOf(Option::Host);
    if (isSet(Option::Port)) {
        const auto value = decimalIn(textOf(Option::Port), std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
        if (!value)
            return fail(QStringLiteral("--port takes an integer from -2147483648 to 2147483647, "
                                       "not '%1'")
                            .arg(textOf(Option::Port)));
        options.port = std::int32_t(*value);
    }
    if (isSet(Option::Interval)) {
        const auto value =
            decimalIn(textOf(Option::Interval), 0, std::numeric_limits<std::uint32_t>::max());
        if (!value)
            return fail(QStringLiteral("--interval takes milliseconds from 0 to 4294967295, "
                                       "not '%1'")
                            .arg(textOf(Option::Interval)));
        options.interval = std::uint32_t(*value);
    }
    if (isSet(Option::View)) {
        options.view = parseStartView(textOf(Option::View));
        // The user's text goes in last: chained arg() calls scan the whole string again, so a '%1'
        // typed there could otherwise be filled in by a later value.
        if (!options.view)
            return fail(QStringLiteral("--view takes SCALE,X,Y: a scale from %1 to %2 and a "
                                       "finite world point, not '%3'")
                            .arg(View::kMinZoom)
                            .arg(View::kMaxZoom)
                            .arg(textOf(Option::View)));
    }
    if (isSet(Option::Trails)) {
        const QString length = textOf(Option::Trails);
        if (length == QStringLiteral("off"))
            options.trails = TrailLength::Off;
        else if (length == QStringLiteral("2s"))
            options.trails = TrailLength::Short;
        else if (length == QStringLiteral("10s"))
            options.trails = TrailLength::Long;
        else
            return fail(QStringLiteral("--trails takes off, 2s or 10s, not '%1'").arg(length));
    }
    options.robotList = !isSet(Option::NoRobotList);
    options.listen = isSet(Option::Listen);
    options.reconnect = isSet(Option::Reconnect);
    options.memory = isSet(Option::Memory);
    if (isSet(Option::Capture)) {
        options.capture = textOf(Option::Capture);
        if (options.capture->isEmpty())
            return fail(QStringLiteral("the capture's name is empty"));
    }
    options.loop = isSet(Option::Loop);
    options.recordData = isSet(Option::RecordData);
    if (isSet(Option::Frame)) {
        options.frame = parseFrameNumber(textOf(Option::Frame).toStdString());
        if (!options.frame)
            return fail(QStringLiteral("--frame takes a frame number as the log writes it, "
                                       "not '%1'")
                            .arg(textOf(Option::Frame)));
    }

    const QStringList logs = parser.positionalArguments();
    // "--play a.log b.log" counts two and is refused. A repeated --play counts once, and value()
    // then gives the last one.
    if (logs.size() + (isSet(Option::Play) ? 1 : 0) > 1)
        return fail(QStringLiteral("one log at a time"));
    if (isSet(Option::Play))
        options.log = textOf(Option::Play);
    else if (!logs.isEmpty())
        options.log = logs.constFirst();
    if (options.log && options.log->isEmpty())
        return fail(QStringLiteral("the log's name is empty"));
    if (options.frame && !options.log)
        return fail(QStringLiteral("--frame needs a log"));
    if (const std::optional<QString> problem = parsePictureCommand(parser, option, result))
        return fail(*problem);
    // Told before anything is opened: the capture would interleave with what the other file gets.
    if (options.capture && namesOneFile(*options.capture, QString::fromLatin1(kRecordingName)))
        return fail(QStringLiteral("--capture names \"%1\", where the live feed records; choose "
                                   "another file")
                        .arg(QString::fromLatin1(kRecordingName)));
    if (options.capture && options.log && namesOneFile(*options.capture, *options.log))
        return fail(QStringLiteral("--capture names the log to be played; choose another file"));
    return result;
}

void checkPlatform(CommandLine& commandLine)
{
    // Help, version and usage errors already have their exit code and text; a display problem must
    // not replace them.
    if (!commandLine.runWindow)
        return;
    const auto stop = [&](int exitCode, const QString& error) {
        commandLine.runWindow = false;
        commandLine.exitCode = exitCode;
        commandLine.error = error;
    };
    // As the toolkit reads it: "-platform" before QT_QPA_PLATFORM, a list of fallbacks split by
    // ';', each a name with ':'-separated settings after it.
    const QString chosen = commandLine.platform.value_or(qEnvironmentVariable("QT_QPA_PLATFORM"));
    // "xcb:a=b;offscreen" gives "xcb" and "offscreen": the settings are cut off and the case
    // dropped, to match what installedPlatforms() lists. An unset or empty variable gives no
    // names, which counts as no choice.
    QStringList names;
    for (const QString& entry : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        names << entry.section(QLatin1Char(':'), 0, 0).toLower();
    if (!names.isEmpty()) {
        const QStringList installed = installedPlatforms();
        // One installed name is enough, as the others are only fallbacks: with "foo;xcb" and xcb
        // installed, "xcb" stays and the checks go on with it alone. The error comes only when
        // none is left, and lists what could be named.
        names.removeIf([&](const QString& name) { return !installed.contains(name); });
        if (names.isEmpty()) {
            const QString named =
                commandLine.platform
                    ? QStringLiteral("no platform '%1' is installed")
                    : QStringLiteral("QT_QPA_PLATFORM names no installed platform: '%1'");
            return stop(
                2, usageError(named.arg(chosen) + QStringLiteral(" (installed: %1)")
                                                      .arg(installed.join(QStringLiteral(", ")))));
        }
    }

    // Without a choice the toolkit takes a Wayland compositor or an X server; a platform that is
    // neither needs no display server to start.
    const bool anyServer = names.isEmpty();
    const auto needsServer = [](const QString& name) {
        return name == QStringLiteral("xcb") || name.startsWith(QStringLiteral("wayland"));
    };
    // std::all_of is true for an empty list, so without a choice the probes below run. A list such
    // as "xcb;offscreen" with both installed ends here and keeps the window: offscreen can start
    // even if no server answers.
    if (!std::all_of(names.cbegin(), names.cend(), needsServer))
        return;
    const auto wants = [&](const QString& prefix) {
        return anyServer || std::any_of(names.cbegin(), names.cend(), [&](const QString& name) {
                   return name.startsWith(prefix);
               });
    };
    // One reachable server is enough, so X is asked only when Wayland is not wanted or not there.
    // The left side keeps a plain "xcb" choice from probing Wayland at all.
    if (wants(QStringLiteral("wayland")) && waylandReachable())
        return;
    const XAnswer x = wants(QStringLiteral("xcb")) ? askXServer() : XAnswer{};
    if (x.accepted)
        return;
    // An empty refusal leaves nothing to quote, so the general message stands; with a refusal text
    // a server did answer, and the user is told its words.
    if (x.refusal.isEmpty())
        return stop(1, QString::fromUtf8(kNoDisplayMessage));
    stop(1, kProgram + QStringLiteral(": the X server (DISPLAY) refuses the connection: %1; "
                                      "start the viewer as a user that server lets in, or choose "
                                      "a platform with QT_QPA_PLATFORM (for example "
                                      "QT_QPA_PLATFORM=offscreen)\n")
                           .arg(x.refusal));
}

void applyStartOptions(MainWindow& window, const StartOptions& options)
{
    Session& session = window.session();
    // Values not given are skipped, so the session keeps what it has. reconnect and recordData
    // further down are set either way, because `options` holds a definite value for them.
    if (options.host)
        session.setHost(*options.host);
    if (options.port)
        session.setPort(*options.port);
    if (options.memory)
        session.setMemory(true);
    if (options.interval)
        session.setInterval(*options.interval);
    LiveSource& feed = session.live();
    feed.setReconnect(options.reconnect);
    if (options.capture)
        feed.setCapturePath(encodeFileName(*options.capture));
    if (options.view) {
        SurfaceView& drawing = *window.drawing;
        const PixelCanvas& canvas = drawing.canvas();
        // Uses the canvas's actual size, so the point asked for lands in its centre: on a canvas
        // 800 wide, its x goes to pixel 400.
        drawing.setView(centredOn(options.view->zoom, options.view->x, options.view->y,
                                  canvas.width() / 2.0, canvas.height() / 2.0));
    }
    if (options.trails)
        window.aids().setTrails(*options.trails);
    window.setRobotListShown(options.robotList);
    if (options.loop)
        session.setLooping(true);
    session.setRecordData(options.recordData);
    if (options.log) {
        // As the dialog names a confirmed file: absolute, so a later change of folder is harmless.
        // Made so from the bytes: QFileInfo would turn those that are not UTF-8 into U+FFFD.
        const std::filesystem::path given = encodeFileName(*options.log);
        std::error_code failed;
        const std::filesystem::path absolute = std::filesystem::absolute(given, failed);
        // When the absolute name cannot be formed, the name is used as given. lexically_normal()
        // works on the text alone: from /work, "logs/../a.log" becomes "/work/a.log" with no link
        // resolved. native() hands the raw bytes to decodeFileName().
        session.chooseLog(decodeFileName((failed ? given : absolute).lexically_normal().native()));
    }
}

void runStartActions(Session& session, const StartOptions& options)
{
    // play() comes first so that startAtFrame() has a log to act on. parseCommandLine() refuses
    // --frame without a log, so options from there do not reach the second call without the first.
    // Listening depends on neither and comes last.
    if (options.log)
        session.play();
    if (options.frame)
        session.startAtFrame(*options.frame);
    if (options.listen)
        session.listen();
}

} // namespace vendrik
