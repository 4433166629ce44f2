#include <QApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

#include "close_on_signals.h"
#include "command_line.h"
#include "startup.h"
#include "unit1.h"

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const vendrik::CommandLine commandLine = vendrik::parseCommandLine(arguments);
    if (!commandLine.runWindow) {
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.error.toLocal8Bit().constData(), stderr);
        return commandLine.exitCode;
    }
    if (!vendrik::displayReachable(arguments)) {
        std::fputs(vendrik::kNoDisplayMessage, stderr);
        return 1;
    }

    // A recording whose pipe loses its reader fails its write and stops; it does not end us.
    std::signal(SIGPIPE, SIG_IGN);

    // Outlives the window, so that a failure can still be shown after the window is gone.
    std::unique_ptr<QApplication> application;
    return vendrik::guardedStartup([&] {
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Vendrik"));
        const vendrik::CloseOnSignals closeOnSignals;
        vendrik::TForm1 form;
        vendrik::applyStartOptions(form, commandLine.options);
        form.show();
        // Keys reach a window that has just started, with or without a window manager.
        form.activateWindow();
        QTimer::singleShot(0, &form, [&] { vendrik::runStartActions(form, commandLine.options); });
        QApplication::exec();
    });
}
