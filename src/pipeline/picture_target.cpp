#include <epoxy/gl.h>

#include "pipeline/picture_target.h"

#include "pipeline/gl_internal.h"
#include "pipeline/render_context.h"

namespace vuredare {

struct PictureTarget::Framebuffer {
    gl::OffscreenTarget target;
    QSize size;

    // GL objects go with a context of the group current, as an Image's do;
    // without one they are left to the context's end.
    ~Framebuffer()
    {
        RenderContext* context = RenderContext::shared();
        if (!context || !context->makeCurrent()) {
            target.colour.release();
            target.framebuffer.release();
        }
    }
};

PictureTarget::PictureTarget() = default;
PictureTarget::~PictureTarget() = default;

Status PictureTarget::render(QSize pixels, const std::function<void()>& draw, QImage& into)
{
    const QString what = QStringLiteral("the canvas");
    if (pixels.isEmpty())
        return Status::failure(QStringLiteral("cannot draw an empty canvas"));
    if (into.size() != pixels || into.format() != QImage::Format_ARGB32_Premultiplied) {
        into = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        if (into.isNull())
            return Status::failure(
                QStringLiteral("not enough memory for a %1 x %2 canvas").arg(pixels.width()).arg(pixels.height()));
    }

    gl::clearPendingErrors();
    gl::RenderStateGuard guard;
    if (!framebuffer_ || framebuffer_->size != pixels) {
        framebuffer_.reset();
        auto target = gl::bindOffscreenTarget(pixels.width(), pixels.height(), gl::texelFormat(PixelDepth::Bits8), what);
        if (!target.ok())
            return Status::failure(target.error());
        framebuffer_ = std::make_unique<Framebuffer>();
        framebuffer_->target = std::move(target).value();
        framebuffer_->size = pixels;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_->target.framebuffer.get());
    guard.disableBlendingAndTests();
    glViewport(0, 0, pixels.width(), pixels.height());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    draw();

    // Rows of ARGB32 are tightly packed and 4-byte aligned; each pixel is the
    // integer 0xAARRGGBB, which is what this format and type read.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, pixels.width(), pixels.height(), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, into.bits());
    if (Status checked = gl::renderError(what); !checked.ok())
        return checked;
    // GL rows run bottom-up.
    into.mirror(false, true);
    return success();
}

} // namespace vuredare
