/*
 * Turns a picture into a grey map by setting each pixel's brightness against the mean of samples
 * around it. The source is first reduced to one float per pixel, either a single channel or
 * luminance(). Each output pixel is then worked out from that buffer alone, with reduce() bringing
 * samples beyond the border back inside. The sample positions come from photoPrepOffsets() in the
 * pipeline, so a change there moves this result too.
 */
#pragma once

// Photo prep written the plain, obviously correct way, one pixel and one sample
// at a time: what the tests compare the fast filter with, and the benchmark's
// baseline.

#include "pipeline/photo_prep.h"

#include <QImage>
#include <QPoint>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vuredare::test {

inline double luminance(int r, int g, int b)
{
    return r / 255.0 * 0.299 + g / 255.0 * 0.587 + b / 255.0 * 0.114;
}

inline int reduce(int index, int size, bool wrap)
{
    // C++ keeps the sign of the dividend in %, hence the added size: index -3 of 10 gives -3, then
    // 7. Clamping gives 0 instead. An empty size would divide by zero, but the loops never run
    // then.
    return wrap ? ((index % size) + size) % size : std::clamp(index, 0, size - 1);
}

// The filter written the plain way, one pixel and one sample at a time.
inline QImage referencePhotoPrep(const QImage& source, const PhotoPrepOptions& options)
{
    const QImage pixels = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int w = pixels.width();
    const int h = pixels.height();
    // Channels 1 to 4 pick red, green, blue or alpha; any other value means luminance.
    const bool single = options.channel >= 1 && options.channel <= 4;
    std::vector<float> channel(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uchar* p = pixels.constScanLine(y) + 4 * x;
            channel[y * w + x] = static_cast<float>(single ? p[options.channel - 1] / 255.0 : luminance(p[0], p[1], p[2]));
        }
    }
    const std::vector<QPoint> offsets = photoPrepOffsets(photoPrepSampleRadius(options));
    QImage output(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = channel[y * w + x];
            for (const QPoint& offset : offsets) {
                const int sx = reduce(x + offset.x(), w, options.seamless);
                const int sy = reduce(y + offset.y(), h, options.seamless);
                sum += channel[sy * w + sx];
            }
            // The centre and its offsets share the divisor 17, so this is a true mean only with 16
            // offsets. It is narrowed to float while the later steps stay in double; dropping the
            // cast can tip a value across a rounding edge.
            const double m = static_cast<float>(sum / 17);
            const double c = channel[y * w + x];
            // With c 0.6 and m 0.4, t is 0.7. An amount of 0.5 gives d 0.65, smoothing 0.2 gives s
            // 0.6, contrast 1.5 gives u 0.65, and q is 166, or 89 when inverted.
            const double t = std::clamp(c - m + 0.5, 0.0, 1.0);
            const double d = c + (t - c) * options.amount;
            const double s = d + (m - d) * options.smoothing;
            const double u = std::clamp((s - 0.5) * options.contrast + 0.5, 0.0, 1.0);
            const double v = options.invert ? 1 - u : u;
            const auto q = static_cast<uchar>(std::clamp(std::lround(v * 255), 0L, 255L));
            uchar* out = output.scanLine(y) + 4 * x;
            out[0] = q;
            out[1] = q;
            out[2] = q;
            out[3] = 255;
        }
    }
    return output;
}

} // namespace vuredare::test
