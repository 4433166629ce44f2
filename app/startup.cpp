// SPDX-License-Identifier: MIT
#include "startup.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "error_reporter.h"

namespace vendrik {

int guardedStartup(const std::function<void()>& startUp) noexcept
{
    try {
        startUp();
    } catch (const std::exception& e) {
        if (QCoreApplication::instance())
            ErrorReporter::instance().report(QString::fromUtf8(e.what()));
        else
            std::fprintf(stderr, "%s\n", e.what());
    }
    return 0;
}

} // namespace vendrik
