#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace vuredare {

// Longest side an image keeps after loading.
inline constexpr int kMaxImageSide = 2048;

// Longest side a source may have; larger images are refused from their header,
// before any pixels are allocated.
inline constexpr int kMaxSourceSide = 16384;

// The size an image of `size` is kept at: scaled by longestSide / L when its
// longer side L exceeds longestSide, each side rounded half away from zero and
// at least 1.
QSize cappedSize(QSize size, int longestSide = kMaxImageSide);

// A decoded image and the upright size of the source it was decoded from.
struct DecodedImage {
    QImage image;
    QSize sourceSize;
};

// Decodes encoded bytes (first frame, upright per its orientation tag), capped
// at 2048 on the longer side. 16-bit sources stay at 16 bits per channel
// (RGBA64); others come out as 8-bit RGBA. PNG, JPEG, GIF and TGA are decoded
// with their own libraries or code, other formats with Qt's plugins. Damaged
// or truncated data, a side above kMaxSourceSide and a failed allocation are
// errors with a readable reason, never a partial or empty image. Safe to call
// off the UI thread.
Result<QImage> decodeImage(const QByteArray& bytes);

// How a source of opaque grey comes out of decodeSource(): widened to RGBA
// like every other image, or as its one channel (Format_Grayscale8 or
// Format_Grayscale16, as Image::fromGreyPixels takes it), a quarter of the
// bytes and no widening. One channel is given for a grey PNG of 8 or 16 bits
// without transparency and not interlaced (scaled to a cap, it is the red
// channel of the widened image scaled); every other source comes out as
// RGBA either way.
enum class GreySource { Widened, OneChannel };

// The same, capped at `longestSide` instead (kMaxSourceSide keeps every
// accepted source at its own size), and telling the source's size.
Result<DecodedImage> decodeSource(const QByteArray& bytes, int longestSide, GreySource grey = GreySource::Widened);

// What decoding an image will hold, judged from its header alone, for a
// caller that schedules decodes by memory.
struct DecodeEstimate {
    QSize size;             // as the header declares it; invalid when it does not say
    bool deep = false;      // more than 8 bits a channel: decoded to 16 bits
    int keptPixelBytes = 0; // what a pixel of the kept image holds
    // The most memory decodeSource() at `longestSide` and `grey` holds at
    // once for it, besides the encoded bytes: what its decoder keeps at full
    // size (a progressive JPEG's coefficients, an interlaced PNG's pixels, a
    // GIF's indices, a whole image from one of Qt's plugins) plus the kept
    // image. A header that does not tell the size counts as the largest
    // accepted source.
    qint64 peakBytes = 0;
};
DecodeEstimate estimateDecode(const QByteArray& bytes, int longestSide = kMaxImageSide,
                              GreySource grey = GreySource::Widened);

} // namespace vuredare
