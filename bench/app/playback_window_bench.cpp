// SPDX-License-Identifier: MIT
// One playback tick through a long log with no frame step, in the real window: reading,
// echo into the text box, drawing and event processing included. Prints records per second
// and the peak resident memory before and after.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "main_window.h"
#include "memo_box.h"
#include "session.h"

namespace {

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Every record in frame 7: no record ends the tick, so one tick reads the whole log.
void writeLog(const QString& path, long records)
{
    std::ofstream log(path.toStdString());
    for (long i = 0; i < records; ++i)
        log << "7 " << i % 5 << ' ' << (i % 90) - 35 << ".25 " << (i % 50) - 30
            << ".5 0.785 20 40 1 2 3 4 5 6 7 8 0 0 0 0 0 0 0 0 0 0\n";
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const long records = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    QApplication application(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("flood.log");
    writeLog(path, records);

    vendrik::MainWindow form;
    form.show();
    vendrik::Session& session = form.session();
    session.chooseLog(path); // as if confirmed in the dialog
    session.play();
    session.timer().setEnabled(false); // the tick is run by hand, once
    QCoreApplication::processEvents();

    const long before = peakResidentKiB();
    QElapsedTimer elapsed;
    elapsed.start();
    session.tick();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    const long after = peakResidentKiB();

    std::printf("playback tick, real window (%s): %ld records in %.3f s = %.0f records/s\n",
                qPrintable(QGuiApplication::platformName()), records, seconds,
                double(records) / seconds);
    std::printf("peak resident memory: %ld KiB before the tick, %ld KiB after (+%ld KiB)\n", before,
                after, after - before);
    std::printf("text box lines kept: %lld\n",
                static_cast<long long>(form.echoBox->lines().size()));
    return 0;
}
