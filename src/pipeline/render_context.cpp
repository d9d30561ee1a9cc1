/*
 * Holds the process-wide context as an atomic, non-owning pointer, null until setShared() stores
 * one.
 */
#include "pipeline/render_context.h"

#include <atomic>

namespace vuredare {

namespace {
std::atomic<RenderContext*> sharedContext{nullptr};
} // namespace

RenderContext* RenderContext::shared()
{
    return sharedContext.load();
}

void RenderContext::setShared(RenderContext* context)
{
    sharedContext.store(context);
}

} // namespace vuredare
