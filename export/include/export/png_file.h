// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

namespace vendrik {

class PixelCanvas;

// The whole surface as an image, without copying its pixels: valid while the canvas lives and
// is not drawn on.
QImage surfaceImage(const PixelCanvas& canvas);

// Writes `image` as a PNG, pixel for pixel, under `fileName`: written aside and renamed once
// it is whole on the disk, so that a failure leaves no half picture and an old file of that
// name stays as it was. Empty on success, else why it failed.
QString writePng(const QImage& image, const QString& fileName);

} // namespace vendrik
