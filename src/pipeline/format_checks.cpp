// Qt's BMP and XBM handlers fill whatever a short file lacks with black, so the
// data's length is checked against the header before they are used.
#include "pipeline/decode.h"
#include "pipeline/decode_internal.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace vuredare::detail {

namespace {

constexpr qsizetype kBmpFileHeader = 14;
// An info header of this size has 16-bit sides and no compression field; one of any other size is
// read by the 40-byte layout.
constexpr int kOs2InfoHeader = 12;
constexpr int kRle8 = 1;
constexpr int kRle4 = 2;
constexpr int kBitfields = 3;
constexpr int kAlphaBitfields = 6;

// Builds the value from its highest byte down, so the bytes 36 01 give 0x0136 = 310. The caller
// must have checked that the bytes exist, and size is at most 4.
quint32 littleEndian(const QByteArray& bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | uchar(bytes[at + i]);
    return value;
}

struct BmpLayout {
    qint64 dataOffset = 0;
    qint64 width = 0;
    qint64 height = 0;
    int bitsPerPixel = 0;
    int compression = 0;
};

// Walks a run-length stream to its end-of-bitmap marker (or its last row).
bool rleComplete(const QByteArray& bytes, const BmpLayout& layout)
{
    qint64 at = layout.dataOffset;
    qint64 rowsEnded = 0;
    while (at + 1 < bytes.size()) {
        const int count = uchar(bytes[at]);
        const int code = uchar(bytes[at + 1]);
        at += 2;
        // A run is a count and one value byte, both already passed.
        if (count > 0)
            continue;
        if (code == 0) {
            ++rowsEnded;
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            if (at + 2 > bytes.size())
                return false;
            // A delta's second byte is the number of rows it moves down, and those count as ended.
            rowsEnded += uchar(bytes[at + 1]);
            at += 2;
        } else {
            // Literal pixels follow, one byte each in RLE8 and two to a byte in RLE4, padded to an
            // even length: 5 pixels take 5 + 1 bytes in RLE8 and 3 + 1 in RLE4.
            const qint64 literal = layout.compression == kRle8 ? code : (code + 1) / 2;
            at += literal + (literal & 1);
            if (at > bytes.size())
                return false;
        }
    }
    // Data that runs out without the marker still passes if it ended at least as many rows as the
    // header declares.
    return rowsEnded >= layout.height;
}

} // namespace

Status checkBmpLength(const QByteArray& bytes)
{
    // These 18 bytes cover the data offset at 10 and the info header's size at 14, both read
    // before the next length check.
    if (bytes.size() < kBmpFileHeader + 4)
        return Status::failure(damagedReason());
    BmpLayout layout;
    layout.dataOffset = littleEndian(bytes, 10, 4);
    const quint32 infoSize = littleEndian(bytes, kBmpFileHeader, 4);
    const qsizetype headerEnd = kBmpFileHeader + (infoSize == kOs2InfoHeader ? kOs2InfoHeader : 40);
    if (bytes.size() < headerEnd)
        return Status::failure(damagedReason());
    if (infoSize == kOs2InfoHeader) {
        layout.width = littleEndian(bytes, 18, 2);
        layout.height = littleEndian(bytes, 20, 2);
        layout.bitsPerPixel = int(littleEndian(bytes, 24, 2));
    } else {
        layout.width = qint32(littleEndian(bytes, 18, 4));
        // A negative height marks rows stored top down, and only its magnitude matters for the
        // length.
        layout.height = std::llabs(qint32(littleEndian(bytes, 22, 4)));
        layout.bitsPerPixel = int(littleEndian(bytes, 28, 2));
        layout.compression = int(littleEndian(bytes, 30, 4));
    }
    if (layout.width > kMaxSourceSide || layout.height > kMaxSourceSide) {
        // The magnitude of the lowest 32-bit height is 2147483648, one more than a QSize side can
        // hold.
        const auto side = [](qint64 value) { return int(std::min<qint64>(value, INT32_MAX)); };
        return Status::failure(tooLargeReason(QSize(side(layout.width), side(layout.height))));
    }
    // The length of run-length data does not follow from the sides, so the stream itself is
    // walked.
    if (layout.compression == kRle8 || layout.compression == kRle4) {
        return rleComplete(bytes, layout) ? success() : Status::failure(damagedReason());
    }
    const bool uncompressed = layout.compression == 0 || layout.compression == kBitfields
                           || layout.compression == kAlphaBitfields;
    if (!uncompressed || layout.width <= 0)
        return success(); // Qt's handler refuses or checks these itself
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32
    // = 4 words, or 16 bytes.
    const qint64 rowBytes = (layout.width * layout.bitsPerPixel + 31) / 32 * 4;
    if (layout.dataOffset + rowBytes * layout.height > bytes.size())
        return Status::failure(damagedReason());
    return success();
}

// Compares the number of "0x" values after the opening brace with what the declared sides need.
// Without size lines the need is 0, so the brace alone is enough.
Status checkXbmLength(const QByteArray& bytes)
{
    static const QRegularExpression sideExpression(QStringLiteral("#define\\s+\\S*_(width|height)\\s+(\\d+)"));
    qint64 width = 0;
    qint64 height = 0;
    const QString text = QString::fromLatin1(bytes);
    for (const QRegularExpressionMatch& match : sideExpression.globalMatch(text)) {
        const qint64 side = match.captured(2).toLongLong();
        (match.captured(1) == QLatin1String("width") ? width : height) = side;
    }
    const qsizetype body = text.indexOf(QLatin1Char('{'));
    if (body < 0)
        return Status::failure(damagedReason());
    // X10 bitmaps hold 16 pixels in each value, X11 bitmaps 8.
    const int bitsPerValue = text.left(body).contains(QLatin1String("short")) ? 16 : 8;
    // Each row starts with a new value: a width of 10 takes (10 + 7) / 8 = 2 values of 8 bits, or
    // 1 of 16.
    const qint64 needed = (width + bitsPerValue - 1) / bitsPerValue * height;
    qint64 values = 0;
    for (qsizetype at = text.indexOf(QLatin1String("0x"), body, Qt::CaseInsensitive); at >= 0 && values < needed;
         at = text.indexOf(QLatin1String("0x"), at + 2, Qt::CaseInsensitive))
        ++values;
    return values >= needed ? success() : Status::failure(damagedReason());
}

} // namespace vuredare::detail
