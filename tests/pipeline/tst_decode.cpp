// The test links in its own image format plugin.
#define QT_STATICPLUGIN

#include "base/input_file.h"
#include "pipeline/decode.h"
#include "pipeline/image.h"
#include "pipeline/png_encoder_internal.h"
#include "pipeline/png_whole_stream.h"

#include <QBuffer>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vuredare;

// An image format whose header tells no size, like some third-party formats:
// "SIZELESS", an orientation byte ('R' turns the image a quarter), then a PNG.
// It scales while decoding, as the scaled size is asked for.
class SizelessHandler : public QImageIOHandler {
public:
    // The view leaves out the literal's terminator, so its size is 8: the orientation byte sits at
    // offset 8 and the embedded PNG starts at offset 9. The code below derives both offsets from
    // this size.
    static constexpr QByteArrayView kMagic = "SIZELESS";
    // Shared by all handlers, since the decoder creates them out of the test's reach.
    // decodesTwiceOnlyWithoutHeaderSize() zeroes it before a decode and compares it afterwards. It
    // is a plain int, so the count means something only while one thread decodes this format.
    static inline int reads = 0;

    explicit SizelessHandler(bool turned) : turned_(turned) {}

    // peek() leaves the device position alone, so probing the format consumes nothing and a later
    // read() still finds the magic. A device with fewer than 8 bytes left gives a shorter array,
    // which compares unequal.
    static bool recognises(QIODevice* device) { return device->peek(kMagic.size()) == kMagic; }
    bool canRead() const override { return recognises(device()); }
    // Size is deliberately absent from the list: QImageReader::size() then has no answer, and a
    // caller learns the size only by decoding. Claiming ScaledSize makes QImageReader hand the
    // wanted size to setOption() instead of scaling the decoded image itself.
    bool supportsOption(ImageOption option) const override { return option == ImageTransformation || option == ScaledSize; }
    QVariant option(ImageOption option) const override
    {
        if (option != ImageTransformation)
            return {};
        // The flag travels as an int inside the QVariant, the form in which QImageReader reads a
        // transformation. The handler only reports the turn; read() gives the pixels as stored.
        return int(turned_ ? TransformationRotate90 : TransformationNone);
    }
    void setOption(ImageOption option, const QVariant& value) override
    {
        if (option == ScaledSize)
            scaledSize_ = value.toSize();
    }
    bool read(QImage* image) override
    {
        ++reads;
        // Steps over the magic and the orientation byte, 9 bytes in all, so that the inner reader
        // starts at the PNG signature. The skip is relative, so each read needs the device at the
        // start of the file.
        device()->skip(kMagic.size() + 1);
        QImageReader png(device(), "png");
        // If no size was asked for, scaledSize_ is still the invalid default QSize, which
        // QImageReader takes as no scaling, and the PNG comes at full size.
        png.setScaledSize(scaledSize_);
        return png.read(image);
    }

private:
    bool turned_;
    QSize scaledSize_;
};

class SizelessPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "../fixtures/sizeless_format.json")
public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        // A named format must be this one; only an empty name allows a look at the content. The
        // device is tested first because Qt may ask about a format alone, with a null device.
        const bool readable = format == "sizeless" || (format.isEmpty() && device && SizelessHandler::recognises(device));
        return readable ? CanRead : Capabilities();
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        // The peek covers 9 bytes, so its last one is the orientation byte. A file that ends right
        // after the magic gives 8 bytes ending in 'S' and counts as not turned. Peeking keeps the
        // magic in place for read() to skip.
        auto* handler = new SizelessHandler(device->peek(SizelessHandler::kMagic.size() + 1).endsWith('R'));
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

// A static plugin is not found on disk: without this import Qt never registers the format, and the
// sizeless files would be unknown to the decoder. The macro has to stand outside any namespace.
Q_IMPORT_PLUGIN(SizelessPlugin)

namespace {

// Makes a fixture in memory with Qt's own writers. A quality of -1 leaves the writer's default. A
// failed write ends the program through qFatal(), so no test goes on with an empty or partial
// fixture.
QByteArray encoded(const QImage& image, const char* format, int quality = -1, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qFatal("cannot write %s fixture: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

// The right colour starts at column width / 2: a 64 wide image has columns 0 to 31 on the left and
// 32 to 63 on the right, and an odd width gives the right half the extra column. Tests sample at a
// quarter and three quarters of the width, far from the border.
QImage halves(QSize size, QColor left, QColor right)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(left);
    for (int y = 0; y < size.height(); ++y)
        for (int x = size.width() / 2; x < size.width(); ++x)
            image.setPixelColor(x, y, right);
    return image;
}

// Incompressible content, so that a cut lands inside the pixel data.
QImage noise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // The seed is fixed, so each run builds the same pixels and a failure can be repeated.
    quint32 state = 12345;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // A linear congruential step; the unsigned arithmetic wraps modulo 2^32, which is
            // intended. The lowest bits of such a generator repeat quickly, so the pixel takes the
            // upper 24 bits, and its top byte, which RGB32 ignores, is zero.
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, state >> 8);
        }
    return image;
}

// Takes one bit a pixel, so that even a 16385 or 20000 pixel wide source costs next to nothing. It
// also gives tests a source whose format has to change on the way to RGBA.
QImage monoImage(QSize size)
{
    QImage image(size, QImage::Format_Mono);
    image.fill(1);
    return image;
}

// Writes the highest byte first, the order of PNG's numbers: 13 becomes 00 00 00 0D. The cast to
// char keeps the low 8 bits of each shifted value.
void appendBigEndian32(QByteArray& bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char(value >> shift);
}

// Low byte first, as GIF, TGA and zlib's stored blocks want it: 300 becomes 2C 01. The value has
// to lie within 0 to 65535, since higher bits are lost.
void appendLittleEndian16(QByteArray& bytes, int value)
{
    bytes += char(value & 0xFF);
    bytes += char(value >> 8);
}

