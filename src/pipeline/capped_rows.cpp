/*
 * Shrinks an image by area averaging while its rows arrive, with the sums kept in integers. The
 * caller writes a row where row() points and then calls rowDone(), which weights it across the
 * columns (sumRow), spreads it over one or two kept rows (accumulate) and, once a kept row is
 * complete, divides and stores it (emitRow). With equal sizes row() points into the kept image
 * itself and no sums are made. finish() comes last and hands the image over.
 */
#include "pipeline/capped_rows.h"

#include "pipeline/decode.h"
#include "pipeline/decode_internal.h"
#include "pipeline/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace vuredare {

namespace {

constexpr int kChannels = 4;
// One grey channel sums as its RGBA pixel's red and alpha do: grey times
// opaque, and opaque.
constexpr int kGreySums = 2;

bool isDeep(QImage::Format format)
{
    return format == QImage::Format_RGBA64 || format == QImage::Format_Grayscale16;
}

int channelsOf(QImage::Format format)
{
    return isGreyFormat(format) ? 1 : kChannels;
}

int bytesPerPixel(QImage::Format format)
{
    return channelsOf(format) * (isDeep(format) ? 2 : 1);
}

template <typename Channel>
Channel channelFrom(double value, double maximum)
{
    // Rounds halves up, so 127.5 becomes 128; the clamp keeps the cast within the channel's range.
    return Channel(std::clamp(std::floor(value + 0.5), 0.0, maximum));
}

} // namespace

Result<CappedRows> CappedRows::start(QSize source, QImage::Format format, int longestSide)
{
    const QSize target = cappedSize(source, longestSide);
    QImage kept(target, format);
    if (kept.isNull())
        return Result<CappedRows>::failure(detail::notEnoughMemoryReason(source));
    // QImage reports a failed allocation by being null, the vectors in the constructor by
    // throwing; both end as the same failure.
    try {
        return CappedRows(source, format, std::move(kept));
    } catch (const std::bad_alloc&) {
        return Result<CappedRows>::failure(detail::notEnoughMemoryReason(source));
    }
}

CappedRows::CappedRows(QSize source, QImage::Format format, QImage kept)
    : source_(source),
      target_(kept.size()),
      format_(format),
      sumsPerPixel_(isGreyFormat(format) ? kGreySums : kChannels),
      kept_(std::move(kept))
{
    // Without scaling the buffers below stay empty, so sumRow() and emitRow() must not run.
    if (target_ == source_)
        return;
    scratch_.resize(size_t(source_.width()) * size_t(bytesPerPixel(format_)));
    rowSums_.assign(size_t(target_.width()) * size_t(sumsPerPixel_), 0);
    sums_.assign(rowSums_.size(), 0);
    nextSums_.assign(rowSums_.size(), 0);
    // Source column x covers [x * w, (x + 1) * w) in units where a kept
    // column spans W; so it lies in one kept column or straddles two.
    const qint64 w = target_.width();
    const qint64 W = source_.width();
    firstColumn_.resize(size_t(W));
    leftWeight_.resize(size_t(W));
    for (qint64 x = 0; x < W; ++x) {
        // With 5 source columns kept as 2, column 2 covers [4, 6) and the kept edge lies at 5: it
        // starts in kept column 0 with weight 1, and the other 1 goes to column 1. Each kept
        // column's weights add up to W, here 2 + 2 + 1.
        const qint64 column = x * w / W;
        firstColumn_[size_t(x)] = int(column);
        leftWeight_[size_t(x)] = int(std::min(w, (column + 1) * W - x * w));
    }
}

uchar* CappedRows::row()
{
    if (target_ == source_)
        return kept_.scanLine(rowsDone_);
    // The same buffer serves each row, so a row must be summed by rowDone() before the next is
    // written.
    return scratch_.data();
}

void CappedRows::rowDone()
{
    // Must come before the increment: accumulate() takes rowsDone_ as the index of the row just
    // given.
    if (target_ != source_)
        accumulate();
    ++rowsDone_;
}

