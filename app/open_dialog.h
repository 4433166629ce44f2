// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

class QFileDialog;
class QWidget;

namespace vendrik {

// Opens a file dialog of our kind window-modal (see openWindowModal) and returns at once: Qt's
// own, the same on every desktop, any name accepted (also one that does not exist yet), the
// working directory left as it is. `confirmed` runs with the name the user confirms; nothing
// runs when they cancel.
void openFileDialog(QFileDialog* dialog, std::function<void(const QString& name)> confirmed);

// The file-open dialog for a log: all files, any name accepted (also one that does not exist
// yet), the working directory left as it is. Opens over `parent` and returns at once;
// `confirmed` runs with the name the user confirms.
void chooseLogFile(QWidget* parent, std::function<void(const QString& name)> confirmed);

} // namespace vendrik
