/*
 * Opens an OpenGL 3.3 core context that has no window or surface behind it. The display is found
 * and initialised first, then a context is made on it, then that context is made current and
 * handed out. The first step that fails ends the chain, and create() puts a common prefix before
 * its reason. On success the context is current on the thread that called create(), so another
 * thread can take it over only after doneCurrent() there.
 */
#include <epoxy/egl.h>

#include "pipeline/headless_context.h"

namespace vuredare {

namespace {

// eglGetError reports the last EGL call of this thread and clears the error, so this must run
// before any other EGL call. An uninitialised display, for example, prints as "EGL error 0x3001".
QString eglFailure(const char* step)
{
    return QStringLiteral("%1 failed (EGL error 0x%2)").arg(QLatin1String(step)).arg(eglGetError(), 0, 16);
}

Result<EGLDisplay> surfacelessDisplay()
{
    // Asked of EGL_NO_DISPLAY, these are client extensions, which can be queried before a display
    // exists.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")
        || !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
        return Result<EGLDisplay>::failure(
            QStringLiteral("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless); install Mesa's EGL driver"));

    // vuredare-batch's executable starts initialising this same display
    // before the tool is loaded (src/batch/launcher/main.cpp).
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return Result<EGLDisplay>::failure(eglFailure("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)"));
    if (!eglInitialize(display, nullptr, nullptr))
        return Result<EGLDisplay>::failure(eglFailure("eglInitialize"));
    // A display's own extensions can be queried only once it is initialised. makeCurrent() relies
    // on this one, since it binds the context without surfaces.
    if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context"))
        return Result<EGLDisplay>::failure(QStringLiteral("EGL display lacks EGL_KHR_surfaceless_context"));
    return display;
}

Result<EGLContext> coreContext(EGLDisplay display)
{
    // The bound API is per thread and starts as OpenGL ES; eglCreateContext makes a context for
    // whichever is bound.
    if (!eglBindAPI(EGL_OPENGL_API))
        return Result<EGLContext>::failure(eglFailure("eglBindAPI(EGL_OPENGL_API)"));

    // No surface is ever made, so any surface type will do.
    const EGLint configAttributes[] = {
        EGL_RENDERABLE_TYPE,
        EGL_OPENGL_BIT,
        EGL_SURFACE_TYPE,
        0,
        EGL_RED_SIZE,
        8,
        EGL_GREEN_SIZE,
        8,
        EGL_BLUE_SIZE,
        8,
        EGL_ALPHA_SIZE,
        8,
        EGL_NONE,
    };
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    // The call can succeed with no match at all, so the count is tested too.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount < 1)
        return Result<EGLContext>::failure(QStringLiteral("no EGL config for desktop OpenGL on the surfaceless platform"));

    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,        EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE,
    };
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT)
        return Result<EGLContext>::failure(eglFailure("eglCreateContext (OpenGL 3.3 core)"));
    return context;
}

} // namespace

Result<std::shared_ptr<HeadlessContext>> HeadlessContext::create()
{
    using Made = Result<std::shared_ptr<HeadlessContext>>;
    auto unavailable = [](const QString& reason) {
        return Made::failure(QStringLiteral("Headless OpenGL unavailable: ") + reason);
    };
    auto display = surfacelessDisplay();
    if (!display.ok())
        return unavailable(display.error());
    auto context = coreContext(display.value());
    if (!context.ok())
        return unavailable(context.error());

    // The new object owns the context before makeCurrent() is tried, so a failure there destroys
    // it through the destructor.
    std::shared_ptr<HeadlessContext> made(new HeadlessContext);
    made->display_ = display.value();
    made->context_ = context.value();
    if (!made->makeCurrent())
        return unavailable(eglFailure("eglMakeCurrent"));
    return made;
}

HeadlessContext::~HeadlessContext()
{
    doneCurrent();
    eglDestroyContext(display_, context_);
    // The display stays initialised: it is one per process and other
    // contexts may still live on it.
}

bool HeadlessContext::makeCurrent()
{
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

void HeadlessContext::doneCurrent()
{
    // Another context that is current on this thread is left alone.
    if (eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

} // namespace vuredare
