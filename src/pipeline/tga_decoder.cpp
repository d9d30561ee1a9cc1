// TGA of every kind that image editors write: true colour, greyscale and
// colour-mapped, plain or run-length encoded (GIMP's default), from either
// corner. Qt's plugin reads only uncompressed true colour and fills a cut file
// with black. A first pass walks the pixel data, so a file that ends early is
// refused before anything is allocated, and remembers where each row starts:
// rows stored bottom-up are then decoded top row first without holding the
// image at full size.
#include "pipeline/capped_rows.h"
#include "pipeline/decode_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace vuredare::detail {

namespace {

constexpr int kHeaderSize = 18;
constexpr int kBytesPerPixel = 4;

enum ImageType : uchar {
    kColourMapped = 1,
    kTrueColour = 2,
    kGreyscale = 3,
    kRunLength = 8, // added to the three above
};

struct Header {
    int idLength = 0;
    bool hasColourMap = false;
    int type = 0;
    int mapFirst = 0;
    int mapLength = 0;
    int mapEntryBits = 0;
    QSize size;
    int pixelBits = 0;
    int alphaBits = 0;
    bool rightToLeft = false;
    bool topDown = false;

    // Run length is a flag bit on the type: 10 is 2 | 8, so clearing it gives true colour.
    int baseType() const { return type & ~kRunLength; }
    bool runLength() const { return type & kRunLength; }
    // Rounds up to whole bytes, so 15-bit pixels take 2.
    int pixelBytes() const { return (pixelBits + 7) / 8; }
    qsizetype mapBytes() const { return hasColourMap ? qsizetype(mapLength) * ((mapEntryBits + 7) / 8) : 0; }
    // The pixel data follows the header, the ID field and the colour map. A map in a true colour
    // or greyscale file is counted too, or decoding would start inside it.
    qsizetype dataStart() const { return kHeaderSize + idLength + mapBytes(); }
};

// The caller makes sure that both bytes exist. The casts to uchar keep bytes above 127 from
// turning negative.
int littleEndian16(const QByteArray& bytes, qsizetype at)
{
    return uchar(bytes[at]) | uchar(bytes[at + 1]) << 8;
}

bool isColourBits(int bits)
{
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Also settles which types are taken: with the run-length bit cleared, whatever is not 1, 2 or 3
// is refused.
bool pixelBitsFit(const Header& header)
{
    switch (header.baseType()) {
    case kColourMapped:
        return header.pixelBits == 8 || header.pixelBits == 16;
    case kTrueColour:
        return isColourBits(header.pixelBits);
    case kGreyscale:
        return header.pixelBits == 8 || header.pixelBits == 16;
    default:
        return false;
    }
}

std::optional<Header> parseHeader(const QByteArray& bytes)
{
    // Covers the fixed offsets read below, the highest of which is 17.
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    Header header;
    header.idLength = uchar(bytes[0]);
    const int mapType = uchar(bytes[1]);
    header.type = uchar(bytes[2]);
    header.mapFirst = littleEndian16(bytes, 3);
    header.mapLength = littleEndian16(bytes, 5);
    header.mapEntryBits = uchar(bytes[7]);
    header.size = QSize(littleEndian16(bytes, 12), littleEndian16(bytes, 14));
    header.pixelBits = uchar(bytes[16]);
    const int descriptor = uchar(bytes[17]);
    header.alphaBits = descriptor & 0x0F;
    header.rightToLeft = descriptor & 0x10;
    header.topDown = descriptor & 0x20;
    header.hasColourMap = mapType == 1;

    const bool interleaved = descriptor & 0xC0;
    const bool mapped = header.baseType() == kColourMapped;
    if (mapType > 1 || interleaved || header.size.isEmpty() || !pixelBitsFit(header))
        return std::nullopt;
    if (mapped && (!header.hasColourMap || header.mapLength == 0))
        return std::nullopt;
    // Checked even when the pixels do not use the map, because the entry size decides where the
    // pixel data starts.
    if (header.hasColourMap && !isColourBits(header.mapEntryBits))
        return std::nullopt;
    return header;
}

// One pixel of 15, 16, 24 or 32 bits, stored blue first.
void colourToRgba(const uchar* stored, int bits, bool alpha, uchar* rgba)
{
    if (bits <= 16) {
        const int value = stored[0] | stored[1] << 8;
        // Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7
        // = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
        const auto expand = [](int five) { return uchar(five << 3 | five >> 2); };
        rgba[0] = expand(value >> 10 & 31);
        rgba[1] = expand(value >> 5 & 31);
        rgba[2] = expand(value & 31);
        // The top bit counts as alpha only in 16-bit pixels and when the caller asks for alpha;
        // otherwise the pixel is opaque.
        rgba[3] = (alpha && bits == 16) ? ((value & 0x8000) ? 255 : 0) : 255;
        return;
    }
    rgba[0] = stored[2];
    rgba[1] = stored[1];
    rgba[2] = stored[0];
    rgba[3] = (alpha && bits == 32) ? stored[3] : 255;
}

// Where decoding stands in the pixel data; a run-length packet may carry
// over from one row to the next.
struct Position {
    // Counted from the start of the file, not of the pixel data.
    qsizetype offset = 0;
    int repeats = 0;  // pixels left in a repeat packet, its value at offset
    int literals = 0; // pixels left in a literal packet, from offset on
};

// Steps through plain or run-length pixel data. It keeps no place of its own: the caller's
// Position holds it, so one const walker serves both the indexing pass and the decoding of rows in
// another order. The bytes are held by reference and must outlive it.
class PixelWalker {
public:
    PixelWalker(const QByteArray& bytes, const Header& header)
        : bytes_(bytes), runLength_(header.runLength()), pixelBytes_(header.pixelBytes())
    {
    }

    // Moves over `count` pixels, handing each one's bytes to `use`; false
    // when the data ends first.
    template <typename Use>
    bool walk(Position& at, int count, Use&& use) const
    {
        if (!runLength_) {
            const qsizetype length = qsizetype(count) * pixelBytes_;
            // The whole stretch is checked before the first pixel is handed out, so plain data is
            // either walked in full or not at all.
            if (at.offset + length > bytes_.size())
                return false;
            for (int i = 0; i < count; ++i)
                use(pixel(at.offset + qsizetype(i) * pixelBytes_));
            at.offset += length;
            return true;
        }
        // Each turn uses up as much of the current packet as the count allows. With rows 100
        // pixels wide, a repeat packet of 128 fills one row and leaves 28 in the Position for the
        // next. When the data ends in a later packet, `use` has already seen the pixels before it.
        while (count > 0) {
            if (at.repeats == 0 && at.literals == 0 && !startPacket(at))
                return false;
            if (at.repeats > 0) {
                const int taken = std::min(count, at.repeats);
                for (int i = 0; i < taken; ++i)
                    use(pixel(at.offset));
                at.repeats -= taken;
                count -= taken;
                // The offset stays on the repeated value until the packet is used up, so a row
                // that starts in mid-packet still finds it.
                if (at.repeats == 0)
                    at.offset += pixelBytes_;
                continue;
            }
            const int taken = std::min(count, at.literals);
            // A literal packet is checked piece by piece as it is taken, whereas startPacket() has
            // already checked a repeat packet's single value.
            if (at.offset + qsizetype(taken) * pixelBytes_ > bytes_.size())
                return false;
            for (int i = 0; i < taken; ++i)
                use(pixel(at.offset + qsizetype(i) * pixelBytes_));
            at.offset += qsizetype(taken) * pixelBytes_;
            at.literals -= taken;
            count -= taken;
        }
        return true;
    }

private:
    const uchar* pixel(qsizetype offset) const { return reinterpret_cast<const uchar*>(bytes_.constData()) + offset; }

    bool startPacket(Position& at) const
    {
        if (at.offset >= bytes_.size())
            return false;
        const int packet = uchar(bytes_[at.offset]);
        at.offset += 1;
        // The low seven bits hold the count less one and the top bit marks a repeat: 0x83 is one
        // value repeated 4 times, 0x03 is 4 separate pixels.
        const int count = (packet & 0x7F) + 1;
        if (packet & 0x80) {
            if (at.offset + pixelBytes_ > bytes_.size())
                return false;
            at.repeats = count;
        } else {
            at.literals = count;
        }
        return true;
    }

    const QByteArray& bytes_;
    bool runLength_;
    int pixelBytes_;
};

// Decodes in two steps: indexRows() must succeed before decode() runs, since it fills the row
// starts and the palette that decode() reads. The file's bytes are held by reference and must
// outlive the decoder.
class TgaDecoder {
public:
    TgaDecoder(const QByteArray& bytes, const Header& header) : bytes_(bytes), header_(header), walker_(bytes, header) {}

    // Walks all the pixel data once, noting where each stored row begins.
    Status indexRows()
    {
        // Also proves that the whole colour map lies within the file, which readColourMap() relies
        // on.
        if (header_.dataStart() > bytes_.size())
            return Status::failure(damagedReason());
        try {
            rowStarts_.resize(size_t(header_.size.height()));
        } catch (const std::bad_alloc&) {
            return Status::failure(notEnoughMemoryReason(header_.size));
        }
        Position at{header_.dataStart()};
        for (Position& start : rowStarts_) {
            // Saved before the row is walked, with any packet still open from the row before, so
            // that decode() can begin at this row without reading the earlier ones.
            start = at;
            if (!walker_.walk(at, header_.size.width(), [](const uchar*) {}))
                return Status::failure(damagedReason());
        }
        return readColourMap();
    }

    Result<QImage> decode(int longestSide) const
    {
        Result<CappedRows> started = CappedRows::start(header_.size, QImage::Format_RGBA8888, longestSide);
        if (!started.ok())
            return Result<QImage>::failure(started.error());
        CappedRows& rows = started.value();
        const int height = header_.size.height();
        for (int y = 0; y < height; ++y) {
            // The output runs from the top down, so a bottom-up image of 4 rows reads stored row 3
            // for y = 0. The position is a copy, which leaves the index unchanged.
            Position at = rowStarts_[size_t(header_.topDown ? y : height - 1 - y)];
            if (!decodeRow(at, rows.row()))
                return Result<QImage>::failure(damagedReason());
            rows.rowDone();
        }
        return rows.finish();
    }

private:
    Status readColourMap()
    {
        if (!header_.hasColourMap)
            return success();
        const int entryBytes = (header_.mapEntryBits + 7) / 8;
        const auto* entry = reinterpret_cast<const uchar*>(bytes_.constData()) + kHeaderSize + header_.idLength;
        palette_.resize(size_t(header_.mapLength));
        for (auto& colour : palette_) {
            // Entries of 32 bits keep their fourth byte even if the descriptor declares no alpha
            // bits; the top bit of a 16-bit entry counts only if it declares some.
            colourToRgba(entry, header_.mapEntryBits, header_.alphaBits > 0 || header_.mapEntryBits == 32, colour.data());
            entry += entryBytes;
        }
        return success();
    }

    // Decodes one stored row: the walker calls `put` for each pixel, and `put` asks `next` for the
    // place to write. It fails when the data ends early or a pixel's index lies outside the
    // palette.
    bool decodeRow(Position at, uchar* row) const
    {
        const int width = header_.size.width();
        const bool alpha = header_.alphaBits > 0;
        const int bits = header_.pixelBits;
        bool valid = true;
        int x = 0;
        const auto next = [&]() {
            // With rows stored right to left, the first pixel of a row 4 wide goes to column 3.
            uchar* pixel = row + size_t(header_.rightToLeft ? width - 1 - x : x) * kBytesPerPixel;
            ++x;
            return pixel;
        };
        const auto put = [&](const uchar* stored) {
            uchar* pixel = next();
            switch (header_.baseType()) {
            case kTrueColour:
                colourToRgba(stored, bits, alpha, pixel);
                break;
            case kGreyscale:
                pixel[0] = pixel[1] = pixel[2] = stored[0];
                // The second byte of a 16-bit grey pixel is taken as alpha, whatever the
                // descriptor's alpha bits say.
                pixel[3] = bits == 16 ? stored[1] : 255;
                break;
            default: {
                // Stored indices count from mapFirst, while the palette starts at 0: with mapFirst
                // 16, a stored 18 picks entry 2.
                const int index = (bits == 16 ? stored[0] | stored[1] << 8 : stored[0]) - header_.mapFirst;
                if (index < 0 || index >= int(palette_.size())) {
                    // The walk cannot be stopped from here, so the pixel is cleared and the row
                    // runs on; the flag then fails it at the end.
                    valid = false;
                    std::memset(pixel, 0, kBytesPerPixel);
                } else {
                    std::memcpy(pixel, palette_[size_t(index)].data(), kBytesPerPixel);
                }
            }
            }
        };
        // The walk has to come first in this expression, because it is what may clear `valid`.
        return walker_.walk(at, width, put) && valid;
    }

    const QByteArray& bytes_;
    Header header_;
    PixelWalker walker_;
    std::vector<Position> rowStarts_;
    std::vector<std::array<uchar, kBytesPerPixel>> palette_;
};

} // namespace

// Judges by whether the 18 header bytes make sense together; the pixel data is not looked at, so a
// file accepted here can still fail in decodeTga().
bool looksLikeTga(const QByteArray& bytes)
{
    return parseHeader(bytes).has_value();
}

Result<QImage> decodeTga(const QByteArray& bytes, DecodeRun& run)
{
    const std::optional<Header> header = parseHeader(bytes);
    if (!header)
        return Result<QImage>::failure(damagedReason());
    // The size is checked before the row index, whose length is the image height, is allocated.
    if (const Status size = checkSourceSize(header->size); !size.ok())
        return Result<QImage>::failure(size.error());
    // Set before the pixel data is walked, so the caller has the size even when decoding then
    // fails.
    run.sourceSize = header->size;
    TgaDecoder decoder(bytes, *header);
    if (const Status indexed = decoder.indexRows(); !indexed.ok())
        return Result<QImage>::failure(indexed.error());
    return decoder.decode(run.longestSide);
}

} // namespace vuredare::detail
