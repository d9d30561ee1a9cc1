#pragma once

#include "pipeline/render_context.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <memory>

namespace vuredare {

// An offscreen OpenGL context in Qt's global share group, so textures and
// programs made here are usable by the on-screen canvas.
class QtRenderContext : public RenderContext {
public:
    QtRenderContext();
    bool isValid() const { return context_ && context_->isValid(); }
    bool makeCurrent() override;

private:
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
};

// The surface format every context of the program asks for.
QSurfaceFormat requestedSurfaceFormat();

} // namespace vuredare
