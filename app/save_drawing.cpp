#include "save_drawing.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include "open_dialog.h"
#include "robot/pixel_canvas.h"

namespace vendrik {

QString drawingFileName(const QDateTime& when)
{
    return when.toString(QStringLiteral("'vendrik-'yyyyMMdd-HHmmss'.png'"));
}

std::optional<QString> askWhereToSaveDrawing(QWidget* parent, const QString& suggested)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(QDir::currentPath());
    dialog.selectFile(suggested);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    return runFileDialog(dialog);
}

QString saveDrawing(const PixelCanvas& canvas, const QString& fileName)
{
    // A view of the surface's own pixels, no copy.
    const QImage image(reinterpret_cast<const uchar*>(canvas.bits()), canvas.width(),
                       canvas.height(), canvas.bytesPerLine(), QImage::Format_RGB32);
    // Written aside and renamed at the end: a failure leaves no half picture, and an old file of
    // that name stays as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "png");
    if (!writer.write(image))
        return writer.errorString();
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace vendrik