// The checksum that PNG chunks carry, worked out bit by bit without a table. Starting from all
// ones and inverting at the end are part of its definition; empty data therefore gives 0.
quint32 crc32(QByteArrayView data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : data) {
        crc ^= uchar(byte);
        // When the lowest bit is set, 0 - 1 wraps to a mask of all ones and the polynomial is
        // applied; when it is clear the mask is 0 and only the shift remains.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, while the checksum covers type and data. A chunk thus takes 12
// bytes more than its data, and an empty one such as IEND is exactly 12 bytes long.
QByteArray pngChunk(QByteArrayView type, const QByteArray& data)
{
    QByteArray chunk;
    appendBigEndian32(chunk, quint32(data.size()));
    const QByteArray body = type.toByteArray() + data;
    chunk += body;
    appendBigEndian32(chunk, crc32(body));
    return chunk;
}

// A PNG's signature and header chunk: 8 bits a sample, of `colourType`,
// interlaced with Adam7 or not.
QByteArray pngStart(QSize size, int colourType, bool interlaced = false)
{
    // IHDR's data is 13 bytes in a fixed order: width, height, bit depth, colour type,
    // compression, filter method, interlacing. With the 8-byte signature and the chunk's 12 bytes
    // of framing, what this returns is 33 bytes long.
    QByteArray header;
    appendBigEndian32(header, quint32(size.width()));
    appendBigEndian32(header, quint32(size.height()));
    header += char(8);
    header += char(colourType);
    header += QByteArray(2, '\0'); // compression and filter method
    header += char(interlaced ? 1 : 0);
    return QByteArray("\x89PNG\r\n\x1A\n") + pngChunk("IHDR", header);
}

// A valid PNG claiming `size`, with one empty zlib stream for its pixel data.
QByteArray pngHeaderClaiming(QSize size)
{
    // The length is passed explicitly because the stream holds zero bytes, at the first of which
    // the constructor for plain C strings would stop.
    const QByteArray emptyStream("\x78\x9C\x03\x00\x00\x00\x00\x01", 8);
    return pngStart(size, 6) + pngChunk("IDAT", emptyStream) + pngChunk("IEND", {}); // RGBA
}

// A chunk's length stands in the 4 bytes before its type, and its data starts 4 bytes after the
// type's beginning. With "IDAT" at offset 37 and a length of 1000 the first 37 + 4 + 500 = 541
// bytes remain, so half the data, the checksum and the end chunk are gone. The PNG must contain an
// IDAT chunk.
QByteArray cutInsideIdat(const QByteArray& png)
{
    const qsizetype type = png.indexOf("IDAT");
    const QByteArray lengthBytes = png.mid(type - 4, 4);
    const quint32 length = qFromBigEndian<quint32>(lengthBytes.constData());
    return png.left(type + 4 + length / 2);
}

// The PNG with one more chunk just before its image data.
QByteArray withChunkBeforeIdat(const QByteArray& png, QByteArrayView type, const QByteArray& data)
{
    // Steps back over the length field, so the new chunk goes in on a chunk boundary and the
    // existing chunks stay whole.
    const qsizetype idat = png.indexOf("IDAT") - 4;
    return png.left(idat) + pngChunk(type, data) + png.mid(idat);
}

// A byte in the middle of the first IDAT chunk's data flipped.
QByteArray withIdatByteFlipped(QByteArray png)
{
    const qsizetype type = png.indexOf("IDAT");
    const quint32 length = qFromBigEndian<quint32>(png.mid(type - 4, 4).constData());
    // Changes one bit and leaves the chunk's length and checksum as they were, so the damage shows
    // as a checksum mismatch and not as a missing byte. The array came by value, so the caller's
    // copy stays intact.
    png[type + 4 + length / 2] = char(png[type + 4 + length / 2] ^ 0x10);
    return png;
}

// Random grey levels, so that a cut lands inside the pixel data.
QImage greyNoise(QSize size, bool deep)
{
    QImage image(size, deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    quint32 state = 4242;
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = image.scanLine(y);
        // Counts bytes, not pixels: a row of 67 pixels is 67 bytes at 8 bits and 134 at 16. Any
        // padding that QImage adds at the end of a scan line is left alone.
        for (qsizetype i = 0; i < qsizetype(size.width()) * (deep ? 2 : 1); ++i) {
            state = state * 1664525u + 1013904223u;
            // Takes the generator's top byte, its best mixed one, so deep samples get a random
            // high and low byte.
            row[i] = uchar(state >> 24);
        }
    }
    return image;
}

// zlib's framing around stored blocks: valid data without a compressor.
QByteArray storedZlib(const QByteArray& data)
{
    // A stored block gives its length in 16 bits, so longer data is split: 70000 bytes become
    // blocks of 65535 and 4465.
    constexpr qsizetype kMostStored = 65535;
    QByteArray stream("\x78\x01", 2);
    qsizetype at = 0;
    do {
        const qsizetype length = std::min(kMostStored, data.size() - at);
        // The first byte of a block holds the last-block flag in its lowest bit; the zero bits
        // above it mean stored. Because the loop tests at its end, empty data still yields one
        // final block of length 0, without which the stream would have no end.
        stream += char(at + length == data.size() ? 1 : 0);
        appendLittleEndian16(stream, int(length));
        // The length is repeated with its bits inverted, which an inflater checks: 14 is written
        // as 0E 00, then F1 FF.
        appendLittleEndian16(stream, int(~length & 0xFFFF));
        stream += data.mid(at, length);
        at += length;
    } while (at < data.size());
    // Adler-32 over the data before compression: a is 1 plus the sum of the bytes, b the sum of
    // the successive values of a, both modulo 65521. Reducing at each byte keeps them from
    // overflowing. The result is stored highest byte first, unlike the block lengths above.
    quint32 a = 1;
    quint32 b = 0;
    for (const char byte : data) {
        a = (a + uchar(byte)) % 65521;
        b = (b + a) % 65521;
    }
    appendBigEndian32(stream, b << 16 | a);
    return stream;
}

// An 8-bit grey image as an Adam7-interlaced PNG: each pass's rows of its
// pixels, unfiltered.
QByteArray interlacedGreyPng(const QImage& grey)
{
    struct Pass {
        int x, y, stepX, stepY;
    };
    // The start and step of Adam7's seven passes, in file order. Of a 67 x 41 image the first
    // takes columns 0, 8 ... 64 and rows 0, 8 ... 40, that is 9 pixels in each of 6 rows.
    constexpr Pass kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    QByteArray rows;
    for (const Pass& pass : kPasses) {
        // A pass without columns contributes nothing, not even filter bytes; an image 4 pixels
        // wide has no second pass, for example. A pass without rows needs no such test, as the row
        // loop then does not run.
        if (pass.x >= grey.width())
            continue;
        for (int y = pass.y; y < grey.height(); y += pass.stepY) {
            // Each row of a pass starts with its own filter byte, here 0 for no filter. The pixels
            // are read as single bytes below, so the image has to be Grayscale8.
            rows += char(0);
            for (int x = pass.x; x < grey.width(); x += pass.stepX)
                rows += char(grey.constScanLine(y)[x]);
        }
    }
    return pngStart(grey.size(), 0, true) + pngChunk("IDAT", storedZlib(rows)) + pngChunk("IEND", {}); // grey
}

// A transparent level for a grey PNG: its 16-bit sample value.
QByteArray greyTransparency(int level)
{
    // The sample is always two bytes, highest first, whatever the image's depth: level 60 of an
    // 8-bit image is 00 3C.
    return QByteArray(1, char(level >> 8)) + char(level & 0xFF);
}

// An Exif APP1 segment holding only an orientation tag, put right after SOI.
QByteArray withOrientation(const QByteArray& jpeg, int orientation)
{
    // The length is explicit because of the zero bytes inside. After the 6-byte Exif identifier
    // comes a big-endian TIFF header whose directory starts 8 bytes after "MM", directly behind
    // that header.
    QByteArray exif("Exif\0\0MM\0\x2A\0\0\0\x08", 14);
    // Ends with the high byte of the 16-bit value; the orientation added next is its low byte, so
    // it has to be below 256.
    exif += QByteArray("\0\x01\x01\x12\0\x03\0\0\0\x01\0", 11); // one SHORT entry
    exif += char(orientation);
    exif += QByteArray(6, '\0'); // value padding, no next directory
    QByteArray segment("\xFF\xE1");
    // A segment's length includes its own two bytes but not the marker: 14 + 11 + 1 + 6 = 32 bytes
    // of Exif give 34, written as 00 22.
    segment += char((exif.size() + 2) >> 8);
    segment += char((exif.size() + 2) & 0xFF);
    // The first two bytes are the SOI marker. The Exif segment goes before whatever followed it,
    // and the image data itself is copied unchanged, so only the declared orientation differs.
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

// The defaults describe an uncompressed 24-bit file, top row first, with a footer. Callers name
// only the fields that differ, in the order of declaration, as designated initialisers require.
struct TgaLayout {
    bool runLength = false;
    bool grey = false;
    bool topDown = true;
    bool footer = true;
};

// Run-length packets within one row, as GIMP writes them: a repeat packet
// for two or more equal pixels, else a literal packet.
QByteArray runLengthRow(const QList<QByteArray>& pixels)
{
    QByteArray packed;
    qsizetype at = 0;
    while (at < pixels.size()) {
        qsizetype run = 1;
        // A packet keeps its count less one in 7 bits, so it covers 128 pixels at most; a longer
        // run continues in the next packet.
        while (at + run < pixels.size() && run < 128 && pixels[at + run] == pixels[at])
            ++run;
        if (run > 1) {
            packed += char(0x80 | (run - 1));
            packed += pixels[at];
            at += run;
            continue;
        }
        qsizetype literal = 1;
        // The literal stops before a pixel that equals its successor, leaving that pair to a
        // repeat packet. The row A B B B becomes 00 A for the single literal, then 82 B for three
        // repeats. The last pixel has no successor to compare with and always joins the literal.
        while (at + literal < pixels.size() && literal < 128
               && (at + literal + 1 >= pixels.size() || pixels[at + literal] != pixels[at + literal + 1]))
            ++literal;
        packed += char(literal - 1);
        for (qsizetype i = 0; i < literal; ++i)
            packed += pixels[at + i];
        at += literal;
    }
    return packed;
}

// A 24-bit colour or 8-bit grey TGA. Uncompressed, top row first and with the
// TGA 2.0 footer it is the kind that Qt's content sniffing mistakes for a
// Windows cursor.
QByteArray tgaFile(const QImage& image, TgaLayout layout = {})
{
    // The header is 18 bytes: these 12, then width and height in two bytes each, the pixel depth
    // and the descriptor. tgaClaiming() relies on the sides being at offsets 12 and 14.
    QByteArray bytes(12, '\0');
    // The image type is 2 for colour and 3 for grey, and 8 more when run-length packed, so 10 and
    // 11.
    bytes[2] = char((layout.grey ? 3 : 2) + (layout.runLength ? 8 : 0));
    appendLittleEndian16(bytes, image.width());
    appendLittleEndian16(bytes, image.height());
    bytes += char(layout.grey ? 8 : 24);
    // Bit 0x20 of the descriptor says that the top row comes first. It has to agree with the row
    // order used in the loop below, or the picture would be read upside down.
    bytes += char(layout.topDown ? 0x20 : 0x00);
    for (int row = 0; row < image.height(); ++row) {
        const int y = layout.topDown ? row : image.height() - 1 - row;
        QList<QByteArray> pixels;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // TGA stores a colour as blue, green, red.
            const char bgr[] = {char(qBlue(pixel)), char(qGreen(pixel)), char(qRed(pixel))};
            pixels << (layout.grey ? QByteArray(1, char(qGray(pixel))) : QByteArray(bgr, sizeof bgr));
        }
        // Each row is packed by itself, so no packet reaches over the end of a row.
        bytes += layout.runLength ? runLengthRow(pixels) : pixels.join();
    }
    if (layout.footer) {
        bytes += QByteArray(8, '\0'); // no extension or developer area
        // The literal has 17 characters; a length of 18 takes in its terminating zero, which
        // belongs to the footer's signature.
        bytes += QByteArray("TRUEVISION-XFILE.", 18);
    }
    return bytes;
}

// A GIF's header with a global table of the four colours.
QByteArray gifHeader(QSize size, const QList<QColor>& palette)
{
    // Takes 13 bytes, and the colour table another 12. gifClaiming() starts its search for the
    // first frame behind these 25 bytes, so the palette must have exactly the four entries that
    // the flags below promise.
    QByteArray bytes("GIF89a");
    appendLittleEndian16(bytes, size.width());
    appendLittleEndian16(bytes, size.height());
    bytes += QByteArray("\x91\x00\x00", 3); // global table of 4 colours
    for (const QColor& colour : palette) {
        bytes += char(colour.red());
        bytes += char(colour.green());
        bytes += char(colour.blue());
    }
    return bytes;
}

// An image descriptor over the whole canvas, then the LZW minimum code size 2.
void appendFrameStart(QByteArray& bytes, QSize size)
{
    // The image separator, followed by the frame's left and top corner and its sides.
    // gifClaiming() finds this byte and patches the sides 5 and 7 bytes after it.
    bytes += char(0x2C);
    appendLittleEndian16(bytes, 0);
    appendLittleEndian16(bytes, 0);
    appendLittleEndian16(bytes, size.width());
    appendLittleEndian16(bytes, size.height());
    // A minimum code size of 2 fits four colours. It fixes the clear code at 4, the end code at 5,
    // the first free table entry at 6 and the starting width at 3 bits, the constants that both
    // GIF builders use.
    bytes += QByteArray("\x00\x02", 2); // no local table
}

// LZW codes packed least significant bit first, as a GIF frame holds them.
class GifCodes {
public:
    // New bits go above those still waiting, and whole bytes leave from the bottom. The 3-bit
    // codes 4, 1, 1 add up to 4 + 8 + 64 = 76, so the byte 4C is written and one zero bit waits
    // for the next call.
    void put(int code, int width)
    {
        pending_ |= quint64(code) << pendingBits_;
        for (pendingBits_ += width; pendingBits_ >= 8; pendingBits_ -= 8, pending_ >>= 8)
            stream_ += char(pending_ & 0xFF);
    }

    // Puts the end code and appends the stream to `bytes` as data sub-blocks
    // of up to 255 bytes, then the block terminator.
    void finish(QByteArray& bytes, int endCode, int width)
    {
        put(endCode, width);
        // Fills up the last byte with zero bits. The members are not reset afterwards, so an
        // object serves a single frame.
        if (pendingBits_ > 0)
            stream_ += char(pending_ & 0xFF);
        // A sub-block starts with its length in one byte, hence the limit of 255. A stream of 600
        // bytes is split into 255, 255 and 90; the zero-length block written after the loop tells
        // a reader that the frame's data is over.
        for (qsizetype at = 0; at < stream_.size(); at += 255) {
            const QByteArray block = stream_.mid(at, 255);
            bytes += char(block.size());
            bytes += block;
        }
        bytes += char(0);
    }

private:
    QByteArray stream_;
    // Codes not yet written out, the oldest in the lowest bits. Fewer than 8 bits remain between
    // calls, so adding a code of up to 12 bits stays far below 64.
    quint64 pending_ = 0;
    int pendingBits_ = 0;
};

// A GIF with a four-colour palette and one frame per entry of `frameColours`,
// each frame filled with that palette index. The LZW stream restarts after
// every second pixel, so every code stays 3 bits wide.
QByteArray gifFile(QSize size, const QList<QColor>& palette, const QList<int>& frameColours)
{
    // After a clear code the first pixel adds nothing to a decoder's table and the second adds
    // entry 6. The table thus never reaches entry 8, where codes would have to become 4 bits wide.
    constexpr int kClearCode = 4;
    constexpr int kEndCode = 5;
    constexpr int kWidth = 3;
    QByteArray bytes = gifHeader(size, palette);
    for (int index : frameColours) {
        // The length is explicit because of the zero bytes. The block belongs to the frame that
        // follows, so one goes before each.
        bytes += QByteArray("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8); // 0.1 s per frame
        appendFrameStart(bytes, size);
        GifCodes codes;
        const int pixels = size.width() * size.height();
        for (int i = 0; i < pixels; i += 2) {
            codes.put(kClearCode, kWidth);
            codes.put(index, kWidth);
            // With an odd number of pixels the last group holds a single one; a second would run
            // past the end of the frame.
            if (i + 1 < pixels)
                codes.put(index, kWidth);
        }
        codes.finish(bytes, kEndCode, kWidth);
    }
    bytes += char(0x3B);
    return bytes;
}

// A GIF of one colour, LZW-coded as a real encoder codes it: after each
// clear code, every code stands for one more pixel than the one before, so
// even a 16384 x 16384 image takes a few hundred kilobytes.
QByteArray solidGif(QSize size, QColor colour)
{
    constexpr int kClearCode = 4;
    constexpr int kEndCode = 5;
    constexpr int kFirstFree = 6;
    // A code has at most 12 bits, so a table ends at entry 4095. Stopping at 4000 codes leaves it
    // at about entry 4005. One full round covers 1 + 2 + ... + 4000 = 8002000 pixels.
    constexpr int kCodesPerTable = 4000;
    QByteArray bytes = gifHeader(size, {QColor(Qt::black), colour, QColor(Qt::black), QColor(Qt::black)});
    appendFrameStart(bytes, size);

    GifCodes codes;
    int width = 3;
    const auto put = [&](int code) { codes.put(code, width); };
    qint64 remaining = qint64(size.width()) * size.height();
    while (remaining > 0) {
        width = 3;
        put(kClearCode);
        for (int count = 1; count <= kCodesPerTable && remaining > 0; ++count) {
            // The code at position count would stand for count pixels, but the last one must not
            // go beyond the image. Eight pixels are coded as runs of 1, 2, 3 and the remaining 2.
            const int pixels = int(std::min<qint64>(count, remaining));
            // One pixel is palette index 1 itself; a run of n pixels is entry 6 + n - 2, so 2
            // pixels are code 6 and 3 are code 7. A new run uses the entry that the decoder is
            // just about to define, which LZW allows when the run extends the previous one by its
            // own first pixel.
            put(pixels == 1 ? 1 : kFirstFree + pixels - 2);
            remaining -= pixels;
            // After count codes a decoder has filled entries 6 to 4 + count, so its next free one
            // is 5 + count. At the third code that is 8, the first number that needs 4 bits, and
            // the next code is indeed 8. Width stops at 12, the most that GIF permits.
            if (kFirstFree + count > (1 << width) && width < 12)
                ++width;
        }
    }
    codes.finish(bytes, kEndCode, width);
    bytes += char(0x3B);
    return bytes;
}

// Writes the layout that SizelessHandler reads. Any byte other than 'R' means not turned; '-' only
// keeps the PNG at its fixed offset.
QByteArray sizelessFile(const QImage& image, bool turned)
{
    return SizelessHandler::kMagic.toByteArray() + (turned ? 'R' : '-') + encoded(image, "png");
}

QImage rgba64Ramp(QSize size, bool withAlpha)
{
    QImage image(size, QImage::Format_RGBA64);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Alpha stays within 16 bits up to column 71, and the 64-column ramp ends at 30000 +
            // 500 * 63 = 61500. The casts make the other channels wrap on larger images.
            const auto alpha = quint16(withAlpha ? 30000 + 500 * x : 65535);
            // The channel slopes differ, so swapped channels would show, and neighbouring samples
            // differ by amounts that are no multiple of 257, so a loss of the low byte would show
            // too.
            image.setPixelColor(
                x, y, QColor::fromRgba64(quint16(1021 * x + 7), quint16(65535 - 997 * x), quint16(16411 * y + 3), alpha));
        }
    return image;
}

QImage grey16Ramp(QSize size)
{
    QImage image(size, QImage::Format_Grayscale16);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint16*>(image.scanLine(y));
        // On the 64 x 4 image used here the largest value is 1021 * 63 + 331 * 3 + 5 = 65321, so
        // the ramp does not wrap.
        for (int x = 0; x < size.width(); ++x)
            row[x] = quint16(1021 * x + 331 * y + 5);
    }
    return image;
}

