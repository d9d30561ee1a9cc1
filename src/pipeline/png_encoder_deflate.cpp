#include "pipeline/png_encoder_deflate.h"

#include "pipeline/png_encoder_runs.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <optional>

namespace vuredare::detail {

namespace {

using Bytes = std::vector<uchar>;

constexpr int kDeflateWindowBits = 15;
constexpr int kDeflateMemLevel = 8;
// Room for the byte-aligning empty block that ends a flushed piece.
constexpr size_t kFlushMarginBytes = 64;

bool deflateWithZlib(int level, int strategy, std::span<const uchar> input, bool last, Bytes& out)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -kDeflateWindowBits, kDeflateMemLevel, strategy) != Z_OK)
        return false;
    out.resize(deflateBound(&stream, uLong(input.size())) + kFlushMarginBytes);
    stream.next_in = const_cast<uchar*>(input.data());
    stream.avail_in = uInt(input.size());
    // A full flush ends the piece on a byte boundary with an empty stored block.
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    bool ok = false;
    for (;;) {
        const size_t written = size_t(stream.total_out);
        stream.next_out = out.data() + written;
        stream.avail_out = uInt(out.size() - written);
        const int status = deflate(&stream, flush);
        ok = last ? status == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out > 0;
        if (ok || status == Z_STREAM_ERROR || (status == Z_BUF_ERROR && stream.avail_out > 0))
            break;
        if (stream.avail_out == 0)
            out.resize(out.size() * 2);
    }
    out.resize(size_t(stream.total_out));
    deflateEnd(&stream);
    return ok;
}

// Where, counted in bits from its start, a complete raw deflate stream's
// final block begins and where the stream ends.
struct FinalBlock {
    size_t headerBit = 0;
    size_t endBit = 0;
};

// Found by inflating the stream block by block, which also proves it sound.
std::optional<FinalBlock> findFinalBlock(std::span<const uchar> stream)
{
    z_stream inflater{};
    if (inflateInit2(&inflater, -kDeflateWindowBits) != Z_OK)
        return std::nullopt;
    Bytes sink(size_t(1) << kDeflateWindowBits);
    inflater.next_in = const_cast<uchar*>(stream.data());
    inflater.avail_in = uInt(stream.size());
    std::optional<FinalBlock> found;
    size_t blockStart = 0;
    for (;;) {
        inflater.next_out = sink.data();
        inflater.avail_out = uInt(sink.size());
        // With Z_BLOCK inflate returns at each block's end, and then says how
        // many bits of the last byte it took are not yet read, and whether the
        // block that ended was the final one.
        const int status = inflate(&inflater, Z_BLOCK);
        if (status != Z_OK)
            break;
        const bool blockEnded = (inflater.data_type & 128) != 0;
        const bool finalBlock = (inflater.data_type & 64) != 0;
        const size_t bitsRead = size_t(inflater.total_in) * 8 - size_t(inflater.data_type & 7);
        if (blockEnded && finalBlock) {
            // Nothing may follow the stream but the padding of its last byte.
            if (inflater.avail_in == 0)
                found = FinalBlock{blockStart, bitsRead};
            break;
        }
        if (blockEnded)
            blockStart = bitsRead;
    }
    inflateEnd(&inflater);
    return found;
}

// Turns a complete deflate stream into a piece that others can follow: its
// final block no longer claims to be final, and an empty stored block brings
// it to a byte boundary.
bool leaveOpen(Bytes& stream)
{
    const std::optional<FinalBlock> finalBlock = findFinalBlock(stream);
    if (!finalBlock)
        return false;
    const size_t end = finalBlock->endBit;
    stream[finalBlock->headerBit / 8] &= uchar(~(1u << (finalBlock->headerBit % 8)));
    if (end % 8 != 0)
        stream[end / 8] &= uchar((1u << (end % 8)) - 1);
    stream.resize((end + kStoredHeaderBits + 7) / 8, 0);
    stream.insert(stream.end(), kEmptyStoredLengths.begin(), kEmptyStoredLengths.end());
    return true;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// libdeflate makes only complete streams, so a piece that is not the last is
// opened up afterwards.
bool deflateWithLibdeflate(int level, std::span<const uchar> input, bool last, Bytes& out)
{
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        return false;
    out.resize(libdeflate_deflate_compress_bound(compressor.get(), input.size()));
    const size_t written = libdeflate_deflate_compress(compressor.get(), input.data(), input.size(), out.data(), out.size());
    if (written == 0)
        return false;
    out.resize(written);
    return last || leaveOpen(out);
}

} // namespace

bool deflatePiece(Deflater deflater, int level, std::span<const uchar> input, bool last, Bytes& out)
{
    switch (deflater) {
    case Deflater::Zlib:
        return deflateWithZlib(level, Z_DEFAULT_STRATEGY, input, last, out);
    case Deflater::ZlibRle:
        return deflateWithZlib(level, Z_RLE, input, last, out);
    case Deflater::Libdeflate:
        return deflateWithLibdeflate(level, input, last, out);
    case Deflater::Runs:
        deflateRuns(input, last, out);
        return true;
    }
    return false;
}

} // namespace vuredare::detail
