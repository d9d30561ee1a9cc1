#pragma once

#include "batch/batch_plan.h"
#include "batch/batch_report.h"
#include "pipeline/result.h"

#include <QImage>

#include <vector>

namespace vuredare::batch {

struct RenderedMap {
    PlannedOutput output;
    QImage pixels;
};

// Encodes the maps of one input and puts them where they were planned (files,
// or standard output), adding each one written to `written`. The files are
// committed together: none is put in place unless all are complete
// (writeFilesTogether). Without `force` an existing file is not replaced.
Status commitMaps(const std::vector<RenderedMap>& maps, bool force, std::vector<WrittenMap>& written);

} // namespace vuredare::batch
