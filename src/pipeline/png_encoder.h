#pragma once

#include "base/result.h"
#include "pipeline/gpu.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace vuredare {

namespace detail {
struct PngEncodeOptions;
}

// Encodes an image as PNG with 8-bit samples, or 16-bit ones for sources with
// more than 8 bits per channel (RGBA64 and the like); stored as RGB when every
// pixel is opaque and as grey when R = G = B as well, so pixels decode exactly.
// The image's text entries (QImage::setText) that fit a tEXt chunk are written
// as such, before the image data (png_text.h); others are left out.
// The bytes depend only on the image (never on the machine's core count).
// Empty on failure.
QByteArray encodePng(const QImage& image);

// A tEXt chunk, written before the image data when it fits one (png_text.h).
struct PngText {
    QString key;
    QString text;
};
using PngTexts = std::vector<PngText>;

// The image's text entries (QImage::setText).
PngTexts pngTextsOf(const QImage& image);

// How the samples of a file's pixels are stored.
enum class PngColour { Grey, Rgb, Rgba };

class PngStreamInput;

// Encodes an image that comes in bands of rows, top row first, for images too
// large to hold whole: each part of the file goes to `sink` as soon as its
// rows are in, so that neither all the rows nor all the bytes are ever held.
// The bytes are those that encodePng() makes of the whole image when it stores
// it with the same colour, whatever the bands' heights and the number of
// threads. A pixel that the colour cannot hold exactly is refused.
class PngStreamEncoder {
public:
    // Takes the next bytes of the file; fails when they cannot be kept.
    using Sink = std::function<Status(QByteArrayView)>;

    PngStreamEncoder(QSize size, PixelDepth depth, PngColour colour, Sink sink, PngTexts texts = {});
    PngStreamEncoder(QSize size, PixelDepth depth, PngColour colour, Sink sink, const detail::PngEncodeOptions& options);
    ~PngStreamEncoder();
    PngStreamEncoder(PngStreamEncoder&&) noexcept;
    PngStreamEncoder& operator=(PngStreamEncoder&&) noexcept;

    // The next rows: RGBA8888 at 8 bits, RGBA64 at 16, straight alpha, the
    // image's width. One call at a time.
    Status addRows(const QImage& rows);
    // Every row is in and the file is complete.
    bool finished() const;

private:
    std::unique_ptr<PngStreamInput> input_;
};

} // namespace vuredare
