#pragma once

#include "base/result.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>

namespace vuredare {

// A framebuffer that a picture is drawn into again and again and read back
// into memory, for a canvas that the window system shows as a plain image:
// one frame costs the picture and one copy, not a composition of the whole
// window on the GPU. Lives and dies with a context of the shared group current.
class PictureTarget {
public:
    PictureTarget();
    ~PictureTarget();
    PictureTarget(const PictureTarget&) = delete;
    PictureTarget& operator=(const PictureTarget&) = delete;

    // Clears a framebuffer of `pixels` to transparent, runs `draw` on it with
    // its viewport over all of it, and reads it into `into` top row first as
    // premultiplied ARGB32, the raster painter's own format (straight-alpha
    // blending over transparent leaves premultiplied colours). `into` is
    // reused when it has the size already. Needs a current context of the
    // shared group.
    //
    // Drawn upside down instead, the picture would need no turning over, but
    // a scaled picture's texels are chosen from interpolated positions, and
    // those differ in their last bits between the two ways up.
    Status render(QSize pixels, const std::function<void()>& draw, QImage& into);

private:
    struct Framebuffer;
    std::unique_ptr<Framebuffer> framebuffer_;
};

} // namespace vuredare
