// SPDX-License-Identifier: MIT
#include "error_reporter.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "common/scoped_flag.h"

namespace vendrik {

ErrorReporter& ErrorReporter::instance()
{
    static ErrorReporter reporter;
    return reporter;
}

ErrorReporter::ErrorReporter()
    : presenter_([](const QString& message) {
          QMessageBox::critical(QApplication::activeWindow(),
                                QApplication::applicationDisplayName(), message);
      })
{}

void ErrorReporter::report(const QString& message)
{
    if (showing_) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    const ScopedFlag showing(showing_);
    presenter_(message);
}

} // namespace vendrik
