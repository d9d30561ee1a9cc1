#pragma once

#include <QtGlobal>

#include <vector>

namespace vuredare::batch {

// Memory touched on a thread ahead of the buffers that thread will allocate:
// given back to the thread's pool, it is found there already mapped. A fresh
// page costs a fault that zeroes it, about 3 us on a virtual machine, so the
// 16 MB that the first 2048 x 2048 map's render target and band buffers take
// cost 5 ms before its first band is in. The renderer's thread touches them
// while it waits for the renderer to start.
class PageWarmer {
public:
    // Up to `bytes`, at most kMaxBytes, so that the pool keeps it all.
    explicit PageWarmer(qint64 bytes);
    ~PageWarmer();
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;

    // The most it touches: what the allocator's pool keeps when freed
    // (allocator_settings.h), less a margin for what else is pooled.
    static constexpr qint64 kMaxBytes = qint64(24) << 20;

    // Touches the next piece; false once all is touched, or when memory runs
    // out (nothing is lost: the buffers then fault as they would have).
    bool touchNext();
    qint64 touchedBytes() const;

private:
    qint64 left_;
    qint64 touched_ = 0;
    std::vector<void*> pieces_;
};

} // namespace vuredare::batch
