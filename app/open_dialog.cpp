#include "open_dialog.h"

#include <QFile>
#include <QFileDialog>

namespace vendrik {

std::optional<QString> runFileDialog(QFileDialog& dialog)
{
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // Without a window manager nobody gives the keyboard back to the window the dialog was for.
    if (QWidget* parent = dialog.parentWidget())
        parent->activateWindow();
    if (!confirmed)
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

bool OpenDialog::execute(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const std::optional<QString> name = runFileDialog(dialog);
    if (!name)
        return false;
    fileName_ = *name;
    return true;
}

std::string OpenDialog::localFileName() const
{
    // File names are bytes in the local 8-bit encoding, not necessarily UTF-8.
    return QFile::encodeName(fileName_).toStdString();
}

} // namespace vendrik
