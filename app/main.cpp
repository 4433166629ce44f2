// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cstdio>
#include <memory>

#include "close_on_signals.h"
#include "command_line.h"
#include "error_reporter.h"
#include "export/export_command.h"
#include "file_names.h"
#include "main_window.h"
#include "platform/signals.h"
#include "session.h"
#include "startup.h"

namespace {

// The menu entry's icon, built into the program so that the window shows it installed or not,
// in the sizes that window managers and task bars ask for.
QIcon ourIcon()
{
    QSvgRenderer svg(QStringLiteral(":/vendrik.svg"));
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << vendrik::decodeFileName(argv[i]); // a log's name may be any bytes
    vendrik::CommandLine commandLine = vendrik::parseCommandLine(arguments);
    // Pictures of a log need no window, so no display and no toolkit platform either.
    if (commandLine.runWindow && commandLine.screenshot) {
        const vendrik::ExportRequest& request = *commandLine.exportRequest;
        return vendrik::runScreenshotCommand(request.log, *request.fromFrame,
                                             *commandLine.screenshot, request.view, request.memory);
    }
    if (commandLine.runWindow && commandLine.exportRequest)
        return vendrik::runExportCommand(*commandLine.exportRequest);
    vendrik::checkPlatform(commandLine);
    if (!commandLine.runWindow) {
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.error.toLocal8Bit().constData(), stderr);
        return commandLine.exitCode;
    }

    // A recording whose pipe loses its reader fails its write and stops; it does not end us.
    vendrik::platform::ignoreBrokenPipes();

    // Outlive the window, so that a failure can still be shown after the window is gone.
    std::unique_ptr<QApplication> application;
    vendrik::ErrorReporter startupErrors;
    return vendrik::guardedStartup(startupErrors, [&] {
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Vendrik"));
        QApplication::setWindowIcon(ourIcon());
        QGuiApplication::setDesktopFileName(QStringLiteral(VENDRIK_APP_ID));
        const vendrik::CloseOnSignals closeOnSignals;
        vendrik::MainWindow window;
        vendrik::applyStartOptions(window, commandLine.options);
        window.fitIntoScreen();
        window.show();
        // Keys reach a window that has just started, with or without a window manager.
        window.activateWindow();
        vendrik::afterFirstPaint(
            window, [&] { vendrik::runStartActions(window.session(), commandLine.options); });
        QApplication::exec();
    });
}
