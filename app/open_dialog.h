#pragma once

#include <QString>

#include <optional>
#include <string>

class QFileDialog;
class QWidget;

namespace vendrik {

// Runs a file dialog of our kind, the same on every desktop: Qt's own, any name accepted (also
// one that does not exist yet), the working directory left as it is. The name confirmed, or
// none when cancelled.
std::optional<QString> runFileDialog(QFileDialog& dialog);

// The file-open dialog: all files, any name accepted (also one that does not exist yet),
// the working directory left as it is.
class OpenDialog {
public:
    // True when the user confirmed a file name.
    bool execute(QWidget* parent);
    // The name last confirmed, empty if none.
    const QString& fileName() const { return fileName_; }
    // The same as the bytes a file is opened by, in the local 8-bit encoding.
    std::string localFileName() const;
    // As if the user had confirmed `name`.
    void setFileName(const QString& name) { fileName_ = name; }

private:
    QString fileName_;
};

} // namespace vendrik
