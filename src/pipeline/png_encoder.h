#pragma once

#include <QByteArray>
#include <QImage>

namespace vuredare {

// Encodes an image as PNG with 8-bit samples, or 16-bit ones for sources with
// more than 8 bits per channel (RGBA64 and the like); stored as RGB when every
// pixel is opaque and as grey when R = G = B as well, so pixels decode exactly.
// The image's text entries (QImage::setText) that fit a tEXt chunk are written
// as such, before the image data (png_text.h); others are left out.
// The bytes depend only on the image (never on the machine's core count).
// Empty on failure.
QByteArray encodePng(const QImage& image);

} // namespace vuredare
