// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include "command_line.h"
#include "main_window.h"
#include "playback/playback.h"
#include "session.h"
#include "support/patience.h"

namespace vendrik::test {

// `form` as the command line starts it with `arguments` (a log among them), shown, with the
// log's index complete. Wrap in ASSERT_NO_FATAL_FAILURE.
inline void startWithLog(MainWindow& form, QStringList arguments)
{
    arguments.prepend(QStringLiteral("vendrik"));
    const CommandLine commandLine = parseCommandLine(arguments);
    ASSERT_TRUE(commandLine.runWindow) << commandLine.error.toStdString();
    applyStartOptions(form, commandLine.options);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    runStartActions(form.session(), commandLine.options);
    ASSERT_NE(form.session().playback().index, nullptr);
    ASSERT_TRUE(form.session().playback().index->waitUntilIndexed(kPatience));
}

} // namespace vendrik::test
