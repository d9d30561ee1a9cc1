#pragma once

#include "pipeline/image.h"
#include "pipeline/settings.h"

#include <QImage>
#include <QPoint>

#include <vector>

namespace vuredare {

// Parameters of one photo-prep run, taken from the settings when the run starts.
struct PhotoPrepOptions : PhotoPrepSettings {
    int channel = 0; // 0 luminance (also any value outside 1..4), 1 R, 2 G, 3 B, 4 A
    bool seamless = false;
    // How many pixels of this image one pixel of the working image covers: a
    // source filtered at its full size samples as far, in its own pixels, as
    // the working image's filter did, so the map matches what was previewed.
    double radiusScale = 1;
};

// The radius the filter uses: rounded half away from zero, then clamped to 1..64.
int photoPrepRadius(double radius);

// The radius the filter samples at: photoPrepRadius() times the radius scale
// (bounded to 1..8, the most a source can exceed the working image by),
// rounded half away from zero.
int photoPrepSampleRadius(const PhotoPrepOptions& options);

// The 16 sample offsets for a radius r, in order (dx along the row, dy down).
std::vector<QPoint> photoPrepOffsets(int r);

// The filter on 8-bit RGBA bytes, colour premultiplied by alpha (any QImage is
// converted first). Returns an opaque grey image of the same size. Split by
// rows over a thread pool of its own and blocks until done, so it may be
// called from a worker of the global pool; call it off the UI thread.
QImage photoPrepPixels(const QImage& source, const PhotoPrepOptions& options);

// The filter on an Image: a new grey Image, or `source` itself when its pixels
// cannot be read. Never disposes its input.
ImagePtr applyPhotoPrep(const ImagePtr& source, const PhotoPrepOptions& options);

} // namespace vuredare