// Premultiplied channels (colour times alpha, alpha as it is) weighted by
// how much of each kept column a source pixel covers. Sums stay exact: even
// for 16 bits they remain below 2^61.
template <typename Channel, int channels>
void CappedRows::sumRow(const Channel* row)
{
    constexpr int sums = channels == 1 ? kGreySums : kChannels;
    std::fill(rowSums_.begin(), rowSums_.end(), 0);
    const qint64 width = target_.width();
    for (int x = 0; x < source_.width(); ++x) {
        const Channel* pixel = row + x * channels;
        std::array<qint64, sums> premultiplied{};
        if constexpr (channels == 1) {
            const qint64 opaque = std::numeric_limits<Channel>::max();
            premultiplied = {pixel[0] * opaque, opaque};
        } else {
            const qint64 alpha = pixel[3];
            premultiplied = {pixel[0] * alpha, pixel[1] * alpha, pixel[2] * alpha, alpha};
        }
        const qint64 left = leftWeight_[size_t(x)];
        qint64* sum = &rowSums_[size_t(firstColumn_[size_t(x)]) * sums];
        for (int c = 0; c < sums; ++c)
            sum[c] += premultiplied[size_t(c)] * left;
        // The last source column ends exactly at the last kept column's edge and has its full
        // weight on the left, so sums + c never runs past the end of rowSums_.
        if (left < width) {
            for (int c = 0; c < sums; ++c)
                sum[sums + c] += premultiplied[size_t(c)] * (width - left);
        }
    }
}

void CappedRows::accumulate()
{
    const bool grey = isGreyFormat(format_);
    const auto* deepRow = reinterpret_cast<const quint16*>(scratch_.data());
    if (isDeep(format_) && grey)
        sumRow<quint16, 1>(deepRow);
    else if (isDeep(format_))
        sumRow<quint16, kChannels>(deepRow);
    else if (grey)
        sumRow<uchar, 1>(scratch_.data());
    else
        sumRow<uchar, kChannels>(scratch_.data());
    // Source row y covers [y * h, (y + 1) * h) where a kept row spans H.
    const qint64 h = target_.height();
    const qint64 H = source_.height();
    const qint64 y = rowsDone_;
    // The vertical split follows the same rule as the columns: 5 rows kept as 2 give row 2 a
    // weight of 1 in each kept row.
    const qint64 keptRow = y * h / H;
    const qint64 upperWeight = std::min(h, (keptRow + 1) * H - y * h);
    const qint64 lowerWeight = h - upperWeight;
    for (size_t i = 0; i < rowSums_.size(); ++i) {
        sums_[i] += rowSums_[i] * upperWeight;
        nextSums_[i] += rowSums_[i] * lowerWeight;
    }
    // True when this source row reaches the kept row's lower edge. As h is at most H, one source
    // row completes at most one kept row.
    if ((y + 1) * h >= (keptRow + 1) * H) {
        emitRow(int(keptRow));
        // What the straddling row gave to the next kept row becomes that row's running sum.
        std::swap(sums_, nextSums_);
        std::fill(nextSums_.begin(), nextSums_.end(), 0);
    }
}

void CappedRows::emitRow(int target)
{
    const bool deep = isDeep(format_);
    const double maximum = deep ? 65535.0 : 255.0;
    // The weights of a kept pixel add up to source width times height, which turns its alpha sum
    // into a mean.
    const double area = double(source_.width()) * double(source_.height());
    const int channels = channelsOf(format_);
    // Alpha is the last sum. For grey it is index 1, which the channel loop never reaches, so it
    // serves as divisor and is not stored.
    const int alphaAt = sumsPerPixel_ - 1;
    uchar* out = kept_.scanLine(target);
    for (int x = 0; x < target_.width(); ++x) {
        const qint64* sum = &sums_[size_t(x) * size_t(sumsPerPixel_)];
        const qint64 alpha = sum[alphaAt];
        // An opaque red 255 and a transparent pixel of equal weight give red 255 and alpha 127.5,
        // stored as 128. Where alpha sums to 0 the colour is set to 0, which avoids dividing by
        // zero.
        for (int c = 0; c < channels; ++c) {
            // Straight colour is the alpha-weighted mean.
            const double value = c == alphaAt ? double(alpha) / area : (alpha > 0 ? double(sum[c]) / double(alpha) : 0.0);
            if (deep)
                reinterpret_cast<quint16*>(out)[x * channels + c] = channelFrom<quint16>(value, maximum);
            else
                out[x * channels + c] = channelFrom<uchar>(value, maximum);
        }
    }
    filledRow_ = target + 1;
}

Result<QImage> CappedRows::finish()
{
    // filledRow_ counts when scaling; otherwise emitRow() never runs and it stays 0.
    if (rowsDone_ != source_.height() || (target_ != source_ && filledRow_ != target_.height()))
        return Result<QImage>::failure(detail::damagedReason());
    return std::move(kept_);
}

} // namespace vuredare
