#pragma once

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "batch/batch_report.h"
#include "batch/interruption.h"
#include "pipeline/worker_threads.h"

#include <functional>
#include <vector>

namespace vuredare::batch {

// Called on the calling thread as each input is done (converted or failed).
using ProgressCallback = std::function<void(int done, int total)>;

struct RunHooks {
    ProgressCallback progress;
    // When it is requested, the run starts no more work, finishes the writes
    // in flight and reports every input not done as interrupted.
    Interruption* interruption = nullptr;
    WorkerThreads::ThreadMaker makeThread = WorkerThreads::makeThread;
    // Called on the calling thread as the maps of the input at this index of
    // the plan are about to be rendered.
    std::function<void(size_t index)> beforeRender;
    // Set when the process ends right after the run: the renderer (context,
    // programs and what they draw with) and the idle worker threads are left
    // to the system rather than torn down, which takes Mesa and the joins
    // several milliseconds of a short run.
    bool processEndsAfter = false;
};

// Converts the planned inputs as the app exports them. Reading, decoding,
// photo prep, PNG encoding and the file writes run on `options.jobs` worker
// threads; the GPU renders run one at a time on the calling thread, on its
// own headless OpenGL context, one per turn of its event loop so that the
// results of the workers are taken in between. An input is read only while
// its file fits in the memory budget, and decoded only once the memory its
// conversion is estimated to hold fits too (or it would be alone). Inputs
// planned as up to date are reported so and not read. Needs a
// QCoreApplication. Returns one report per planned input, in the same order;
// refused inputs keep their reason.
RunOutcome runBatch(const std::vector<PlannedInput>& inputs, const BatchOptions& options, const RunHooks& hooks = {});

} // namespace vuredare::batch
