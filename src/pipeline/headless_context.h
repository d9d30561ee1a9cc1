#pragma once

#include "base/result.h"
#include "pipeline/render_context.h"

#include <memory>

namespace vuredare {

// An OpenGL 3.3 core context on Mesa's surfaceless EGL platform: no display,
// no X server. For the pipeline tests and the batch tool.
class HeadlessContext : public RenderContext {
public:
    static Result<std::shared_ptr<HeadlessContext>> create();
    ~HeadlessContext() override;
    bool makeCurrent() override;
    // Leaves the calling thread with no current context, so that another
    // thread can make this one current.
    void doneCurrent();

private:
    HeadlessContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

} // namespace vuredare
