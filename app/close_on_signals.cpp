// SPDX-License-Identifier: MIT
#include "close_on_signals.h"

#include <QApplication>

#include "platform/signals.h"

namespace vendrik {

CloseOnSignals::CloseOnSignals()
{
    if (!wakeUp_.valid())
        return; // signals then end the process as they would without us

    notifier_ = std::make_unique<QSocketNotifier>(wakeUp_.readable(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        wakeUp_.drain();
        QApplication::closeAllWindows();
    });
    // The handler stays: a second signal while the first one's close is under way must not end
    // the process before "data.txt" is complete.
    platform::onStopSignals(wakeUp_);
}

CloseOnSignals::~CloseOnSignals()
{
    // The window is closed and the process on its way out: a late signal has nothing left to
    // close, and must not end the process with its own status.
    platform::ignoreStopSignals();
}

} // namespace vendrik
