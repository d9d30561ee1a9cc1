#pragma once

#include "pipeline/png_encoder_internal.h"

#include <QtGlobal>

#include <span>
#include <vector>

// Deflating the rows of an image piece by piece, so that the pieces can be
// made on several threads and joined, in order, into the one zlib stream of a
// PNG file.
namespace vuredare::detail {

// Deflates `input` as raw deflate data into `out`. A piece that is not the
// last ends on a byte boundary without a final block, so that the next piece
// can follow it; the last piece ends the stream. `level` is the library's
// compression level; the run-length way has none. False when a library fails
// or memory runs out.
bool deflatePiece(Deflater deflater, int level, std::span<const uchar> input, bool last, std::vector<uchar>& out);

} // namespace vuredare::detail