// Each channel has to be within the tolerance by itself, so a large error in one cannot hide
// behind the others being exact. Alpha counts as well; a tolerance of 0 asks for equality in 8
// bits.
bool isNear(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

// Text for a failed check, alpha first: kRed reads #ffdc1e28.
QByteArray describe(QColor colour)
{
    return colour.name(QColor::HexArgb).toLatin1();
}

const QColor kRed(220, 30, 40);
const QColor kBlue(20, 60, 230);
const QColor kPhotoColour(90, 140, 60);
const QSize kFormatSize(64, 32);

// Damage done to a good file, each of a kind that decoders meet.
QByteArray cutAt(const QByteArray& bytes, double fraction)
{
    // The product is rounded down, so a file of 1001 bytes cut at 0.5 keeps 500.
    return bytes.left(qsizetype(bytes.size() * fraction));
}

QByteArray xoredAt(QByteArray bytes, qsizetype from, qsizetype count)
{
    // XOR with a value that is not zero changes each byte it touches. The range is clipped at the
    // end of the file, so the length stays the same and only the content is wrong.
    for (qsizetype i = from; i < from + count && i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    return bytes;
}

// Overwrites two bytes in place, highest first, as JPEG stores the sides of a frame. Both
// positions must already exist; the array does not grow.
void putBigEndian16(QByteArray& bytes, qsizetype at, int value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xFF);
}

// The counterpart for GIF, TGA and TIFF. Overwriting in place keeps all later offsets in the file
// valid.
void putLittleEndian16(QByteArray& bytes, qsizetype at, int value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

void putLittleEndian32(QByteArray& bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

// IHDR rewritten to claim `size`, its checksum kept valid.
QByteArray pngClaiming(QByteArray png, QSize size)
{
    // The 13 bytes of IHDR's data start at offset 16, after the signature, the length and the
    // type. Dropping their first 8 removes the old sides and keeps depth, colour type and the
    // rest.
    QByteArray header = png.mid(16, 13);
    header.replace(0, 8, QByteArray());
    QByteArray sides;
    appendBigEndian32(sides, quint32(size.width()));
    appendBigEndian32(sides, quint32(size.height()));
    const QByteArray chunk = pngChunk("IHDR", sides + header);
    // The new chunk is 25 bytes, as long as the old one, so it fits exactly over it from offset 8.
    // Its checksum is right, so a reader can find the lie only by running out of pixel data.
    return png.replace(8, chunk.size(), chunk);
}

QByteArray jpegClaiming(QByteArray jpeg, QSize size)
{
    // Looks for the baseline frame header first, then for the progressive one. The height comes 5
    // bytes after the marker and the width 7, behind the marker, the segment length and the sample
    // precision. The file must contain one of the two.
    qsizetype frame = jpeg.indexOf("\xFF\xC0");
    if (frame < 0)
        frame = jpeg.indexOf("\xFF\xC2");
    putBigEndian16(jpeg, frame + 5, size.height());
    putBigEndian16(jpeg, frame + 7, size.width());
    return jpeg;
}

QByteArray bmpClaiming(QByteArray bmp, QSize size)
{
    // Width and height are 32-bit numbers at fixed offsets in the usual BMP header. Neither the
    // size fields nor the pixel data follow the change.
    putLittleEndian32(bmp, 18, quint32(size.width()));
    putLittleEndian32(bmp, 22, quint32(size.height()));
    return bmp;
}

// The screen and the first frame of a file made by gifFile().
QByteArray gifClaiming(QByteArray gif, QSize size)
{
    putLittleEndian16(gif, 6, size.width());
    putLittleEndian16(gif, 8, size.height());
    // The search starts behind the 13-byte header and the 12-byte colour table, so that a colour
    // value of 2C is not mistaken for the frame's separator.
    const qsizetype frame = gif.indexOf(char(0x2C), 13 + 12);
    putLittleEndian16(gif, frame + 5, size.width());
    putLittleEndian16(gif, frame + 7, size.height());
    return gif;
}

QByteArray tgaClaiming(QByteArray tga, QSize size)
{
    putLittleEndian16(tga, 12, size.width());
    putLittleEndian16(tga, 14, size.height());
    return tga;
}

// The unsigned little-endian number of `bytes` bytes at `at`.
quint32 littleEndianAt(const QByteArray& data, qsizetype at, int bytes)
{
    // Reads from the last byte down, so the first byte ends lowest: 2C 01 gives 300. Works for up
    // to 4 bytes; more would be shifted out of the result.
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

// The image length tag (257) of a little-endian TIFF's first directory.
QByteArray tiffClaimingHeight(QByteArray tiff, int height)
{
    // Bytes 4 to 7 of a TIFF hold the offset of its first directory, which opens with a 16-bit
    // count of 12-byte entries. An entry is tag, type, count and value, at offsets 0, 2, 4 and 8.
    const qsizetype directory = littleEndianAt(tiff, 4, 4);
    const int entries = int(littleEndianAt(tiff, directory, 2));
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = directory + 2 + 12 * i;
        if (littleEndianAt(tiff, entry, 2) != 257)
            continue;
        const quint32 type = littleEndianAt(tiff, entry + 2, 2);
        // Type 3 is a 16-bit number, kept in the first two bytes of the value field; otherwise the
        // field is written as 32 bits.
        if (type == 3)
            putLittleEndian16(tiff, entry + 8, height);
        else
            putLittleEndian32(tiff, entry + 8, quint32(height));
    }
    return tiff;
}

QByteArray textReplaced(QByteArray text, const QByteArray& before, const QByteArray& after)
{
    // Replaces the first match only. The text may change length, which these formats allow.
    // Without a match the result is empty, and refusesDamagedFiles_data() adds no row for an empty
    // header variant.
    const qsizetype at = text.indexOf(before);
    return at < 0 ? QByteArray() : text.replace(at, before.size(), after);
}

qsizetype middleOfPngData(const QByteArray& png)
{
    // Skips the type and 40 bytes of data, which puts the damage behind the start of the zlib
    // stream. The first IDAT chunk has to be long enough for that, as it is for noise.
    return png.indexOf("IDAT") + 4 + 40;
}

// Well inside the entropy-coded scan, past the tables.
qsizetype middleOfJpegScan(const QByteArray& jpeg)
{
    // The start-of-scan marker divides the tables from the coded data. Half of what lies between
    // it and the end of the file is inside the scan for these single-image files.
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    return scan + (jpeg.size() - scan) / 2;
}

// Tests compare the whole message, so this text has to match the decoder's word for word,
// including the multiplication signs and the spacing.
QString tooLarge(QSize size)
{
    return QStringLiteral("image is %1 × %2 pixels, larger than the 16384 × 16384 this tool reads")
        .arg(size.width())
        .arg(size.height());
}

} // namespace

class TestDecode : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void capsTheLongerSide_data();
    void capsTheLongerSide();
    void loadsLargePhotos_data();
    void loadsLargePhotos();
    void decodesFormats_data();
    void decodesFormats();
    void keepsSixteenBits_data();
    void keepsSixteenBits();
    void keepsSixteenBitsWhenScaled_data();
    void keepsSixteenBitsWhenScaled();
    void turnsPhotosUpright_data();
    void turnsPhotosUpright();
    void decodesTwiceOnlyWithoutHeaderSize_data();
    void decodesTwiceOnlyWithoutHeaderSize();
    void refusesBadInput_data();
    void refusesBadInput();
    void refusesDamagedFiles_data();
    void refusesDamagedFiles();
    void decodesLargestSources_data();
    void decodesLargestSources();
    void decodesAtTheSizeAsked_data();
    void decodesAtTheSizeAsked();
    void boundsMemory_data();
    void boundsMemory();
    void readsOnlyRegularFiles_data();
    void readsOnlyRegularFiles();
    void readsNamesThatAreNotUtf8();
    void decodesOnWorkerThreads();
    void theEstimateCountsWhatTheDecoderHoldsAtFullSize_data();
    void theEstimateCountsWhatTheDecoderHoldsAtFullSize();
    void keepsOpaqueGreyAsOneChannel_data();
    void keepsOpaqueGreyAsOneChannel();
    void oneChannelRefusesWhatWidenedRefuses_data();
    void oneChannelRefusesWhatWidenedRefuses();
    void inflatesPlainFilesWhole_data();
    void inflatesPlainFilesWhole();
    void handsOddFilesToLibspng_data();
    void handsOddFilesToLibspng();

private:
    // The large fixtures are slow to encode, so initTestCase() makes them once and the data
    // functions share them. Qt Test calls it before any other test function, so they are filled by
    // then.
    QByteArray largeJpeg_;
    QByteArray largePng_;
    QByteArray largeDeepPng_;
};

void TestDecode::initTestCase()
{
    QImage photo(12000, 8000, QImage::Format_RGB888);
    photo.fill(kPhotoColour);
    largeJpeg_ = encoded(photo, "jpeg", 80);
    // Frees the 12000 x 8000 x 3 = 288 million bytes before the next large image is allocated, so
    // that the two are not held together.
    photo = QImage();
    QImage scan(9000, 9000, QImage::Format_RGB888);
    scan.fill(kPhotoColour);
    largePng_ = encoded(scan, "png");
    scan = QImage();
    QImage deep(6000, 4000, QImage::Format_RGBA64);
    deep.fill(kPhotoColour);
    largeDeepPng_ = encoded(deep, "png");
}

void TestDecode::capsTheLongerSide_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("3000 x 2000") << QSize(3000, 2000) << QSize(2048, 1365);
    QTest::newRow("4096 x 1024") << QSize(4096, 1024) << QSize(2048, 512);
    // Half of 4096 x 5 would be 2.5 rows, which tells rounding to nearest from cutting off; 5000 x
    // 1 would be 0.41 rows, which must not become an empty image.
    QTest::newRow("4096 x 5, half rounds up") << QSize(4096, 5) << QSize(2048, 3);
    QTest::newRow("5000 x 1, side kept at 1") << QSize(5000, 1) << QSize(2048, 1);
    QTest::newRow("1000 x 4000 portrait") << QSize(1000, 4000) << QSize(512, 2048);
    QTest::newRow("2049 x 2049") << QSize(2049, 2049) << QSize(2048, 2048);
    QTest::newRow("2048 x 2048 unchanged") << QSize(2048, 2048) << QSize(2048, 2048);
    QTest::newRow("300 x 20 not scaled up") << QSize(300, 20) << QSize(300, 20);
    QTest::newRow("16384 x 1, largest source") << QSize(16384, 1) << QSize(2048, 1);
}

