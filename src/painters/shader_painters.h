#pragma once

#include "pipeline/gpu.h"

#include <QPointF>
#include <QSizeF>

namespace vuredare {

// Painters are built afresh from the state on every rebuild. paint() sets every
// slot and sampler of the long-lived shader instance and fills the current GL
// viewport; shouldRepaint() compares with the painter being replaced (images by
// identity, doubles by plain equality, the shader never).

struct NormalShaderPainter {
    ShaderPtr shader;
    ImagePtr image;
    double strength = 2.5;
    bool invertX = false;
    bool invertY = false;
    int channel = 0;
    double kernelScale = 1;
    bool seamless = false;

    void paint(QSizeF size) const;
    bool shouldRepaint(const NormalShaderPainter& previous) const;
};

struct LightingPreviewPainter {
    ShaderPtr shader;
    ImagePtr normalImage;
    QPointF lightDir;
    double shininess = 32;
    double specular = 0.8;

    void paint(QSizeF size) const;
    bool shouldRepaint(const LightingPreviewPainter& previous) const;
};

struct MaterialPreviewPainter {
    ShaderPtr shader;
    ImagePtr image;
    ImagePtr normalImage;
    QPointF lightDir;
    double shininess = 32;
    double specular = 0.8;

    void paint(QSizeF size) const;
    bool shouldRepaint(const MaterialPreviewPainter& previous) const;
};

struct DisplacementShaderPainter {
    ShaderPtr shader;
    ImagePtr image;
    double depthExponent = 1;
    double contrastBoost = 1;
    bool invert = false;

    void paint(QSizeF size) const;
    bool shouldRepaint(const DisplacementShaderPainter& previous) const;
};

} // namespace vuredare
