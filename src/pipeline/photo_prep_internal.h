#pragma once

#include "pipeline/photo_prep.h"

namespace vuredare {
class WorkerThreads;
}

namespace vuredare::internal {

// photoPrepPixels with its rows shared among the threads of `pool`, or on the
// calling thread alone when `pool` is null; benchmarks and tests choose the
// split with it. The result does not depend on it.
QImage photoPrepPixels(const QImage& source, const PhotoPrepOptions& options, WorkerThreads* pool);

} // namespace vuredare::internal