void TestDecode::capsTheLongerSide()
{
    QFETCH(QSize, source);
    QFETCH(QSize, expected);
    // Tests the size rule alone first, so a failure here points to the arithmetic and one below to
    // the decoder.
    QCOMPARE(cappedSize(source), expected);
    const Result<QImage> decoded = decodeImage(encoded(monoImage(source), "png"));
    QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
    QCOMPARE(decoded.value().size(), expected);
    QCOMPARE(decoded.value().format(), QImage::Format_RGBA8888);
}

void TestDecode::loadsLargePhotos_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<int>("tolerance");
    // JPEG is lossy, so the centre may be off by 3 a channel. The PNG rows expect the exact
    // colour: scaling an evenly filled image must not change it.
    QTest::newRow("12000 x 8000 JPEG") << largeJpeg_ << QSize(2048, 1365) << 3;
    QTest::newRow("9000 x 9000 PNG") << largePng_ << QSize(2048, 2048) << 0;
    // Decoded in full before scaling, past Qt's default allocation limit.
    QTest::newRow("6000 x 4000 16-bit PNG") << largeDeepPng_ << QSize(2048, 1365) << 0;
}

void TestDecode::loadsLargePhotos()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, expected);
    QFETCH(int, tolerance);
    const Result<QImage> decoded = decodeImage(bytes);
    QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
    QCOMPARE(decoded.value().size(), expected);
    const QColor centre = decoded.value().pixelColor(expected.width() / 2, expected.height() / 2);
    QVERIFY2(isNear(centre, kPhotoColour, tolerance), describe(centre));
}

void TestDecode::decodesFormats_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QColor>("left");
    QTest::addColumn<QColor>("right");
    QTest::addColumn<int>("tolerance");

    const QImage opaque = halves(kFormatSize, kRed, kBlue);
    const QColor darkGrey(60, 60, 60);
    const QColor lightGrey(200, 200, 200);
    const QImage grey = halves(kFormatSize, darkGrey, lightGrey).convertToFormat(QImage::Format_Grayscale8);
    // The colour table is given, so both colours are exact entries and the decoded values can be
    // compared without tolerance.
    const QImage palette = opaque.convertToFormat(QImage::Format_Indexed8, {kRed.rgb(), kBlue.rgb()});
    const QColor clearRed(200, 40, 10, 90);
    const QImage translucent = halves(kFormatSize, clearRed, kBlue);
    const QByteArray jpeg = encoded(opaque, "jpeg", 95);
    QByteArray trailer;
    // Each copy opens with the bytes of a JPEG start-of-scan marker, so a decoder that went on
    // past the image's end would meet what looks like another scan. The picture has to come out as
    // if nothing followed.
    for (int i = 0; i < 64; ++i)
        trailer += QByteArray("\xFF\xDA\x00\x08 appended video data ", 26);

    QTest::newRow("PNG grey") << encoded(grey, "png") << darkGrey << lightGrey << 0;
    // The grey value 60 of tRNS is the transparent one.
    QTest::newRow("PNG grey, one grey transparent")
        << withChunkBeforeIdat(encoded(grey, "png"), "tRNS", QByteArray("\x00\x3C", 2)) << QColor(60, 60, 60, 0) << lightGrey
        << 0;
    QTest::newRow("PNG palette") << encoded(palette, "png") << kRed << kBlue << 0;
    QTest::newRow("PNG alpha") << encoded(translucent, "png") << clearRed << kBlue << 0;
    QTest::newRow("JPEG") << jpeg << kRed << kBlue << 8;
    QTest::newRow("JPEG progressive") << encoded(opaque, "jpeg", 95, true) << kRed << kBlue << 8;
    QTest::newRow("JPEG with data after its end") << jpeg + trailer << kRed << kBlue << 8;
    QTest::newRow("BMP") << encoded(opaque, "bmp") << kRed << kBlue << 0;
    // The second frame is blue, so red on both sides shows that the first frame was taken and not
    // the last or a mix.
    QTest::newRow("GIF, first frame") << gifFile(kFormatSize, {Qt::black, kRed, kBlue, Qt::white}, {1, 2}) << kRed << kRed
                                      << 0;
    QTest::newRow("TGA") << tgaFile(opaque) << kRed << kBlue << 0;
    QTest::newRow("TGA run-length, bottom row first (GIMP)")
        << tgaFile(opaque, {.runLength = true, .topDown = false}) << kRed << kBlue << 0;
    QTest::newRow("TGA without footer, bottom row first")
        << tgaFile(opaque, {.topDown = false, .footer = false}) << kRed << kBlue << 0;
    QTest::newRow("TGA grey") << tgaFile(grey, {.grey = true}) << darkGrey << lightGrey << 0;
    QTest::newRow("TGA grey run-length") << tgaFile(grey, {.runLength = true, .grey = true}) << darkGrey << lightGrey << 0;
    // TIFF keeps alpha premultiplied, which costs a step of rounding.
    QTest::newRow("TIFF") << encoded(translucent, "tiff") << clearRed << kBlue << 1;
    QTest::newRow("WebP lossless") << encoded(opaque, "webp", 100) << kRed << kBlue << 0;
}

void TestDecode::decodesFormats()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QColor, left);
    QFETCH(QColor, right);
    QFETCH(int, tolerance);
    const Result<QImage> decoded = decodeImage(bytes);
    QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
    const QImage& image = decoded.value();
    QCOMPARE(image.size(), kFormatSize);
    QCOMPARE(image.format(), QImage::Format_RGBA8888);
    const int y = kFormatSize.height() / 2;
    // Samples the middle of each half, at columns 16 and 48 of row 16, away from the border where
    // JPEG blurs the two colours.
    const QColor leftSeen = image.pixelColor(kFormatSize.width() / 4, y);
    const QColor rightSeen = image.pixelColor(kFormatSize.width() * 3 / 4, y);
    QVERIFY2(isNear(leftSeen, left, tolerance), describe(leftSeen));
    QVERIFY2(isNear(rightSeen, right, tolerance), describe(rightSeen));
}

void TestDecode::keepsSixteenBits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");
    const QImage rgba = rgba64Ramp(QSize(64, 4), true);
    const QImage grey = grey16Ramp(QSize(64, 4));
    QTest::newRow("PNG RGBA") << encoded(rgba, "png") << rgba;
    // A grey file comes back with four channels here, so the expected image is the same grey
    // widened, not the source itself.
    QTest::newRow("PNG grey") << encoded(grey, "png") << grey.convertToFormat(QImage::Format_RGBA64);
    QTest::newRow("TIFF RGBA") << encoded(rgba, "tiff") << rgba;
}

void TestDecode::keepsSixteenBits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    const Result<QImage> decoded = decodeImage(bytes);
    QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
    // The format is checked before the pixels: a decode that fell back to 8 bits then fails with a
    // clear reason.
    QCOMPARE(decoded.value().format(), QImage::Format_RGBA64);
    QCOMPARE(decoded.value(), expected);
}

void TestDecode::keepsSixteenBitsWhenScaled_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Not a multiple of 257, so an 8-bit detour would show.
    const QColor deep = QColor::fromRgba64(1234, 40000, 60001, 65535);
    QImage source(4096, 1024, QImage::Format_RGBA64);
    source.fill(deep);
    QTest::newRow("PNG") << encoded(source, "png");
    QTest::newRow("TIFF") << encoded(source, "tiff");
}

