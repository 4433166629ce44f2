#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class QWidget;

namespace vendrik {

class PixelCanvas;

// The name a new picture is offered under: "vendrik-YYYYMMDD-HHMMSS.png".
QString drawingFileName(const QDateTime& when);

// The save dialog, the same kind as the open dialog (see openFileDialog): Qt's own, opening in the
// working directory with `suggested` filled in. The working directory stays as it is. Returns at
// once; `chosen` runs with the name the user confirms.
void askWhereToSaveDrawing(QWidget* parent, const QString& suggested,
                           std::function<void(const QString& name)> chosen);

// Writes the whole surface as a PNG, pixel for pixel. Empty on success, else why it failed.
QString saveDrawing(const PixelCanvas& canvas, const QString& fileName);

} // namespace vendrik
