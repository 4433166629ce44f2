// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "export/exporter.h"

namespace vendrik {

// Exit statuses of the commands that write pictures instead of showing the window.
inline constexpr int kExportFailed = 1;     // the log or the output failed: nothing written
inline constexpr int kExportBadRequest = 2; // a format, a range or a size that cannot be met
// Cut short by SIGINT or SIGTERM: 128 + the signal's number, as a shell reports it (130, 143);
// what was written so far is a whole file.

// `vendrik LOG --export OUT ...`: renders the export with progress on standard error (a bar
// that redraws itself on a terminal, a line every few seconds otherwise). SIGINT and SIGTERM end
// it cleanly after the frame under way. Returns the exit status.
int runExportCommand(const ExportRequest& request);

// `vendrik LOG --frame N --screenshot OUT`. Returns the exit status.
int runScreenshotCommand(const std::string& log, float frame, const std::string& output,
                         const View& view, bool memory);

} // namespace vendrik