void TestDecode::keepsSixteenBitsWhenScaled()
{
    QFETCH(QByteArray, bytes);
    const Result<QImage> decoded = decodeImage(bytes);
    QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
    const QImage& image = decoded.value();
    QCOMPARE(image.size(), QSize(2048, 512));
    QCOMPARE(image.format(), QImage::Format_RGBA64);
    // The source has one colour throughout, so scaling must return it exactly. Both corners and
    // the centre are read because filters tend to go wrong at the edges.
    for (const QPoint at : {QPoint(0, 0), QPoint(1024, 256), QPoint(2047, 511)}) {
        const QRgba64 pixel = image.pixelColor(at).rgba64();
        QCOMPARE(pixel.red(), 1234);
        QCOMPARE(pixel.green(), 40000);
        QCOMPARE(pixel.blue(), 60001);
    }
}

void TestDecode::turnsPhotosUpright_data()
{
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QSize>("upright");
    QTest::newRow("small") << QSize(64, 32) << QSize(32, 64);
    // The cap applies to the picture and the turn swaps its sides: 3000 x 2000 becomes 2048 x 1365
    // as stored and 1365 x 2048 upright.
    QTest::newRow("capped") << QSize(3000, 2000) << QSize(1365, 2048);
}

// Orientation 6: the stored image is shown turned a quarter clockwise, so
// its left half (red) ends up on top.
void TestDecode::turnsPhotosUpright()
{
    QFETCH(QSize, stored);
    QFETCH(QSize, upright);
    const QByteArray jpeg = withOrientation(encoded(halves(stored, kRed, kBlue), "jpeg", 95), 6);
    const Result<QImage> decoded = decodeImage(jpeg);
    QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
    QCOMPARE(decoded.value().size(), upright);
    // A quarter and three quarters of the height lie in the middle of each colour. Had the turn
    // gone the other way, blue would be on top, so this tells the direction and not only the
    // swapped sides.
    const QColor top = decoded.value().pixelColor(upright.width() / 2, upright.height() / 4);
    const QColor bottom = decoded.value().pixelColor(upright.width() / 2, upright.height() * 3 / 4);
    QVERIFY2(isNear(top, kRed, 8), describe(top));
    QVERIFY2(isNear(bottom, kBlue, 8), describe(bottom));
}

void TestDecode::decodesTwiceOnlyWithoutHeaderSize_data()
{
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<bool>("turned");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<int>("reads");
    // Above the cap the first read finds out the size and the second decodes at the scaled size.
    // The 2048 x 2048 row is within the cap, so its first read is already the result and a second
    // would be waste.
    QTest::newRow("3000 x 2000") << QSize(3000, 2000) << false << QSize(2048, 1365) << 2;
    QTest::newRow("3000 x 2000 turned") << QSize(3000, 2000) << true << QSize(1365, 2048) << 2;
    QTest::newRow("2048 x 2048") << QSize(2048, 2048) << false << QSize(2048, 2048) << 1;
}

void TestDecode::decodesTwiceOnlyWithoutHeaderSize()
{
    QFETCH(QSize, stored);
    QFETCH(bool, turned);
    QFETCH(QSize, expected);
    QFETCH(int, reads);
    QImage source(stored, QImage::Format_RGB32);
    source.fill(kPhotoColour);
    // The counter is static and keeps the reads of earlier rows, so it has to be zeroed right
    // before the decode it measures.
    SizelessHandler::reads = 0;
    const Result<QImage> decoded = decodeImage(sizelessFile(source, turned));
    QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
    QCOMPARE(SizelessHandler::reads, reads);
    QCOMPARE(decoded.value().size(), expected);
    QCOMPARE(decoded.value().format(), QImage::Format_RGBA8888);
    QCOMPARE(decoded.value().pixelColor(expected.width() / 2, expected.height() / 2), kPhotoColour);
}

void TestDecode::refusesBadInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QString unknown = QStringLiteral("not an image in a known format");
    QByteArray random(4096, '\0');
    quint32 state = 99;
    for (char& byte : random) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    const QByteArray jpeg = encoded(noise(QSize(64, 64)), "jpeg", 90);

    QTest::newRow("empty") << QByteArray() << QStringLiteral("the file is empty");
    QTest::newRow("random bytes") << random << unknown;
    QTest::newRow("text") << QByteArray("Brick height map, see notes below.\n") << unknown;
    QTest::newRow("PNG cut inside IDAT") << cutInsideIdat(encoded(noise(QSize(64, 64)), "png"))
                                         << QStringLiteral("the image data is damaged or truncated");
    const QByteArray greyNoise = encoded(noise(QSize(64, 64)).convertToFormat(QImage::Format_Grayscale8), "png");
    // Grey files get their own rows beside the colour one, as a grey PNG can take a different path
    // through the decoder.
    QTest::newRow("grey PNG cut inside IDAT")
        << cutInsideIdat(greyNoise) << QStringLiteral("the image data is damaged or truncated");
    QTest::newRow("grey PNG with a damaged IDAT")
        << withIdatByteFlipped(greyNoise) << QStringLiteral("the image data is damaged or truncated");
    QTest::newRow("JPEG cut in its scan") << jpeg.left(jpeg.size() / 2)
                                          << QStringLiteral("the image data is damaged or truncated");
    // The file has no pixel rows either, so the expected message shows that the claimed size is
    // judged before the missing data.
    QTest::newRow("PNG claiming 100000 x 100000")
        << pngHeaderClaiming(QSize(100000, 100000)) << tooLarge(QSize(100000, 100000));
    QByteArray overflowingBmp = encoded(monoImage(QSize(8, 8)).convertToFormat(QImage::Format_RGB888), "bmp");
    // Both sides are the largest signed 32-bit number, so their product overflows 32 bits. The
    // answer must still be the size limit, with the true numbers in the message.
    putLittleEndian32(overflowingBmp, 18, 0x7FFFFFFF);
    putLittleEndian32(overflowingBmp, 22, 0x7FFFFFFF);
    QTest::newRow("BMP claiming 2147483647 x 2147483647") << overflowingBmp << tooLarge(QSize(2147483647, 2147483647));
    // One pixel beyond the limit, while a side of 16384 is accepted in other tests; together they
    // fix the boundary.
    QTest::newRow("PNG of 16385 x 1") << encoded(monoImage(QSize(16385, 1)), "png") << tooLarge(QSize(16385, 1));
    // No header tells this size, so the limit has to hold on the path that learns it by decoding
    // as well.
    QTest::newRow("sizeless 20000 x 1") << sizelessFile(monoImage(QSize(20000, 1)), false) << tooLarge(QSize(20000, 1));
}

void TestDecode::refusesBadInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const Result<QImage> decoded = decodeImage(bytes);
    QVERIFY(!decoded.ok());
    QCOMPARE(decoded.error(), reason);
}

void TestDecode::refusesDamagedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QSize size(96, 64);
    // Well inside the 16384 limit, so the size check lets it pass and the file has to be refused
    // for lacking the rows it promises.
    const QSize claimed(4000, 3000);
    const QImage picture = noise(size);
    const QImage mono = picture.convertToFormat(QImage::Format_Mono);
    const QImage indexed = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);

    // One line of the table below. An empty lyingHeader or corruptBody means that the format has
    // no such case, and no row is made for it; the four cuts are made for each format.
    struct Format {
        const char* name;
        QByteArray bytes;
        QByteArray lyingHeader;
        // Corrupt pixel data is only detectable where the format checks it:
        // by checksums (PNG) or by codes that cannot occur (JPEG, GIF).
        QByteArray corruptBody;
    };
    const QByteArray png = encoded(picture, "png");
    const QByteArray jpeg = encoded(picture, "jpeg", 90);
    const QByteArray progressive = encoded(picture, "jpeg", 90, true);
    const QByteArray bmp = encoded(picture, "bmp");
    const QByteArray gif = gifFile(size, {Qt::black, kRed, kBlue, Qt::white}, {1, 2});
    const QByteArray tga = tgaFile(picture);
    // Two flat colours, so this file is made of repeat packets, while the plain TGA holds noise.
    // Without a footer its end is not marked, and a cut shows only in missing pixels.
    const QByteArray tgaRunLength = tgaFile(halves(size, kRed, kBlue),
                                            {.runLength = true, .topDown = false, .footer = false});
    const QByteArray tiff = encoded(picture, "tiff");
    const QByteArray xbm = encoded(mono, "xbm");
    const QByteArray xpm = encoded(indexed, "xpm");
    const QByteArray pbm = encoded(mono, "pbm");
    const QByteArray pgm = encoded(picture, "pgm");
    const QByteArray ppm = encoded(picture, "ppm");
    const QByteArray webp = encoded(picture, "webp", 100);
    const QByteArray svg("<svg xmlns='http://www.w3.org/2000/svg' width='96' height='64'>"
                         "<rect width='48' height='64' fill='red'/><rect x='48' width='48' height='64' fill='blue'/>"
                         "</svg>");
    const QList<Format> formats = {
        {"PNG", png, pngClaiming(png, claimed), xoredAt(png, middleOfPngData(png), 16)},
        {"JPEG", jpeg, jpegClaiming(jpeg, QSize(16384, 16384)), xoredAt(jpeg, middleOfJpegScan(jpeg), 16)},
        {"JPEG progressive", progressive, jpegClaiming(progressive, claimed),
         xoredAt(progressive, middleOfJpegScan(progressive), 16)},
        {"BMP", bmp, bmpClaiming(bmp, QSize(16384, 16384)), {}},
        {"GIF", gif, gifClaiming(gif, claimed), xoredAt(gif, gif.size() / 2, 16)},
        {"TGA", tga, tgaClaiming(tga, claimed), {}},
        {"TGA run-length", tgaRunLength, tgaClaiming(tgaRunLength, claimed), {}},
        {"TIFF", tiff, tiffClaimingHeight(tiff, 3000), {}},
        {"XBM", xbm, textReplaced(xbm, "_height 64", "_height 16384"), {}},
        {"XPM", xpm, textReplaced(xpm, "\"96 64 ", "\"96 6400 "), {}},
        {"PBM", pbm, textReplaced(pbm, "96 64", "96 6400"), {}},
        {"PGM", pgm, textReplaced(pgm, "96 64", "96 6400"), {}},
        {"PPM", ppm, textReplaced(ppm, "96 64", "96 6400"), {}},
        {"WebP", webp, {}, {}},
        {"ICO", encoded(picture.scaled(32, 32), "ico"), {}, {}},
        {"SVG", svg, {}, {}},
    };
    for (const Format& format : formats) {
        // The undamaged file must decode first. Otherwise the refusals below could come from a
        // missing plugin or a bad fixture and would prove nothing about the damage.
        QVERIFY2(decodeImage(format.bytes).ok(), format.name);
        // The last cut lands in the last rows' data, past any earlier check.
        for (const double fraction : {0.2, 0.5, 0.9, 0.97}) {
            QTest::addRow("%s cut at %d%%", format.name, int(fraction * 100)) << cutAt(format.bytes, fraction);
        }
        if (!format.lyingHeader.isEmpty())
            QTest::addRow("%s, header larger than its data", format.name) << format.lyingHeader;
        if (!format.corruptBody.isEmpty())
            QTest::addRow("%s, corrupt pixel data", format.name) << format.corruptBody;
    }
    // Every row is in, but the data's own checksum or end is not.
    const qsizetype end = png.indexOf("IEND") - 4;
    // The end chunk starts with its 4-byte length, and the 4 bytes before that are the last
    // checksum of the data. Taking off 2 more leaves that checksum half there.
    QTest::newRow("PNG cut in the last checksum of its data") << png.left(end - 2);
    QTest::newRow("PNG without its end chunk") << png.left(end);
}

