#include "open_dialog.h"

#include <QFile>
#include <QFileDialog>

namespace vendrik {

bool OpenDialog::execute(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog behaves the same on every desktop, and never changes the working directory.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileName_ = dialog.selectedFiles().constFirst();
    return true;
}

std::string OpenDialog::localFileName() const
{
    // File names are bytes in the local 8-bit encoding, not necessarily UTF-8.
    return QFile::encodeName(fileName_).toStdString();
}

} // namespace vendrik
