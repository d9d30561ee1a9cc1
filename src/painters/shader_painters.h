#pragma once

#include "pipeline/gpu.h"
#include "pipeline/settings.h"

#include <QSizeF>

namespace vuredare {

// Painters are built afresh from the state on every rebuild. paint() sets every
// slot and sampler of the long-lived shader instance and fills the current GL
// viewport with the part `window` of a `size` rectangle; shouldRepaint()
// compares with the painter being replaced (images by identity, settings by
// plain equality, the shader never). paint() fails only when the program
// variant that the settings ask for does not compile.

struct NormalShaderPainter {
    ShaderPtr shader;
    ImagePtr image;
    NormalSettings settings; // `channel` as the program reads it

    Status paint(QSizeF size, const QRectF& window = ShaderInstance::kWholeRectangle) const;
    bool shouldRepaint(const NormalShaderPainter& previous) const;
};

struct LightingPreviewPainter {
    ShaderPtr shader;
    ImagePtr normalImage;
    LightSettings settings;

    Status paint(QSizeF size, const QRectF& window = ShaderInstance::kWholeRectangle) const;
    bool shouldRepaint(const LightingPreviewPainter& previous) const;
};

struct MaterialPreviewPainter {
    ShaderPtr shader;
    ImagePtr image;
    ImagePtr normalImage;
    LightSettings settings;

    Status paint(QSizeF size, const QRectF& window = ShaderInstance::kWholeRectangle) const;
    bool shouldRepaint(const MaterialPreviewPainter& previous) const;
};

struct DisplacementShaderPainter {
    ShaderPtr shader;
    ImagePtr image;
    HeightSettings settings;

    Status paint(QSizeF size, const QRectF& window = ShaderInstance::kWholeRectangle) const;
    bool shouldRepaint(const DisplacementShaderPainter& previous) const;
};

// An image drawn as it is, texel by texel, with the image-copy program
// (compileImageCopyProgram): the canvas's full-size normal map while the
// view pans and zooms.
struct ImageCopyPainter {
    ShaderPtr shader;
    ImagePtr image;

    Status paint(QSizeF size, const QRectF& window = ShaderInstance::kWholeRectangle) const;
    bool shouldRepaint(const ImageCopyPainter& previous) const;
};

} // namespace vuredare
