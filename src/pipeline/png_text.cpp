/*
 * Checks and builds the data of PNG text entries, and finds one again by its keyword. The reader
 * makes a single forward pass over the chunks, so the device must stand at the signature; a short
 * read or skip, or a wrong text checksum, ends the search with nullopt. Callers should ask
 * fitsTextChunk before textChunkData, because toLatin1 loses characters above 0xFF.
 */
#include "pipeline/png_text.h"

#include <zlib.h>

#include <algorithm>

namespace vuredare {

namespace {

constexpr QByteArrayView kSignature("\x89PNG\r\n\x1a\n");
constexpr QByteArrayView kTextType("tEXt");
constexpr QByteArrayView kImageDataType("IDAT");
constexpr qsizetype kMaxKeywordLength = 79;
// Length and type before a chunk's data, its CRC after it.
constexpr qsizetype kChunkHeadBytes = 8;
constexpr qsizetype kCrcBytes = 4;
// A record is a line of settings; a larger text chunk is not one of ours.
constexpr quint32 kMaxTextChunkBytes = 64 * 1024;

bool isLatin1(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

bool isPrintableLatin1(QChar c)
{
    const char16_t unit = c.unicode();
    return (unit >= 0x20 && unit <= 0x7E) || (unit >= 0xA1 && unit <= 0xFF);
}

quint32 bigEndian(QByteArrayView bytes)
{
    // Each byte goes through uchar first, since a signed char of 0x80 or more would set all the
    // higher bits. Bytes 00 00 01 02 give 258.
    return quint32(uchar(bytes[0])) << 24 | quint32(uchar(bytes[1])) << 16 | quint32(uchar(bytes[2])) << 8
         | quint32(uchar(bytes[3]));
}

quint32 crcOf(QByteArrayView typeAndData)
{
    return quint32(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const uchar*>(typeAndData.data()), size_t(typeAndData.size())));
}

} // namespace

bool fitsTextChunk(const QString& key, const QString& text)
{
    if (key.isEmpty() || key.size() > kMaxKeywordLength || key.startsWith(QLatin1Char(' ')) || key.endsWith(QLatin1Char(' '))
        || key.contains(QStringLiteral("  ")))
        return false;
    return std::all_of(key.begin(), key.end(), isPrintableLatin1) && isLatin1(text);
}

QByteArray textChunkData(const QString& key, const QString& text)
{
    return key.toLatin1() + '\0' + text.toLatin1();
}

std::optional<QString> readTextChunk(QIODevice& png, QByteArrayView keyword)
{
    if (png.read(kSignature.size()) != kSignature)
        return std::nullopt;
    // The NUL makes the whole keyword match: without it "Map" would also find "Mapper".
    const QByteArray wanted = keyword.toByteArray() + '\0';
    for (;;) {
        const QByteArray head = png.read(kChunkHeadBytes);
        // This also ends the loop when the chunks run out.
        if (head.size() != kChunkHeadBytes)
            return std::nullopt;
        const quint32 length = bigEndian(head);
        const QByteArrayView type = QByteArrayView(head).sliced(4);
        if (type == kImageDataType)
            return std::nullopt;
        if (type != kTextType || length > kMaxTextChunkBytes) {
            // Summed in 64 bits, as 0xFFFFFFFF + 4 would wrap to 3 in 32.
            const qint64 rest = qint64(length) + kCrcBytes;
            if (png.skip(rest) != rest)
                return std::nullopt;
            continue;
        }
        const QByteArray data = png.read(length);
        const QByteArray crc = png.read(kCrcBytes);
        if (data.size() != qsizetype(length) || crc.size() != kCrcBytes)
            return std::nullopt;
        // Checked before the keyword, so a damaged text chunk of another keyword stops the search
        // too.
        if (bigEndian(crc) != crcOf(QByteArray(type.data(), type.size()) + data))
            return std::nullopt;
        if (data.startsWith(wanted))
            return QString::fromLatin1(data.sliced(wanted.size()));
    }
}

} // namespace vuredare
