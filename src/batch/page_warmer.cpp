#include "batch/page_warmer.h"

#include "batch/allocator_settings.h"

#include <algorithm>
#include <cstdlib>

namespace vuredare::batch {

namespace {

// Pooled, not mapped on its own (kMappedAllocationBytes), and small enough
// that the thread goes back to its events between pieces.
constexpr qint64 kPieceBytes = qint64(1) << 20;
constexpr qint64 kPageBytes = 4096;

static_assert(PageWarmer::kMaxBytes < kPoolTrimBytes && kPieceBytes < kMappedAllocationBytes);

} // namespace

PageWarmer::PageWarmer(qint64 bytes) : left_(std::clamp<qint64>(bytes, 0, kMaxBytes)) {}

PageWarmer::~PageWarmer()
{
    // Freed side by side, the pieces join into one free block, which the
    // next allocations of this thread are carved from.
    for (void* piece : pieces_)
        std::free(piece);
}

bool PageWarmer::touchNext()
{
    if (left_ <= 0)
        return false;
    const qint64 bytes = std::min(left_, kPieceBytes);
    auto* piece = static_cast<volatile char*>(std::malloc(size_t(bytes)));
    if (!piece) {
        left_ = 0;
        return false;
    }
    // One write a page maps it; volatile, so that the compiler keeps writes
    // to memory that is freed unread.
    for (qint64 offset = 0; offset < bytes; offset += kPageBytes)
        piece[offset] = 0;
    pieces_.push_back(const_cast<char*>(piece));
    touched_ += bytes;
    left_ -= bytes;
    return left_ > 0;
}

qint64 PageWarmer::touchedBytes() const
{
    return touched_;
}

} // namespace vuredare::batch
