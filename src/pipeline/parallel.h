#pragma once

#include "pipeline/worker_threads.h"

#include <cstddef>
#include <functional>

namespace vuredare {

// The threads that CPU filters split their work over, one per core; null
// when the system could make none. Their callers are often workers of
// another pool: pieces queued behind that pool's work could stall them.
// Made at first use; its threads outlive a call, which saves starting them
// each time.
WorkerThreads* pipelinePool();

// Runs piece(i) for every i in 0..count-1 and returns when every piece is
// done. The calling thread takes pieces too, and the threads of `pool` help
// as they come free (none when `pool` is null), so a busy pool delays the
// work but cannot stall it, and a thread that never comes only leaves more
// for the others. The first exception a piece throws is thrown here, once
// every piece taken has ended.
void forEachPiece(std::size_t count, const std::function<void(std::size_t)>& piece, WorkerThreads* pool = pipelinePool());

} // namespace vuredare
