// SPDX-License-Identifier: MIT
#include "export/png_file.h"

#include <QBuffer>
#include <QImageWriter>
#include <QSaveFile>

#include <cerrno>

#include <unistd.h>

#include "platform/error.h"
#include "robot/pixel_canvas.h"

namespace vendrik {

QImage surfaceImage(const PixelCanvas& canvas)
{
    return QImage(reinterpret_cast<const uchar*>(canvas.bits()), canvas.width(), canvas.height(),
                  canvas.bytesPerLine(), QImage::Format_RGB32);
}

QString writePng(const QImage& image, const QString& fileName)
{
    // Encoded first: the PNG writer does not check every write it makes, so it never writes
    // to the file itself.
    QByteArray png;
    QBuffer encoded(&png);
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, "png");
    if (!writer.write(image))
        return writer.errorString();
    // Every write is checked before the rename, and the data's reaching the disk too: the
    // rename would link in whatever they left.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const auto failed = [&file](int error) {
        file.cancelWriting();
        return QString::fromStdString(errorText(error));
    };
    // Straight to the descriptor, so that each failure keeps its own reason.
    const char* data = png.constData();
    for (qsizetype left = png.size(); left > 0;) {
        const ssize_t written = ::write(file.handle(), data, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return failed(written < 0 ? errno : EIO);
        data += written;
        left -= written;
    }
    if (::fsync(file.handle()) != 0)
        return failed(errno);
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace vendrik
