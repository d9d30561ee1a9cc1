// Feeds arbitrary bytes to the decode step the app and the batch tool use.
// Beyond the sanitizers' own checks, a success must be a real image within
// the caps and a failure must say why. A PNG is decoded a second time with
// its checksums made right (every chunk's, and its zlib stream's when that
// inflates), so that mutations reach the pixel data and what reads it;
// whatever that decode keeps at full size must be the pixels libspng decodes
// from the same file on its own.
#include "pipeline/decode.h"
#include "pipeline/image.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <spng.h>
#include <zlib.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "decode broke its promise: %s\n", what);
    std::abort();
}

void checkDecoded(const vuredare::Result<QImage>& decoded)
{
    if (!decoded.ok()) {
        if (decoded.error().isEmpty())
            fail("a failure without a reason");
        return;
    }
    const QImage& image = decoded.value();
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        fail("an empty image reported as success");
    if (image.width() > vuredare::kMaxImageSide || image.height() > vuredare::kMaxImageSide)
        fail("an image larger than the cap");
    if (image.format() != vuredare::keptFormat(image.format()))
        fail("an image in a format the pipeline does not keep");
    // Every pixel must be readable: a short buffer shows up under ASan here.
    volatile quint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (qsizetype x = 0; x < image.bytesPerLine(); ++x)
            sum = sum + row[x];
    }
}

bool isPng(const QByteArray& bytes)
{
    return bytes.startsWith("\x89PNG\r\n\x1A\n");
}

constexpr qsizetype kChunkFrameBytes = 12; // length, type and checksum

// Calls `visit(at, length)` for each whole chunk: its length field's offset
// and its data's length.
template <typename Visit>
void forEachChunk(const QByteArray& png, Visit visit)
{
    for (qsizetype at = 8; at + kChunkFrameBytes <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (length > quint32(png.size() - at - kChunkFrameBytes))
            return;
        visit(at, qsizetype(length));
        at += kChunkFrameBytes + qsizetype(length);
    }
}

// The zlib stream's Adler-32 made right when the IDAT data inflate, so that
// mutated samples and filter bytes are read instead of refused at the end.
void makeAdlerRight(QByteArray& png)
{
    constexpr qsizetype kZlibHeaderBytes = 2;
    constexpr qsizetype kAdlerBytes = 4;
    constexpr qint64 kMostInflated = qint64(16) << 20;
    std::vector<std::pair<qsizetype, qsizetype>> pieces; // where each IDAT's data lies, and its length
    QByteArray stream;
    forEachChunk(png, [&](qsizetype at, qsizetype length) {
        if (std::memcmp(png.constData() + at + 4, "IDAT", 4) == 0) {
            pieces.emplace_back(at + 8, length);
            stream.append(png.constData() + at + 8, length);
        }
    });
    z_stream inflater{};
    if (stream.size() < kZlibHeaderBytes + kAdlerBytes || inflateInit2(&inflater, -MAX_WBITS) != Z_OK)
        return;
    inflater.next_in = reinterpret_cast<Bytef*>(stream.data() + kZlibHeaderBytes);
    inflater.avail_in = uInt(stream.size() - kZlibHeaderBytes);
    uLong adler = adler32(0, nullptr, 0);
    std::vector<Bytef> out(size_t(1) << 16);
    int status = Z_OK;
    for (qint64 inflated = 0; status == Z_OK && inflated < kMostInflated;) {
        inflater.next_out = out.data();
        inflater.avail_out = uInt(out.size());
        status = inflate(&inflater, Z_NO_FLUSH);
        const uInt produced = uInt(out.size()) - inflater.avail_out;
        adler = adler32(adler, out.data(), produced);
        inflated += produced;
    }
    const qsizetype adlerAt = stream.size() - qsizetype(inflater.avail_in);
    inflateEnd(&inflater);
    if (status != Z_STREAM_END || adlerAt + kAdlerBytes > stream.size())
        return;
    uchar bytes[kAdlerBytes];
    qToBigEndian(quint32(adler), bytes);
    for (qsizetype i = 0; i < kAdlerBytes; ++i) {
        qsizetype offset = adlerAt + i;
        for (const auto& [start, length] : pieces) {
            if (offset < length) {
                png[start + offset] = char(bytes[i]);
                break;
            }
            offset -= length;
        }
    }
}

QByteArray withChecksumsMadeRight(QByteArray png)
{
    makeAdlerRight(png);
    forEachChunk(png, [&](qsizetype at, qsizetype length) {
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + at + 4), uInt(length + 4));
        qToBigEndian(quint32(crc), png.data() + at + 8 + length);
    });
    return png;
}

struct FreeContext {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// libspng's decode of the image data as RGBA at the file's depth (the
// chunks after it unread); nullopt when it refuses them.
std::optional<QByteArray> libspngPixels(const QByteArray& png)
{
    const std::unique_ptr<spng_ctx, FreeContext> context(spng_ctx_new(0));
    spng_ihdr header{};
    if (!context || spng_set_png_buffer(context.get(), png.constData(), size_t(png.size())) != 0
        || spng_get_ihdr(context.get(), &header) != 0)
        return std::nullopt;
    const int format = header.bit_depth == 16 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    size_t bytes = 0;
    if (spng_decoded_image_size(context.get(), format, &bytes) != 0)
        return std::nullopt;
    QByteArray pixels(qsizetype(bytes), '\0');
    if (spng_decode_image(context.get(), pixels.data(), bytes, format, SPNG_DECODE_TRNS) != 0)
        return std::nullopt;
    return pixels;
}

// A decoded image that is not scaled down holds libspng's pixels.
void checkAgainstLibspng(const QByteArray& png, const vuredare::Result<QImage>& decoded)
{
    if (!decoded.ok())
        return;
    const QImage& image = decoded.value();
    const std::optional<QByteArray> reference = libspngPixels(png);
    if (!reference)
        fail("a PNG decoded whose image data libspng refuses");
    const qsizetype rowBytes = qsizetype(image.width()) * (image.depth() / 8);
    if (reference->size() != rowBytes * image.height())
        return; // scaled to the cap
    for (int y = 0; y < image.height(); ++y)
        if (std::memcmp(image.constScanLine(y), reference->constData() + y * rowBytes, size_t(rowBytes)) != 0)
            fail("PNG pixels other than libspng's");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Qt finds its image plugins through the application object.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkDecoded(vuredare::decodeImage(bytes));
    if (isPng(bytes)) {
        const QByteArray checked = withChecksumsMadeRight(bytes);
        const vuredare::Result<QImage> decoded = vuredare::decodeImage(checked);
        checkDecoded(decoded);
        checkAgainstLibspng(checked, decoded);
    }
    return 0;
}
