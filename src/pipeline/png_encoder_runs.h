#pragma once

#include <QtGlobal>

#include <span>
#include <vector>

namespace vuredare::detail {

// Deflates `input` as raw deflate data whose only matches are runs of the
// byte before them: the stream zlib makes with Z_RLE, in blocks of as many
// symbols, each in the smallest of the three block forms, in half zlib's
// time. A piece that is not the last ends on a byte boundary without a final
// block, so that the next piece can follow it.
void deflateRuns(std::span<const uchar> input, bool last, std::vector<uchar>& out);

} // namespace vuredare::detail
