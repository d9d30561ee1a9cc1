/*
 * Creates an OpenGL context with an offscreen surface to render without a window. It needs the
 * QApplication and the attribute set in VuredareApp::prepare() first, since the global share
 * context comes from them.
 */
#include "shell/qt_render_context.h"

namespace vuredare {

QSurfaceFormat requestedSurfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    return format;
}

QtRenderContext::QtRenderContext()
    : surface_(std::make_unique<QOffscreenSurface>()), context_(std::make_unique<QOpenGLContext>())
{
    surface_->setFormat(requestedSurfaceFormat());
    surface_->create();
    // Format and share context take effect in create(), so both are set before it.
    context_->setFormat(requestedSurfaceFormat());
    context_->setShareContext(QOpenGLContext::globalShareContext());
    context_->create();
}

bool QtRenderContext::makeCurrent()
{
    return isValid() && context_->makeCurrent(surface_.get());
}

} // namespace vuredare
