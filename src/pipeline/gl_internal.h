#pragma once

// GL helpers shared by the pipeline's render code. Include only from a .cpp
// of src/pipeline, after <epoxy/gl.h>.

#include "base/result.h"
#include "pipeline/gpu.h"

#include <QImage>
#include <QString>

#include <array>
#include <utility>

namespace vuredare::gl {

// Move-only owner of one GL object name; deletes it in whatever context is
// current, which must be one of the group that made it.
template <typename Delete>
class GlObject {
public:
    explicit GlObject(GLuint name = 0) : name_(name) {}
    ~GlObject() { reset(); }
    GlObject(GlObject&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    GlObject& operator=(GlObject&& other) noexcept
    {
        if (this != &other) {
            reset();
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }
    GlObject(const GlObject&) = delete;
    GlObject& operator=(const GlObject&) = delete;

    GLuint get() const { return name_; }
    GLuint release() { return std::exchange(name_, 0); }

private:
    void reset()
    {
        if (name_ != 0)
            Delete{}(std::exchange(name_, 0));
    }
    GLuint name_;
};

struct DeleteShader {
    void operator()(GLuint name) const { glDeleteShader(name); }
};
struct DeleteProgram {
    void operator()(GLuint name) const { glDeleteProgram(name); }
};
struct DeleteTexture {
    void operator()(GLuint name) const { glDeleteTextures(1, &name); }
};
struct DeleteFramebuffer {
    void operator()(GLuint name) const { glDeleteFramebuffers(1, &name); }
};
struct DeleteVertexArray {
    void operator()(GLuint name) const { glDeleteVertexArrays(1, &name); }
};

using ShaderObject = GlObject<DeleteShader>;
using ProgramObject = GlObject<DeleteProgram>;
using TextureObject = GlObject<DeleteTexture>;
using FramebufferObject = GlObject<DeleteFramebuffer>;
using VertexArrayObject = GlObject<DeleteVertexArray>;

// Puts back what an offscreen render changes in the caller's context.
class RenderStateGuard {
public:
    RenderStateGuard()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
        glGetIntegerv(GL_VIEWPORT, viewport_.data());
        for (size_t i = 0; i < kCapabilities.size(); ++i)
            enabled_[i] = glIsEnabled(kCapabilities[i]);
    }
    ~RenderStateGuard()
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        for (size_t i = 0; i < kCapabilities.size(); ++i)
            if (enabled_[i])
                glEnable(kCapabilities[i]);
    }
    RenderStateGuard(const RenderStateGuard&) = delete;
    RenderStateGuard& operator=(const RenderStateGuard&) = delete;

    // The image must hold exactly what the program wrote.
    void disableBlendingAndTests()
    {
        for (GLenum capability : kCapabilities)
            glDisable(capability);
    }

private:
    static constexpr std::array<GLenum, 3> kCapabilities{GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST};
    GLint drawFramebuffer_ = 0;
    GLint readFramebuffer_ = 0;
    std::array<GLint, 4> viewport_{};
    std::array<GLboolean, 3> enabled_{};
};

struct TexelFormat {
    GLint internalFormat;
    GLenum componentType;
    QImage::Format imageFormat;
};

inline TexelFormat texelFormat(PixelDepth depth)
{
    if (depth == PixelDepth::Bits16)
        return {GL_RGBA16, GL_UNSIGNED_SHORT, QImage::Format_RGBA64};
    return {GL_RGBA8, GL_UNSIGNED_BYTE, QImage::Format_RGBA8888};
}

inline TextureObject makeColourTexture(int width, int height, const TexelFormat& format)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    TextureObject texture(name);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, format.internalFormat, width, height, 0, GL_RGBA, format.componentType, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return texture;
}

// Leaves errors of earlier, unrelated calls out of a render's verdict.
inline void clearPendingErrors()
{
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// A colour texture bound as the framebuffer that one render draws into.
struct OffscreenTarget {
    TextureObject colour;
    FramebufferObject framebuffer;
};

// Makes the target, binds it and points the viewport at all of it. `what`
// names the program for the error.
inline Result<OffscreenTarget> bindOffscreenTarget(int width, int height, const TexelFormat& format, const QString& what)
{
    OffscreenTarget target{makeColourTexture(width, height, format), FramebufferObject()};
    GLuint framebufferName = 0;
    glGenFramebuffers(1, &framebufferName);
    target.framebuffer = FramebufferObject(framebufferName);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.colour.get(), 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        return Result<OffscreenTarget>::failure(
            QStringLiteral("offscreen framebuffer for %1 is incomplete (0x%2)").arg(what).arg(status, 0, 16));
    glViewport(0, 0, width, height);
    return target;
}

// A GL error as the user reads it: running out of memory said as such.
inline QString glErrorText(GLenum error)
{
    const QString code = QStringLiteral("GL error 0x%1").arg(error, 0, 16);
    return error == GL_OUT_OF_MEMORY ? QStringLiteral("not enough memory for the renderer (%1)").arg(code) : code;
}

inline Status renderError(const QString& what)
{
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        return Status::failure(QStringLiteral("%1 while rendering %2").arg(glErrorText(error), what));
    return success();
}

} // namespace vuredare::gl
