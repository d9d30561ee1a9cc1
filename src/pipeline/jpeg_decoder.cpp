// JPEG through libjpeg-turbo directly: Qt's plugin lets libjpeg fill a cut or
// corrupt scan with grey and reports success, while libjpeg itself says so in
// a warning. Here every warning is an error. Large photos are decoded at 1/2,
// 1/4 or 1/8 scale in the DCT, so their full size is never held.
#include "pipeline/capped_rows.h"
#include "pipeline/decode.h"
#include "pipeline/decode_internal.h"

#include <QBuffer>
#include <QImageReader>

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace vuredare::detail {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

[[noreturn]] void failDecode(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1);
}

// Level -1 is a warning: corrupt or missing data that libjpeg papers over.
// Only the two about metadata it does not know leave the pixels whole.
void failOnWarning(j_common_ptr info, int level)
{
    const int code = info->err->msg_code;
    if (level < 0 && code != JWRN_JFIF_MAJOR && code != JWRN_ADOBE_XFORM)
        failDecode(info);
}

// The largest DCT reduction that still leaves at least the kept size.
unsigned reductionFor(QSize stored, int longestSide)
{
    const QSize kept = cappedSize(stored, longestSide);
    unsigned denominator = 1;
    while (denominator < 8 && stored.width() / (denominator * 2) >= unsigned(kept.width())
           && stored.height() / (denominator * 2) >= unsigned(kept.height()))
        denominator *= 2;
    return denominator;
}

// Adobe's CMYK JPEGs store the channels inverted, as Qt assumes too.
void cmykToRgba(const uchar* cmyk, uchar* rgba, int width)
{
    for (int x = 0; x < width; ++x) {
        const int k = cmyk[3];
        rgba[0] = uchar(cmyk[0] * k / 255);
        rgba[1] = uchar(cmyk[1] * k / 255);
        rgba[2] = uchar(cmyk[2] * k / 255);
        rgba[3] = 255;
        cmyk += 4;
        rgba += 4;
    }
}

QImageIOHandler::Transformations orientationOf(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.transformation();
}

// State that must survive a longjmp lives outside the function that calls setjmp.
struct Decode {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    std::optional<Result<CappedRows>> rows;
    std::vector<uchar> cmykRow;
    QString failure = damagedReason();

    ~Decode() { jpeg_destroy_decompress(&info); }
};

bool readPixels(Decode& decode, const QByteArray& bytes, DecodeRun& run)
{
    jpeg_decompress_struct& info = decode.info;
    info.err = jpeg_std_error(&decode.errors.base);
    decode.errors.base.error_exit = failDecode;
    decode.errors.base.emit_message = failOnWarning;
    if (setjmp(decode.errors.escape)) {
        if (decode.errors.base.msg_code == JERR_OUT_OF_MEMORY)
            decode.failure = notEnoughMemoryReason(QSize(int(info.image_width), int(info.image_height)));
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const QSize stored(int(info.image_width), int(info.image_height));
    if (const Status size = checkSourceSize(stored); !size.ok()) {
        decode.failure = size.error();
        return false;
    }
    run.sourceSize = stored;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    info.scale_num = 1;
    info.scale_denom = reductionFor(stored, run.longestSide);
    jpeg_start_decompress(&info);
    decode.rows = CappedRows::start(QSize(int(info.output_width), int(info.output_height)), QImage::Format_RGBA8888,
                                    run.longestSide);
    if (!decode.rows->ok()) {
        decode.failure = notEnoughMemoryReason(stored);
        return false;
    }
    CappedRows& rows = decode.rows->value();
    if (cmyk)
        decode.cmykRow.resize(size_t(info.output_width) * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW target = cmyk ? decode.cmykRow.data() : rows.row();
        jpeg_read_scanlines(&info, &target, 1);
        if (cmyk)
            cmykToRgba(decode.cmykRow.data(), rows.row(), int(info.output_width));
        rows.rowDone();
    }
    jpeg_finish_decompress(&info);
    return true;
}

QImage upright(QImage image, QImageIOHandler::Transformations turn)
{
    const bool mirror = turn.testFlag(QImageIOHandler::TransformationMirror);
    const bool flip = turn.testFlag(QImageIOHandler::TransformationFlip);
    if (mirror || flip)
        image.mirror(mirror, flip);
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace

Result<QImage> decodeJpeg(const QByteArray& bytes, DecodeRun& run)
{
    Result<QImage> kept = [&]() -> Result<QImage> {
        Decode decode;
        if (!readPixels(decode, bytes, run))
            return Result<QImage>::failure(decode.failure);
        return decode.rows->value().finish();
    }();
    if (!kept.ok())
        return kept;
    const QSize size = kept.value().size();
    const QImageIOHandler::Transformations turn = orientationOf(bytes);
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        run.sourceSize.transpose();
    QImage turned = upright(std::move(kept).value(), turn);
    if (turned.isNull())
        return Result<QImage>::failure(notEnoughMemoryReason(size));
    return turned;
}

} // namespace vuredare::detail
