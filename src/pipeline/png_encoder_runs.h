#pragma once

#include <QtGlobal>

#include <array>
#include <span>
#include <vector>

namespace vuredare::detail {

// What ends a piece that others follow: an empty stored block, which after
// its three header bits (not final, stored) and the zero padding to the byte
// boundary holds LEN 0 and NLEN 0xffff.
inline constexpr unsigned kStoredHeaderBits = 3;
inline constexpr std::array<uchar, 4> kEmptyStoredLengths = {0x00, 0x00, 0xff, 0xff};

// Deflates `input` as raw deflate data whose only matches are runs of the
// byte before them: the stream zlib makes with Z_RLE, in blocks of as many
// symbols, each in the smallest of the three block forms, in half zlib's
// time. A piece that is not the last ends on a byte boundary without a final
// block, so that the next piece can follow it.
void deflateRuns(std::span<const uchar> input, bool last, std::vector<uchar>& out);

} // namespace vuredare::detail
