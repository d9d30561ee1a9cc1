#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

// The PNG decoder's fast path: the image data of a plain file gathered and
// inflated in one piece by libdeflate, then unfiltered here, in less than
// half the time of libspng's rows through zlib.
namespace vuredare::detail {

// What a PNG's header declares of its pixels.
struct PngHeader {
    QSize size;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
};

// What decodePngWhole() holds for a file of this header besides its bytes
// and the kept image: the image data gathered (at most the file's size) and
// inflated. 0 when the fast path does not take such a file.
qint64 pngWholeStreamBytes(const PngHeader& header, qint64 fileBytes);

// Decodes a file that libspng has read up to its image data: 8 or 16 bits,
// grey, grey and alpha, RGB or RGBA, not interlaced, without a transparent
// colour. Its rows go to `format` (RGBA8888 or RGBA64, straight alpha, or
// one grey channel for grey), capped to `longestSide`. Nullopt unless every
// chunk's checksum and the zlib stream's check out, the data inflates to
// exactly the rows the header declares, and the file ends with its end
// chunk: libspng decodes every other file and says what is wrong with it.
std::optional<Result<QImage>> decodePngWhole(const QByteArray& bytes, const PngHeader& header, QImage::Format format,
                                             int longestSide);

} // namespace vuredare::detail
