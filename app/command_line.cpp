#include "command_line.h"

#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "common/unique_fd.h"
#include "interval_timer.h"
#include "open_dialog.h"
#include "playback/log_file.h"
#include "unit1.h"

namespace vendrik {

namespace {

const QString kProgram = QStringLiteral("vendrik");

// The parser names the program after the application object's first argument, or a
// placeholder when there is none; the usage line names it the same way always.
QString helpText(const QCommandLineParser& parser)
{
    QString text = parser.helpText();
    return text.replace(0, text.indexOf(QLatin1Char('\n')),
                        QStringLiteral("Usage: vendrik [options] [LOG]"));
}

QString usageError(const QCommandLineParser& parser, const QString& problem)
{
    return kProgram + QStringLiteral(": ") + problem + QLatin1Char('\n') + helpText(parser);
}

// Whether a Unix stream socket answers at `path`; an abstract socket when it starts with '@'.
bool socketAnswers(const QByteArray& path)
{
    sockaddr_un address{};
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    socklen_t length = sizeof address;
    if (path.startsWith('@')) {
        address.sun_path[0] = '\0';
        length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(path.size()));
    }
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

bool waylandReachable()
{
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return false;
    if (name.startsWith('/'))
        return socketAnswers(name);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && socketAnswers(runtime + '/' + name);
}

bool xReachable()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0)
        return false;
    const QByteArray host = display.left(colon);
    if (!host.isEmpty() && host != "unix")
        return true; // a server over the network: let the toolkit try it
    QByteArray number = display.mid(colon + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot);
    const QByteArray path = "/tmp/.X11-unix/X" + number;
    return socketAnswers('@' + path) || socketAnswers(path);
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Draws robot records from a live TCP feed or a playback log."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Host of the live feed (default localhost)."),
                                  QStringLiteral("HOST"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Port of the live feed, any 32-bit integer (default 2222)."),
        QStringLiteral("N"));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Start listening once the window shows, as \"Start listening\" does."));
    const QCommandLineOption memory(QStringLiteral("memory"),
                                    QStringLiteral("Start with \"Memory on\" checked."));
    const QCommandLineOption interval(
        QStringLiteral("interval"),
        QStringLiteral("Playback timer interval in milliseconds, 0 to 4294967295 (default 40)."),
        QStringLiteral("MS"));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        QStringLiteral("Connect again when the live feed ends or cannot connect, after 0.5, 1, 2, "
                       "4, then every 5 seconds (Ctrl+R turns it on and off)."));
    const QCommandLineOption capture(
        QStringLiteral("capture"),
        QStringLiteral("Capture every byte the live feed receives, with its arrival time, in "
                       "FILE, for \"vendrik-sim --replay FILE\"."),
        QStringLiteral("FILE"));
    const QCommandLineOption play(QStringLiteral("play"),
                                  QStringLiteral("Play this log once the window shows."),
                                  QStringLiteral("LOG"));
    const QCommandLineOption frame(
        QStringLiteral("frame"),
        QStringLiteral("With a log: open it paused at the first tick that reads a record of "
                       "frame N."),
        QStringLiteral("N"));
    const QCommandLineOption loop(
        QStringLiteral("loop"),
        QStringLiteral("At the end of a log, play on from its first tick (L toggles it)."));
    // The toolkit's own choice of platform, taken here so that it is no unknown option.
    QCommandLineOption platform(QStringLiteral("platform"), QString(), QStringLiteral("NAME"));
    platform.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions(
        {help, version, host, port, listen, reconnect, capture, memory, interval, play, frame,
         loop, platform});
    parser.addPositionalArgument(QStringLiteral("LOG"),
                                 QStringLiteral("A playback log to play, as --play LOG."),
                                 QStringLiteral("[LOG]"));

    CommandLine result;
    const auto fail = [&](const QString& problem) {
        result.runWindow = false;
        result.exitCode = 2;
        result.error = usageError(parser, problem);
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        result.runWindow = false;
        result.output = helpText(parser);
        return result;
    }
    if (parser.isSet(version)) {
        result.runWindow = false;
        result.output = kProgram + QStringLiteral(" " VENDRIK_VERSION "\n");
        return result;
    }

    StartOptions& options = result.options;
    if (parser.isSet(host))
        options.host = parser.value(host);
    if (parser.isSet(port)) {
        bool ok = false;
        options.port = parser.value(port).toInt(&ok, 10);
        if (!ok)
            return fail(QStringLiteral("--port takes an integer from -2147483648 to 2147483647, "
                                       "not '%1'")
                            .arg(parser.value(port)));
    }
    if (parser.isSet(interval)) {
        bool ok = false;
        const QString text = parser.value(interval);
        options.interval = text.toUInt(&ok, 10);
        if (!ok || text.startsWith(QLatin1Char('+')))
            return fail(QStringLiteral("--interval takes milliseconds from 0 to 4294967295, "
                                       "not '%1'")
                            .arg(text));
    }
    options.listen = parser.isSet(listen);
    options.reconnect = parser.isSet(reconnect);
    options.memory = parser.isSet(memory);
    if (parser.isSet(capture)) {
        options.capture = parser.value(capture);
        if (options.capture->isEmpty())
            return fail(QStringLiteral("the capture's name is empty"));
    }
    options.loop = parser.isSet(loop);
    if (parser.isSet(frame)) {
        options.frame = parseFrameNumber(parser.value(frame).toStdString());
        if (!options.frame)
            return fail(QStringLiteral("--frame takes a frame number as the log writes it, "
                                       "not '%1'")
                            .arg(parser.value(frame)));
    }

    const QStringList logs = parser.positionalArguments();
    if (logs.size() + (parser.isSet(play) ? 1 : 0) > 1)
        return fail(QStringLiteral("one log at a time"));
    if (parser.isSet(play))
        options.log = parser.value(play);
    else if (!logs.isEmpty())
        options.log = logs.constFirst();
    if (options.log && options.log->isEmpty())
        return fail(QStringLiteral("the log's name is empty"));
    if (options.frame && !options.log)
        return fail(QStringLiteral("--frame needs a log"));
    return result;
}

bool displayReachable(const QStringList& arguments)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        arguments.contains(QStringLiteral("-platform")) ||
        arguments.contains(QStringLiteral("--platform")))
        return true;
    return waylandReachable() || xReachable();
}

void applyStartOptions(TForm1& form, const StartOptions& options)
{
    if (options.host)
        form.EditServer->setText(*options.host);
    if (options.port)
        form.CSviewerPort->setValue(*options.port);
    if (options.memory)
        form.kreslitStopu->setChecked(true);
    if (options.interval)
        form.Timer1->setInterval(*options.interval);
    LiveFeedState& feed = form.feedState();
    feed.reconnect = options.reconnect;
    if (options.capture)
        feed.capturePath = QFile::encodeName(*options.capture).toStdString();
    if (options.loop)
        form.setLooping(true);
    if (options.log) {
        // As the dialog names a confirmed file: absolute, so a later change of folder is harmless.
        const QString name = QDir::cleanPath(QFileInfo(*options.log).absoluteFilePath());
        form.OpenDialog1->setFileName(name);
        form.Edit1->setText(name);
    }
}

void runStartActions(TForm1& form, const StartOptions& options)
{
    if (options.log)
        form.Button3->click();
    if (options.frame)
        form.startAtFrame(*options.frame);
    if (options.listen)
        form.Button1->click();
}

} // namespace vendrik
