#pragma once

#include <QString>

#include <functional>
#include <string>

class QFileDialog;
class QWidget;

namespace vendrik {

// Opens a file dialog of our kind window-modal (see openWindowModal) and returns at once: Qt's
// own, the same on every desktop, any name accepted (also one that does not exist yet), the
// working directory left as it is. `confirmed` runs with the name the user confirms; nothing
// runs when they cancel.
void openFileDialog(QFileDialog* dialog, std::function<void(const QString& name)> confirmed);

// The file-open dialog: all files, any name accepted (also one that does not exist yet),
// the working directory left as it is.
class OpenDialog {
public:
    // Opens the dialog over `parent` and returns at once; once the user confirms a file name,
    // fileName() gives it and `confirmed` runs.
    void execute(QWidget* parent, std::function<void()> confirmed);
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