void TestDecode::refusesDamagedFiles()
{
    QFETCH(QByteArray, bytes);
    const Result<QImage> decoded = decodeImage(bytes);
    QVERIFY2(!decoded.ok(), "decoded as if whole");
    QCOMPARE(decoded.error(), QStringLiteral("the image data is damaged or truncated"));
}

void TestDecode::decodesLargestSources_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("expected");
    const QSize largest(kMaxSourceSide, kMaxSourceSide);
    QTest::newRow("GIF 16384 x 16384") << solidGif(largest, kRed) << QSize(2048, 2048);
    // 3 rows reduced eightfold would be 0.375, so this also covers the side that is kept at 1.
    QTest::newRow("GIF 16384 x 3") << solidGif(QSize(16384, 3), kRed) << QSize(2048, 1);
}

void TestDecode::decodesLargestSources()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, expected);
    const Result<QImage> decoded = decodeImage(bytes);
    QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
    QCOMPARE(decoded.value().size(), expected);
}

void TestDecode::decodesAtTheSizeAsked_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("longestSide");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QImage::Format>("format");
    const QSize photo(3000, 2000);
    const QImage halvesPhoto = halves(photo, kRed, kBlue);
    const QByteArray png = encoded(halvesPhoto, "png");
    const QImage::Format eight = QImage::Format_RGBA8888;
    QTest::newRow("PNG, working size") << png << kMaxImageSide << QSize(2048, 1365) << photo << eight;
    QTest::newRow("PNG, full size") << png << kMaxSourceSide << photo << photo << eight;
    // 2000 * 1000 / 3000 is 666.7, rounded to 667. A cap other than the two named constants shows
    // that the parameter is really used.
    QTest::newRow("PNG, another cap") << png << 1000 << QSize(1000, 667) << photo << eight;
    QTest::newRow("16-bit PNG, full size")
        << largeDeepPng_ << kMaxSourceSide << QSize(6000, 4000) << QSize(6000, 4000) << QImage::Format_RGBA64;
    QTest::newRow("JPEG, full size") << encoded(halvesPhoto, "jpeg", 95) << kMaxSourceSide << photo << photo << eight;
    QTest::newRow("JPEG reduced while decoding, another cap")
        << largeJpeg_ << 1000 << QSize(1000, 667) << QSize(12000, 8000) << eight;
    // For a turned photo the source size is expected upright as well, 2000 x 3000, so both sizes
    // in a result describe the picture as it is shown.
    const QByteArray turned = withOrientation(encoded(halvesPhoto, "jpeg", 95), 6);
    QTest::newRow("JPEG turned upright, full size")
        << turned << kMaxSourceSide << photo.transposed() << photo.transposed() << eight;
    QTest::newRow("JPEG turned upright, working size")
        << turned << kMaxImageSide << QSize(1365, 2048) << photo.transposed() << eight;
    QTest::newRow("GIF, full size") << solidGif(QSize(16384, 3), kRed) << kMaxSourceSide << QSize(16384, 3)
                                    << QSize(16384, 3) << eight;
    QTest::newRow("TGA, full size") << tgaFile(halvesPhoto) << kMaxSourceSide << photo << photo << eight;
    QTest::newRow("BMP through Qt, working size")
        << encoded(halvesPhoto, "bmp") << kMaxImageSide << QSize(2048, 1365) << photo << eight;
    QTest::newRow("size told only by decoding, turned, full size")
        << sizelessFile(halvesPhoto, true) << kMaxSourceSide << photo.transposed() << photo.transposed() << eight;
    QTest::newRow("size told only by decoding, working size")
        << sizelessFile(halvesPhoto, false) << kMaxImageSide << QSize(2048, 1365) << photo << eight;
}

void TestDecode::decodesAtTheSizeAsked()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, longestSide);
    QFETCH(QSize, expected);
    QFETCH(QSize, source);
    QFETCH(QImage::Format, format);
    const Result<DecodedImage> decoded = decodeSource(bytes, longestSide);
    QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
    QCOMPARE(decoded.value().image.size(), expected);
    QCOMPARE(decoded.value().sourceSize, source);
    QCOMPARE(decoded.value().image.format(), format);
    // decodeImage() has to give the very pixels that decodeSource() gives at the working size.
    // Rows with another cap have nothing to compare with it.
    if (longestSide == kMaxImageSide) {
        const Result<QImage> working = decodeImage(bytes);
        QVERIFY(working.ok());
        QCOMPARE(working.value(), decoded.value().image);
    }
}

void TestDecode::boundsMemory_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("answer");
    const QSize largest(kMaxSourceSide, kMaxSourceSide);
    QImage grey(largest, QImage::Format_Grayscale16);
    grey.fill(Qt::gray);
    // Decoded whole, this image would take 16384 * 16384 * 2 bytes, 512 MiB, four times the
    // allowance. The capped result at 8 bytes a pixel needs 32 MiB, so it fits only when rows are
    // scaled as they arrive.
    QTest::newRow("16-bit PNG, kept at its capped size as it streams") << encoded(grey, "png") << "decoded";
    grey = QImage();
    // giflib hands over a GIF's rows only after its indices are all in.
    QTest::newRow("GIF, whose indices alone pass the cap")
        << solidGif(largest, kRed) << "not enough memory to decode a 16384 × 16384 image";
}

// Decodes in a child process whose address space is capped 128 MiB above
// what it already uses, so a large allocation fails there.
void TestDecode::boundsMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than the cap allows");
#else
    QFETCH(QByteArray, bytes);
    QFETCH(QString, answer);
    int channel[2];
    QVERIFY(pipe(channel) == 0);
    // The limit applies to a whole process and would otherwise stay for the tests that follow. The
    // child has its own copy of memory, including the bytes to decode, and reports back through
    // the pipe.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        const QByteArray text = status.readAll();
        // Moves behind the 7 characters of "VmSize:". The rest of the line is blanks, a number and
        // its unit, so trimming and splitting at a space leaves the number in kB.
        const qsizetype line = text.indexOf("VmSize:") + 7;
        const qint64 usedKb = text.mid(line, text.indexOf('\n', line) - line).trimmed().split(' ')[0].toLongLong();
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // Counts from what is in use now, since the libraries and fixtures already fill much
        // address space. Only the soft limit is lowered; the hard one keeps the value just read.
        limit.rlim_cur = rlim_t((usedKb + 128 * 1024) * 1024);
        setrlimit(RLIMIT_AS, &limit);
        const Result<QImage> decoded = decodeImage(bytes);
        const QByteArray said = decoded.ok() ? QByteArray("decoded") : decoded.error().toUtf8();
        [[maybe_unused]] const ssize_t written = write(channel[1], said.constData(), size_t(said.size()));
        // Leaves without running exit handlers or flushing stdio buffers inherited from the
        // parent, which would print the test log twice.
        _exit(0);
    }
    ::close(channel[1]);
    QByteArray said;
    char buffer[256];
    // read() returns 0 only when no write end is open any more. The parent has closed its own just
    // above and the child's closes as it ends, so the loop finishes even when the child dies
    // without a word; the text is then empty and the comparison fails.
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    // Collects the child so that it does not stay behind as a zombie. Waiting after the pipe is
    // drained means that the child is never blocked on writing.
    waitpid(child, &status, 0);
    QCOMPARE(QString::fromUtf8(said), answer);
#endif
}

void TestDecode::readsOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a regular file") << "brick.png" << QString();
    QTest::newRow("missing") << "missing.png"
                             << "cannot open the file: No such file or directory";
    QTest::newRow("a folder") << "folder"
                              << "not a regular file";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // reader that waited would hang the test instead of failing it.
    QTest::newRow("a FIFO, never waited on") << "fifo.png"
                                             << "not a regular file";
    QTest::newRow("a device") << "/dev/zero"
                              << "not a regular file";
    QTest::newRow("a symbolic link loop") << "loop.png"
                                          << "cannot open the file: Too many levels of symbolic links";
    QTest::newRow("larger than 2 GiB") << "huge.png"
                                       << "the file is larger than 2 GiB, more than any image this tool reads";
}

// Run from inside the folder with relative names, as a shell user would.
void TestDecode::readsOnlyRegularFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QByteArray png = encoded(monoImage(QSize(8, 8)), "png");
    QFile brick(dir.filePath(QStringLiteral("brick.png")));
    QVERIFY(brick.open(QIODevice::WriteOnly) && brick.write(png) == png.size());
    brick.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.png"))).constData(), 0600) == 0);
    // The link's target is its own name, so resolving it never ends and the system gives up with
    // an error.
    QVERIFY(QFile::link(QStringLiteral("loop.png"), dir.filePath(QStringLiteral("loop.png"))));
    QFile huge(dir.filePath(QStringLiteral("huge.png")));
    // Setting the length writes no data, and on file systems with sparse files it takes hardly any
    // space. One byte over the limit is the smallest size that has to be refused.
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(kMaxInputFileBytes + 1));
    huge.close();

    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process. It is put back directly after the read
    // and before the checks, because a failing check returns from the function at once.
    QVERIFY(QDir::setCurrent(dir.path()));
    const Result<QByteArray> bytes = readInputFile(name);
    QDir::setCurrent(previous);
    if (reason.isEmpty()) {
        QVERIFY2(bytes.ok(), qPrintable(bytes.error()));
        QCOMPARE(bytes.value(), png);
    } else {
        QVERIFY(!bytes.ok());
        QCOMPARE(bytes.error(), reason);
    }
}

void TestDecode::readsNamesThatAreNotUtf8()
{
    QTemporaryDir dir;
    // The byte E9 followed by a dot is not valid UTF-8, so the path is built and kept as bytes. A
    // detour through QString could not be relied on to give the same name back, which is also why
    // the file is written with fopen().
    const QByteArray path = QFile::encodeName(dir.path()) + "/caf\xE9.png";
    const QByteArray png = encoded(monoImage(QSize(8, 8)), "png");
    FILE* file = std::fopen(path.constData(), "wb");
    QVERIFY(file);
    QCOMPARE(std::fwrite(png.constData(), 1, size_t(png.size()), file), size_t(png.size()));
    std::fclose(file);
    const Result<QByteArray> bytes = readInputFile(path);
    QVERIFY2(bytes.ok(), qPrintable(bytes.error()));
    QVERIFY(decodeImage(bytes.value()).ok());
}

