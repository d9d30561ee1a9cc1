#pragma once

#include "base/result.h"

#include <QImage>
#include <QSize>

#include <vector>

namespace vuredare {

// Takes a decoded image row by row, top row first, and keeps it at
// cappedSize(longestSide): rows are copied as they are when no scaling is needed, else
// averaged over the area each kept pixel covers (in premultiplied light, so
// transparent pixels lend no colour). The full-size image never exists, so a
// large source costs its kept size plus one row.
class CappedRows {
public:
    // `format` is the rows' format and the result's: Format_RGBA8888 or
    // Format_RGBA64, straight alpha, or one opaque grey channel
    // (Format_Grayscale8 or Format_Grayscale16), scaled to the red channel
    // of its RGBA twin. Fails when memory runs out.
    static Result<CappedRows> start(QSize source, QImage::Format format, int longestSide);

    QSize sourceSize() const { return source_; }

    // Where the next row goes: sourceSize().width() pixels of the format.
    uchar* row();
    void rowDone();

    // The kept image; fails unless every row was given.
    Result<QImage> finish();

private:
    CappedRows(QSize source, QImage::Format format, QImage kept);
    template <typename Channel, int channels>
    void sumRow(const Channel* row);
    void accumulate();
    void emitRow(int target);

    QSize source_;
    QSize target_;
    QImage::Format format_;
    int sumsPerPixel_;
    QImage kept_;
    int rowsDone_ = 0;
    // Scaling only: the row being decoded; per kept pixel the weighted sums
    // of premultiplied red, green, blue and of alpha (grey and alpha for one
    // grey channel), for the source row, for the kept row being filled and
    // for the one after it; and per source column the kept column it starts
    // in and its weight there.
    std::vector<uchar> scratch_;
    std::vector<qint64> rowSums_;
    std::vector<qint64> sums_;
    std::vector<qint64> nextSums_;
    std::vector<int> firstColumn_;
    std::vector<int> leftWeight_;
    int filledRow_ = 0;
};

} // namespace vuredare
