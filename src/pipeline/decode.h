#pragma once

#include "pipeline/result.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace vuredare {

// Longest side an image keeps after loading.
inline constexpr int kMaxImageSide = 2048;

// Longest side a source may have; larger images are refused from their header,
// before any pixels are allocated.
inline constexpr int kMaxSourceSide = 16384;

// The size an image of `size` is kept at: scaled by 2048 / L when its longer
// side L exceeds 2048, each side rounded half away from zero and at least 1.
QSize cappedSize(QSize size);

// Decodes encoded bytes (first frame, upright per its orientation tag), capped
// at 2048 on the longer side. 16-bit sources stay at 16 bits per channel
// (RGBA64); others come out as 8-bit RGBA. PNG, JPEG, GIF and TGA are decoded
// with their own libraries or code, other formats with Qt's plugins. Damaged
// or truncated data, a side above kMaxSourceSide and a failed allocation are
// errors with a readable reason, never a partial or empty image. Safe to call
// off the UI thread.
Result<QImage> decodeImage(const QByteArray& bytes);

} // namespace vuredare
