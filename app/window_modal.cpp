// SPDX-License-Identifier: MIT
#include "window_modal.h"

#include <QDialog>

namespace vendrik {

void openWindowModal(QDialog* dialog, std::function<void(int result)> finished)
{
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(
        dialog, &QDialog::finished, dialog,
        [dialog, finished = std::move(finished)](int result) {
            // Without a window manager nobody gives the keyboard back to the window
            // the dialog was for.
            if (QWidget* parent = dialog->parentWidget())
                parent->activateWindow();
            dialog->deleteLater();
            finished(result);
        },
        // A dialog told to close twice tells its result twice.
        Qt::SingleShotConnection);
    dialog->open();
}

} // namespace vendrik
