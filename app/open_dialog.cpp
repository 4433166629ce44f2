// SPDX-License-Identifier: MIT
#include "open_dialog.h"

#include <QFileDialog>

#include "window_modal.h"

namespace vendrik {

// Gives a file dialog its shared options and opens it without blocking, handing the name the user
// picks to a callback; chooseLogFile() builds the dialog for opening a log and passes it through
// here.
void openFileDialog(QFileDialog* dialog, std::function<void(const QString& name)> confirmed)
{
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ReadOnly, false);
    openWindowModal(dialog, [dialog, confirmed = std::move(confirmed)](int result) {
        // constFirst() needs a list that isn't empty, hence the second check.
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            confirmed(dialog->selectedFiles().constFirst());
    });
}

void chooseLogFile(QWidget* parent, std::function<void(const QString& name)> confirmed)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    openFileDialog(dialog, std::move(confirmed));
}

} // namespace vendrik
