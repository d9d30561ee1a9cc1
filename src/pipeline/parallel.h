#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <cstddef>
#include <numeric>
#include <vector>

namespace vuredare {

// The pool that CPU filters split their work over, one thread per core. Their
// callers are workers of the global pool: pieces queued there behind other
// work could stall them. Its threads outlive a call, which saves starting
// them each time.
QThreadPool& pipelinePool();

// Runs piece(i) for every i in 0..count-1 on the threads of `pool` as they come
// free, or on the calling thread alone when `pool` is null, and returns when
// every piece is done. The pieces never wait on anything, and a caller waiting
// for a piece that no thread has taken yet runs it itself, so a busy pool
// delays the work but cannot stall it.
template <typename Piece>
void forEachPiece(std::size_t count, const Piece& piece, QThreadPool* pool = &pipelinePool())
{
    if (!pool || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            piece(i);
        return;
    }
    std::vector<std::size_t> indices(count);
    std::iota(indices.begin(), indices.end(), std::size_t(0));
    QtConcurrent::blockingMap(pool, indices, [&piece](std::size_t i) { piece(i); });
}

} // namespace vuredare