void TestDecode::decodesOnWorkerThreads()
{
    const QSize photo(3000, 2000);
    const QSize strip(3000, 20);
    const QList<QPair<QByteArray, QSize>> inputs = {
        {encoded(monoImage(photo), "png"), QSize(2048, 1365)},
        {encoded(halves(photo, kRed, kBlue), "jpeg"), QSize(2048, 1365)},
        {encoded(rgba64Ramp(strip, false), "png"), QSize(2048, 14)},
        {tgaFile(halves(strip, kRed, kBlue)), QSize(2048, 14)},
    };
    QList<QFuture<QSize>> runs;
    // Four rounds over four inputs put 16 decodes in the thread pool, different formats side by
    // side and each one several times, so state shared between decodes would have a chance to
    // collide.
    for (int round = 0; round < 4; ++round)
        for (const auto& input : inputs)
            runs.append(QtConcurrent::run([bytes = input.first] {
                const Result<QImage> decoded = decodeImage(bytes);
                // A worker reports failure as an invalid size, which equals none of the expected
                // ones, so all checks stay on the test's own thread.
                return decoded.ok() ? decoded.value().size() : QSize();
            }));
    // result() waits for its run. The runs were added round by round in input order, so the
    // remainder finds the matching input.
    for (int i = 0; i < runs.size(); ++i)
        QCOMPARE(runs[i].result(), inputs[i % inputs.size()].second);
}

namespace {

// Only the low 8 bits of each value are kept, so callers can pass shifted numbers without masking:
// 8192 >> 8 and 8192 become 20 and 00.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int value : values)
        bytes.append(char(value));
    return bytes;
}

QByteArray bigEndian32(quint32 value)
{
    return bytesOf({int(value >> 24), int(value >> 16), int(value >> 8), int(value)});
}

// A PNG signature and header for a grey image; nothing after it is read.
QByteArray pngHeader(int side, int bits, bool interlaced)
{
    // The 13 data bytes are the two sides, depth, colour type 0, compression, filter method and
    // interlacing. The checksum is left as zeros, so this serves for reading the header only,
    // unlike pngStart().
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + bigEndian32(13) + "IHDR" + bigEndian32(quint32(side))
         + bigEndian32(quint32(side)) + char(bits) + char(0) + char(0) + char(0) + char(interlaced ? 1 : 0) + bigEndian32(0);
}

// A JPEG that opens with an APP0 segment, then its frame header.
QByteArray jpegHeader(int side, bool progressive)
{
    // The length 0010 counts its own two bytes, so 14 more follow. The segment makes a reader step
    // over something before it reaches the frame header.
    const QByteArray app0 = QByteArray::fromHex("FFE00010") + QByteArray(14, '\0');
    const QByteArray sides = bytesOf({side >> 8, side, side >> 8, side});
    // The frame header's length is 17: two length bytes, the precision, four bytes of sides, the
    // component count and three bytes for each of three components.
    return QByteArray::fromHex("FFD8") + app0 + QByteArray::fromHex(progressive ? "FFC20011" : "FFC00011") + char(8) + sides
         + char(3) + QByteArray(9, '\1');
}

QByteArray gifHeader(int side)
{
    return QByteArray("GIF89a") + char(side & 0xFF) + char(side >> 8) + char(side & 0xFF) + char(side >> 8)
         + QByteArray(3, '\0');
}

} // namespace

void TestDecode::theEstimateCountsWhatTheDecoderHoldsAtFullSize_data()
{
    constexpr qint64 kMiB = qint64(1) << 20;
    // 16384 * 16384 pixels of 8 bytes make 2 GiB, the most that an image within the limit can take
    // at four 16-bit channels.
    constexpr qint64 kLargestWhole = qint64(kMaxSourceSide) * kMaxSourceSide * 8;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("deep");
    QTest::addColumn<qint64>("atLeast");
    QTest::addColumn<qint64>("atMost");
    // Rows are streamed into the kept 2048 x 2048 image.
    QTest::newRow("PNG, 16-bit rows") << pngHeader(16384, 16, false) << QSize(16384, 16384) << true << 32 * kMiB
                                      << 40 * kMiB;
    QTest::newRow("PNG, 8-bit rows") << pngHeader(16384, 8, false) << QSize(16384, 16384) << false << 16 * kMiB << 24 * kMiB;
    // A smaller file's data is inflated whole: its rows with their filter bytes.
    constexpr qint64 kInflated = qint64(2048) * (1 + 2048 * 2);
    QTest::newRow("PNG, inflated whole") << pngHeader(2048, 16, false) << QSize(2048, 2048) << true << 32 * kMiB + kInflated
                                         << 33 * kMiB + kInflated;
    // Passes fill parts of rows: the whole image first.
    QTest::newRow("PNG, interlaced") << pngHeader(16384, 16, true) << QSize(16384, 16384) << true << kLargestWhole
                                     << kLargestWhole + 40 * kMiB;
    QTest::newRow("JPEG, baseline") << jpegHeader(8192, false) << QSize(8192, 8192) << false << 16 * kMiB << 20 * kMiB;
    // Every coefficient of every component is kept until the last scan.
    QTest::newRow("JPEG, progressive") << jpegHeader(8192, true) << QSize(8192, 8192) << false << qint64(8192) * 8192 * 3 * 2
                                       << qint64(8192) * 8192 * 3 * 2 + 20 * kMiB;
    // The lower bound is one byte for each source pixel, 16 MiB. The 20 MiB on top leave room for
    // the kept 2048 x 2048 image of 16 MiB and some working rows.
    QTest::newRow("GIF, its indices") << gifHeader(4096) << QSize(4096, 4096) << false << qint64(4096) * 4096
                                      << qint64(4096) * 4096 + 20 * kMiB;
    QTest::newRow("TGA, rows") << tgaFile(QImage(3000, 20, QImage::Format_RGB32)) << QSize(3000, 20) << false
                               << qint64(3000) * 20 * 4 << kMiB;
    // Qt's plugins decode the whole image, here with one byte a pixel (a palette).
    QTest::newRow("BMP through Qt") << encoded(monoImage(QSize(300, 200)), "bmp") << QSize(300, 200) << false
                                    << qint64(300) * 200 * (1 + 4) << kMiB;
    // Input without a readable size is counted as the largest deep image, so an estimate errs on
    // the high side and never reports next to nothing for an unknown file.
    QTest::newRow("not an image") << QByteArray("hello") << QSize() << true << kLargestWhole << kLargestWhole + 40 * kMiB;
    QTest::newRow("nothing") << QByteArray() << QSize() << true << kLargestWhole << kLargestWhole + 40 * kMiB;
}

void TestDecode::theEstimateCountsWhatTheDecoderHoldsAtFullSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(bool, deep);
    QFETCH(qint64, atLeast);
    QFETCH(qint64, atMost);
    const DecodeEstimate estimate = estimateDecode(bytes);
    QCOMPARE(estimate.size, size);
    QCOMPARE(estimate.deep, deep);
    // The estimate is held between two bounds: too low would let a decode take more than was
    // planned for it, too high would hold back files that fit. The exact figure is left open, so
    // that small working buffers can change.
    QVERIFY2(estimate.peakBytes >= atLeast && estimate.peakBytes <= atMost,
             qPrintable(QStringLiteral("%1 bytes").arg(estimate.peakBytes)));
}

// Asked for one channel, an opaque grey PNG comes as its grey samples, the
// red channel of its widened decode, scaled to a cap the same way; anything
// else comes widened, as if not asked. The estimate counts the pixel the
// decoder keeps.
void TestDecode::keepsOpaqueGreyAsOneChannel_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("longestSide");
    QTest::addColumn<QImage::Format>("format");
    const QImage shallow = greyNoise(QSize(67, 41), false);
    const QImage deep = greyNoise(QSize(67, 41), true);
    const QByteArray shallowPng = encoded(shallow, "png");
    const QByteArray deepPng = encoded(deep, "png");
    QTest::newRow("8-bit grey") << shallowPng << kMaxSourceSide << QImage::Format_Grayscale8;
    QTest::newRow("16-bit grey") << deepPng << kMaxSourceSide << QImage::Format_Grayscale16;
    // A cap equal to the longer side must leave the image unscaled, the boundary between the two
    // paths.
    QTest::newRow("8-bit grey at its own side as the cap") << shallowPng << 67 << QImage::Format_Grayscale8;
    // The level is read from a pixel of the image, column 5 of row 3, so at least that one really
    // becomes transparent and one channel could not hold the result.
    QTest::newRow("8-bit grey with a transparent level")
        << withChunkBeforeIdat(shallowPng, "tRNS", greyTransparency(shallow.constScanLine(3)[5])) << kMaxSourceSide
        << QImage::Format_RGBA8888;
    // Level 7 need not occur in the noise: the presence of the chunk is enough to expect four
    // channels.
    QTest::newRow("16-bit grey with a transparent level")
        << withChunkBeforeIdat(deepPng, "tRNS", greyTransparency(7)) << kMaxSourceSide << QImage::Format_RGBA64;
    QTest::newRow("8-bit grey, interlaced") << interlacedGreyPng(shallow) << kMaxSourceSide << QImage::Format_RGBA8888;
    QTest::newRow("8-bit grey scaled to a cap") << shallowPng << 33 << QImage::Format_Grayscale8;
    QTest::newRow("16-bit grey scaled to a cap") << deepPng << 33 << QImage::Format_Grayscale16;
    QTest::newRow("16-bit grey scaled far down")
        << encoded(greyNoise(QSize(1531, 1009), true), "png") << 97 << QImage::Format_Grayscale16;
    // The pixels are grey but the file declares colour, so this shows that the choice follows the
    // file's colour type and not a look at its samples.
    QTest::newRow("grey levels stored as RGB")
        << encoded(shallow.convertToFormat(QImage::Format_RGB32), "png") << kMaxSourceSide << QImage::Format_RGBA8888;
    QTest::newRow("JPEG of grey") << encoded(shallow, "jpeg", 95) << kMaxSourceSide << QImage::Format_RGBA8888;
}

void TestDecode::keepsOpaqueGreyAsOneChannel()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, longestSide);
    QFETCH(QImage::Format, format);
    const Result<DecodedImage> widened = decodeSource(bytes, longestSide);
    const Result<DecodedImage> asked = decodeSource(bytes, longestSide, GreySource::OneChannel);
    QVERIFY2(widened.ok(), qPrintable(widened.error()));
    QVERIFY2(asked.ok(), qPrintable(asked.error()));
    const QImage& image = asked.value().image;
    QCOMPARE(image.format(), format);
    QCOMPARE(asked.value().sourceSize, widened.value().sourceSize);
    if (isGreyFormat(format)) {
        // Compares with the grey channel taken from the widened decode of the same bytes, so that
        // one-channel scaling cannot drift from four-channel scaling by even a rounding step.
        QCOMPARE(image, opaqueGreyChannel(widened.value().image));
    } else {
        QCOMPARE(image, widened.value().image);
    }
    const DecodeEstimate estimate = estimateDecode(bytes, longestSide, GreySource::OneChannel);
    // The estimate has to name the pixel size really kept: 1 or 2 bytes for grey, 4 or 8 when
    // widened. The second check makes sure that without the request the estimate is for the
    // widened image.
    QCOMPARE(estimate.keptPixelBytes, image.depth() / 8);
    QCOMPARE(estimateDecode(bytes, longestSide).keptPixelBytes, widened.value().image.depth() / 8);
}

