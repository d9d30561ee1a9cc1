#pragma once

#include <QByteArray>
#include <QImage>

#include <vector>

// The encoder's knobs, for the benchmark that chose the defaults and for tests.
namespace vuredare::detail {

// PNG row filters, numbered as in the file. Adaptive picks, per row, the
// filter whose output has the smallest sum of absolute values (bytes read as
// signed).
enum class PngFilter { None, Sub, Up, Average, Paeth, Adaptive };

enum class DeflateStrategy { Default, Filtered, Rle };

// One way to encode a run of rows.
struct SegmentEncoding {
    PngFilter filter;
    int compressionLevel;
    DeflateStrategy strategy;
};

struct PngEncodeOptions {
    // Every segment is encoded in each of these ways and the smallest result
    // kept: unfiltered rows win on grainy maps (as made from photos), Paeth on
    // smooth ones, and Paeth with run-length matching on flat, synthetic ones.
    std::vector<SegmentEncoding> encodings = {{PngFilter::None, 5, DeflateStrategy::Default},
                                              {PngFilter::Paeth, 5, DeflateStrategy::Default},
                                              {PngFilter::Paeth, 1, DeflateStrategy::Rle}};
    // RGB when every pixel is opaque, grey when R = G = B as well.
    bool reduceColourType = true;
    // 0: the encoder's own thread pool; 1: the calling thread only; n > 1: a
    // pool of n threads.
    int threadCount = 0;
};

QByteArray encodePng(const QImage& image, const PngEncodeOptions& options);

} // namespace vuredare::detail
