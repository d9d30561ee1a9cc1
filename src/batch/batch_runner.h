#pragma once

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "batch/batch_report.h"

#include <functional>
#include <vector>

namespace vuredare::batch {

// Called on the calling thread after each converted (or failed) image.
using ProgressCallback = std::function<void(int done, int total)>;

// Converts the planned inputs as the app exports them: reading, decoding,
// photo prep and PNG encoding with the file writes run on `options.jobs`
// threads; the GPU renders run one at a time on the calling thread, on its own
// headless OpenGL context. Needs a QCoreApplication. Returns one report per
// planned input, in the same order; refused inputs keep their reason.
std::vector<FileReport> runBatch(const std::vector<PlannedInput>& inputs, const BatchOptions& options,
                                 const ProgressCallback& progress = {});

} // namespace vuredare::batch