// The grey channel goes through the same checks: a cut or damaged file is
// refused as it is when widened.
void TestDecode::oneChannelRefusesWhatWidenedRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const bool deep : {false, true}) {
        const QByteArray png = encoded(greyNoise(QSize(96, 64), deep), "png");
        // The whole file must pass on the one-channel path, so the refusals below are due to the
        // damage alone.
        QVERIFY(decodeSource(png, kMaxSourceSide, GreySource::OneChannel).ok());
        const char* depth = deep ? "16-bit" : "8-bit";
        const qsizetype end = png.indexOf("IEND") - 4;
        QTest::addRow("%s grey cut inside its data", depth) << cutInsideIdat(png);
        QTest::addRow("%s grey cut in its last rows", depth) << cutAt(png, 0.97);
        QTest::addRow("%s grey with a damaged byte", depth) << withIdatByteFlipped(png);
        QTest::addRow("%s grey cut in the last checksum of its data", depth) << png.left(end - 2);
        QTest::addRow("%s grey without its end chunk", depth) << png.left(end);
        QTest::addRow("%s grey, header larger than its data", depth) << pngClaiming(png, QSize(4000, 3000));
    }
}

void TestDecode::oneChannelRefusesWhatWidenedRefuses()
{
    QFETCH(QByteArray, bytes);
    const Result<DecodedImage> asked = decodeSource(bytes, kMaxSourceSide, GreySource::OneChannel);
    QVERIFY2(!asked.ok(), "decoded as if whole");
    QCOMPARE(asked.error(), QStringLiteral("the image data is damaged or truncated"));
    // Both paths have to give the same message, so asking for one channel changes the pixel format
    // and not what a user is told.
    const Result<DecodedImage> widened = decodeSource(bytes, kMaxSourceSide);
    QVERIFY(!widened.ok());
    QCOMPARE(asked.error(), widened.error());
}

namespace {

// Random samples in RGBA of 8 or 16 bits: grey and opaque for one channel,
// opaque colour for three, colour and alpha for four.
QImage channelNoise(QSize size, int channels, bool deep)
{
    QImage image(size, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    const int maximum = deep ? 65535 : 255;
    quint32 state = 777;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, so the int is never negative. The maximum is 255 or
        // 65535, so the remainder simply keeps the low 8 or 16 of those bits and covers the full
        // range evenly.
        return int(state >> 8) % (maximum + 1);
    };
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int red = next();
            const int green = channels == 1 ? red : next();
            const int blue = channels == 1 ? red : next();
            const int alpha = channels == 4 ? next() : maximum;
            if (deep)
                image.setPixelColor(x, y, QColor::fromRgba64(quint16(red), quint16(green), quint16(blue), quint16(alpha)));
            else
                image.setPixelColor(x, y, QColor(red, green, blue, alpha));
        }
    return image;
}

detail::PngHeader headerOf(const QByteArray& png)
{
    // Skips the 8-byte signature and the length and type of IHDR. Depth, colour type and
    // interlacing then stand at offsets 8, 9 and 12. The file must have at least 29 bytes; the
    // helper does not check.
    const auto* ihdr = reinterpret_cast<const uchar*>(png.constData()) + 16;
    return {QSize(int(qFromBigEndian<quint32>(ihdr)), int(qFromBigEndian<quint32>(ihdr + 4))), ihdr[8], ihdr[9],
            ihdr[12] != 0};
}

// An 8-bit PNG of `colourType` whose data is `rows` (each led by its filter
// byte) in stored zlib blocks, then `afterStream` inside the same IDAT;
// `afterData` goes between the data and the end chunk.
QByteArray plainPng(QSize size, int colourType, const QByteArray& rows, const QByteArray& afterStream = {},
                    const QByteArray& afterData = {})
{
    return pngStart(size, colourType) + pngChunk("IDAT", storedZlib(rows) + afterStream) + afterData + pngChunk("IEND", {});
}

// Two rows of three grey-and-alpha pixels, unfiltered.
const QByteArray kGreyAlphaRows = QByteArray::fromHex("00"
                                                      "10FF"
                                                      "2080"
                                                      "3000"
                                                      "00"
                                                      "4001"
                                                      "50FE"
                                                      "6040");

QImage greyAlphaImage()
{
    const QList<QColor> pixels = {QColor(0x10, 0x10, 0x10, 0xFF), QColor(0x20, 0x20, 0x20, 0x80),
                                  QColor(0x30, 0x30, 0x30, 0x00), QColor(0x40, 0x40, 0x40, 0x01),
                                  QColor(0x50, 0x50, 0x50, 0xFE), QColor(0x60, 0x60, 0x60, 0x40)};
    QImage image(3, 2, QImage::Format_RGBA8888);
    // The list runs row by row like the bytes of kGreyAlphaRows, three to a row: index 4 is column
    // 1 of row 1. The two have to be changed together.
    for (int i = 0; i < 6; ++i)
        image.setPixelColor(i % 3, i / 3, pixels[i]);
    return image;
}

} // namespace

// Plain files are inflated whole and unfiltered here: every filter at every
// pixel size, into the pixels they were made from.
void TestDecode::inflatesPlainFilesWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");
    struct Kind {
        const char* name;
        int channels;
        bool deep;
    };
    const QList<Kind> kinds = {{"grey", 1, false},      {"16-bit grey", 1, true}, {"RGB", 3, false},
                               {"16-bit RGB", 3, true}, {"RGBA", 4, false},       {"16-bit RGBA", 4, true}};
    const QList<std::pair<const char*, detail::PngFilter>> filters = {{"no filter", detail::PngFilter::None},
                                                                      {"Sub", detail::PngFilter::Sub},
                                                                      {"Up", detail::PngFilter::Up},
                                                                      {"Average", detail::PngFilter::Average},
                                                                      {"Paeth", detail::PngFilter::Paeth}};
    for (const Kind& kind : kinds) {
        // Odd sides and noise: each filter meets a first row, a first pixel and bytes that wrap,
        // and a slip in any of them would change the picture.
        const QImage image = channelNoise(QSize(37, 23), kind.channels, kind.deep);
        for (const auto& [filterName, filter] : filters) {
            detail::PngEncodeOptions options;
            // A single entry leaves the encoder no other filter to choose, so the row tests the
            // filter that it names.
            options.encodings = {{filter, detail::Deflater::Libdeflate, 6}};
            QTest::addRow("%s, %s", kind.name, filterName) << detail::encodePng(image, options) << image;
        }
    }
    // Grey with alpha is built by hand from known rows, which also sends stored blocks through the
    // inflater.
    QTest::newRow("grey and alpha") << plainPng(QSize(3, 2), 4, kGreyAlphaRows) << greyAlphaImage();
}

void TestDecode::inflatesPlainFilesWhole()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    // There are three outcomes: an empty optional means that the file is left to libspng,
    // otherwise the Result holds the image or the reason for a refusal. A direct call is needed
    // here, since decodeSource() would hide a silent hand-over behind a correct picture.
    const std::optional<Result<QImage>> whole = detail::decodePngWhole(bytes, headerOf(bytes), expected.format(),
                                                                       kMaxSourceSide);
    QVERIFY2(whole.has_value(), "left to libspng");
    QVERIFY2(whole->ok(), qPrintable(whole->error()));
    QCOMPARE(whole->value(), expected);
    const Result<DecodedImage> widened = decodeSource(bytes, kMaxSourceSide);
    QVERIFY2(widened.ok(), qPrintable(widened.error()));
    QCOMPARE(widened.value().image, expected);
    const Result<DecodedImage> asked = decodeSource(bytes, kMaxSourceSide, GreySource::OneChannel);
    QVERIFY2(asked.ok(), qPrintable(asked.error()));
    // Colour type 0 is grey without alpha, and these files carry no transparent level, so one
    // channel is expected; for the others the request must change nothing.
    if (headerOf(bytes).colourType == 0) {
        QCOMPARE(asked.value().image, opaqueGreyChannel(expected));
    } else {
        QCOMPARE(asked.value().image, expected);
    }
}

// Files that the fast path does not vouch for go to libspng, which decodes
// or refuses them as it always has.
void TestDecode::handsOddFilesToLibspng_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("outcome");
    const QString damaged = QStringLiteral("the image data is damaged or truncated");
    const QSize size(3, 2);
    const QByteArray plain = plainPng(size, 4, kGreyAlphaRows);
    const qsizetype end = plain.indexOf("IEND") - 4;
    QByteArray badChecksum = pngChunk("tEXt", "Note\0checked");
    // Flips the lowest bit of the chunk's last byte, which belongs to its checksum; the note's
    // text stays as it was.
    badChecksum[badChecksum.size() - 1] = char(badChecksum.back() ^ 1);
    const QByteArray stream = storedZlib(kGreyAlphaRows);
    const qsizetype idat = plain.indexOf("IDAT") - 4;
    // The zlib stream is complete but divided after its fifth byte over two IDAT chunks with a
    // note between them. PNG requires the data chunks to follow one another, so the file is
    // refused though no byte of it is lost.
    const QByteArray splitData = plain.left(idat) + pngChunk("IDAT", stream.left(5)) + pngChunk("tEXt", "Note\0between")
                               + pngChunk("IDAT", stream.mid(5)) + pngChunk("IEND", {});
    QByteArray unknownFilter = kGreyAlphaRows;
    // A row is one filter byte and three pixels of 2 bytes, so index 7 is the filter byte of the
    // second row. Paeth is 4, the highest filter that PNG defines.
    unknownFilter[7] = char(5);

    QTest::newRow("bytes after its end chunk") << plain + "trailing"
                                               << "decoded";
    QTest::newRow("a chunk inside its data") << splitData << damaged;
    // libspng drops a damaged ancillary chunk; the pixels are whole.
    QTest::newRow("a damaged note after its data") << plain.left(end) + badChecksum + plain.mid(end) << "decoded";
    QTest::newRow("an unknown critical chunk after its data")
        << plainPng(size, 4, kGreyAlphaRows, {}, pngChunk("CRIT", "x")) << damaged;
    // Seven zero bytes are one more complete row than the header's height allows for.
    QTest::newRow("more data than its rows") << plainPng(size, 4, kGreyAlphaRows + QByteArray(7, '\0')) << "decoded";
    QTest::newRow("bytes after its zlib stream") << plainPng(size, 4, kGreyAlphaRows, "junk") << "decoded";
    QTest::newRow("a row filter past Paeth") << plainPng(size, 4, unknownFilter) << damaged;
}

void TestDecode::handsOddFilesToLibspng()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, outcome);
    // Requires that the fast path gives no answer at all, neither an image nor an error. What
    // decodeImage() then says is therefore the other decoder's verdict, even for files that come
    // out as damaged.
    QVERIFY(!detail::decodePngWhole(bytes, headerOf(bytes), QImage::Format_RGBA8888, kMaxSourceSide).has_value());
    const Result<QImage> decoded = decodeImage(bytes);
    QCOMPARE(decoded.ok() ? QStringLiteral("decoded") : decoded.error(), outcome);
}

// Runs with a QCoreApplication and no window system, so the tests also work on a machine without a
// display.
QTEST_GUILESS_MAIN(TestDecode)
#include "tst_decode.moc"
