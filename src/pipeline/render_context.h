#pragma once

#include <QString>

namespace vuredare {

// The GL context that offscreen renders, program compiles and texture uploads
// run in. The app provides one backed by Qt (sharing with the on-screen
// widgets); tests and the batch tool use a headless EGL one.
class RenderContext {
public:
    virtual ~RenderContext() = default;
    virtual bool makeCurrent() = 0;

    // The process-wide context, used by Image to release its texture.
    static RenderContext* shared();
    static void setShared(RenderContext* context);
};

} // namespace vuredare
