// SPDX-License-Identifier: MIT
#include "save_drawing.h"

#include <QDir>
#include <QFileDialog>

#include "export/png_file.h"
#include "open_dialog.h"
#include "robot/pixel_canvas.h"

namespace vendrik {

// Makes a dated file name for a picture of the drawing, asks where to save it, and writes the
// canvas there as a PNG.
QString drawingFileName(const QDateTime& when)
{
    return when.toString(QStringLiteral("'vendrik-'yyyyMMdd-HHmmss'.png'"));
}

void askWhereToSaveDrawing(QWidget* parent, const QString& suggested,
                           std::function<void(const QString& name)> chosen)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(QDir::currentPath());
    dialog->selectFile(suggested);
    // A name typed without an extension gets ".png".
    dialog->setDefaultSuffix(QStringLiteral("png"));
    // The dialog outlives this call, hence the heap.
    openFileDialog(dialog, std::move(chosen));
}

QString saveDrawing(const PixelCanvas& canvas, const QString& fileName)
{
    return writePng(surfaceImage(canvas), fileName);
}

} // namespace vendrik
