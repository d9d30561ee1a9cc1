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

// zlib with its default matching; zlib matching only runs of the byte before
// (Z_RLE); libdeflate, whose levels go up to 12; the encoder's own deflater of
// runs, which makes what zlib's Z_RLE makes (within a few bytes either way)
// in half the time. The run-length ways have no levels.
enum class Deflater { Zlib, ZlibRle, Libdeflate, Runs };

// One way to encode a run of rows.
struct SegmentEncoding {
    PngFilter filter;
    Deflater deflater;
    int compressionLevel;
    // The sample depth (8 or 16 bits) this way is meant for; 0 for both.
    int sampleBits = 0;
};

struct PngEncodeOptions {
    // Each segment is encoded in the one of these ways that makes its first
    // rows (at least `trialBytes` of them once filtered) smallest, the earlier
    // one on a tie. Unfiltered rows win on grainy maps (as made from photos);
    // filtered ones with run-length matching on smooth and flat maps, where
    // they also beat full matching at any level: Paeth on most normal maps
    // and 16-bit ones, adaptive filtering on most 8-bit height maps.
    // libdeflate's level 4 compresses unfiltered 8-bit rows better than
    // zlib's level 5 in a third of its time; on 16-bit rows it loses to zlib
    // by 5 % and level 6, twice as slow, is needed to win.
    std::vector<SegmentEncoding> encodings = {{PngFilter::None, Deflater::Libdeflate, 4, 8},
                                              {PngFilter::None, Deflater::Libdeflate, 6, 16},
                                              {PngFilter::Paeth, Deflater::Runs, 0},
                                              {PngFilter::Adaptive, Deflater::Runs, 0}};
    // Shorter trials chose worse on maps made with photo prep, where the
    // ways come within a few percent of each other.
    size_t trialBytes = size_t(16) * 1024;
    // RGB when every pixel is opaque, grey when R = G = B as well.
    bool reduceColourType = true;
    // 0: the encoder's own thread pool; 1: the calling thread only; n > 1: a
    // pool of n threads.
    int threadCount = 0;
};

QByteArray encodePng(const QImage& image, const PngEncodeOptions& options);

} // namespace vuredare::detail
