#pragma once

#include "base/result.h"
#include "batch/batch_plan.h"
#include "batch/batch_report.h"

#include <QImage>

#include <vector>

namespace vuredare::batch {

struct RenderedMap {
    PlannedOutput output;
    QImage pixels;
};

struct EncodedMap {
    PlannedOutput output;
    QByteArray png;
    QSize pixels;
};

// The maps of one input as PNG; the first failure, if any.
Result<std::vector<EncodedMap>> encodeMaps(const std::vector<RenderedMap>& maps);

// The bytes an input's encoded maps hold.
qint64 encodedBytes(const std::vector<EncodedMap>& maps);

// Puts the maps of one input where they were planned (files, or standard
// output) and returns them as written. The files are committed together:
// none is put in place unless all are complete (writeFilesTogether). Without
// `force` an existing file is not replaced.
Result<std::vector<WrittenMap>> commitMaps(const std::vector<EncodedMap>& maps, bool force);

} // namespace vuredare::batch
