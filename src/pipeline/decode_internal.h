#pragma once

#include "base/result.h"
#include "pipeline/decode.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// What the decoders of single formats share with decodeImage().
namespace vuredare::detail {

QString damagedReason();
QString notEnoughMemoryReason(QSize size);
QString tooLargeReason(QSize size);

// Refuses a size from a header that no accepted image has.
Status checkSourceSize(QSize size);

// What a decoder is asked for, and what it learns on the way.
struct DecodeRun {
    int longestSide = kMaxImageSide; // the result is capped to this
    GreySource grey = GreySource::Widened;
    QSize sourceSize; // set by the decoder: the source's upright size
};

// Each decodes a whole file of its format, refuses damaged or truncated data,
// and returns the first image at cappedSize(run.longestSide) in a kept format.
Result<QImage> decodeJpeg(const QByteArray& bytes, DecodeRun& run);
Result<QImage> decodeGif(const QByteArray& bytes, DecodeRun& run);
Result<QImage> decodeTga(const QByteArray& bytes, DecodeRun& run);
Result<QImage> decodePng(const QByteArray& bytes, DecodeRun& run);

// What the header of a file for one of the decoders above declares, and what
// that decoder holds at full size while it decodes, in bytes (the kept image
// comes on top); nullopt when the header cannot be read.
struct HeaderEstimate {
    QSize size;
    bool deep = false;
    qint64 fullSizeBytes = 0;
    // Decoded as one channel for GreySource::OneChannel.
    bool oneChannel = false;
};
std::optional<HeaderEstimate> estimateJpegHeader(const QByteArray& bytes);
std::optional<HeaderEstimate> estimateGifHeader(const QByteArray& bytes);
std::optional<HeaderEstimate> estimateTgaHeader(const QByteArray& bytes);
std::optional<HeaderEstimate> estimatePngHeader(const QByteArray& bytes);

// Whether the bytes start like a TGA file that decodeTga() could read.
bool looksLikeTga(const QByteArray& bytes);

// Checks on formats that Qt decodes but whose handler fills in what a
// truncated file lacks: the data must cover what the header declares.
Status checkBmpLength(const QByteArray& bytes);
Status checkXbmLength(const QByteArray& bytes);

} // namespace vuredare::detail
