#pragma once

#include "base/result.h"
#include "batch/batch_plan.h"
#include "batch/batch_report.h"
#include "pipeline/map_export.h"
#include "pipeline/map_stream.h"

#include <QSize>

#include <memory>
#include <vector>

namespace vuredare::batch {

// One planned map on its way out: its PNG streamed to a hidden temporary
// beside its path, or, for standard output, kept in memory until the input is
// done (a pipe cannot take back half a file).
struct MapOutput {
    PlannedOutput output;
    QSize pixels;
    std::shared_ptr<MapPngStream> stream;
};

// Makes the map's folder and opens its stream for the request's map.
Result<MapOutput> openMapOutput(const PlannedOutput& output, const MapRequest& request);

// Puts the complete maps of one input where they were planned (files, or
// standard output) and returns them as written. The files are committed
// together: none is put in place unless all are complete. Without `force` an
// existing file is not replaced.
Result<std::vector<WrittenMap>> commitMaps(const std::vector<MapOutput>& maps, bool force);

} // namespace vuredare::batch
