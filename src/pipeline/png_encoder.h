#pragma once

#include <QByteArray>
#include <QImage>

namespace vuredare {

// Encodes an image as PNG: 8-bit RGBA, or 16-bit RGBA for RGBA64 sources.
// The bytes depend only on the image (never on the machine's core count).
// Empty on failure.
QByteArray encodePng(const QImage& image);

} // namespace vuredare
