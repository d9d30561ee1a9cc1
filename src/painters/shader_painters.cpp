/*
 * Loads each painter's settings and images into its shader, then draws the requested window and
 * passes the draw's status on. Uniforms are derived from the full `size`, not from the window, so
 * a part drawn alone matches the same part of the whole. The shader instance outlives the painter,
 * so everything must be set again before draw().
 */
#include "painters/shader_painters.h"

#include "pipeline/uniform_layouts.h"

namespace vuredare {

Status NormalShaderPainter::paint(QSizeF size, const QRectF& window) const
{
    applyNormalUniforms(*shader, image, size, settings);
    return shader->draw(window);
}

bool NormalShaderPainter::shouldRepaint(const NormalShaderPainter& previous) const
{
    // Images compare by identity: new pixels behind the same pointer would not cause a repaint.
    return settings != previous.settings || image != previous.image;
}

Status LightingPreviewPainter::paint(QSizeF size, const QRectF& window) const
{
    applyLightUniforms(*shader, size, settings);
    shader->setImageSampler(0, normalImage);
    return shader->draw(window);
}

bool LightingPreviewPainter::shouldRepaint(const LightingPreviewPainter& previous) const
{
    return settings != previous.settings || normalImage != previous.normalImage;
}

Status MaterialPreviewPainter::paint(QSizeF size, const QRectF& window) const
{
    applyLightUniforms(*shader, size, settings);
    // The normal map moves to sampler 1 here, while LightingPreviewPainter binds it at 0.
    shader->setImageSampler(0, image);
    shader->setImageSampler(1, normalImage);
    return shader->draw(window);
}

bool MaterialPreviewPainter::shouldRepaint(const MaterialPreviewPainter& previous) const
{
    return settings != previous.settings || normalImage != previous.normalImage || image != previous.image;
}

Status DisplacementShaderPainter::paint(QSizeF size, const QRectF& window) const
{
    applyHeightUniforms(*shader, image, size, settings);
    return shader->draw(window);
}

bool DisplacementShaderPainter::shouldRepaint(const DisplacementShaderPainter& previous) const
{
    return settings != previous.settings || image != previous.image;
}

Status ImageCopyPainter::paint(QSizeF size, const QRectF& window) const
{
    // Slots 0 and 1 take the size of the whole rectangle, even when the window covers less.
    shader->setFloat(0, size.width());
    shader->setFloat(1, size.height());
    shader->setImageSampler(0, image);
    return shader->draw(window);
}

bool ImageCopyPainter::shouldRepaint(const ImageCopyPainter& previous) const
{
    return image != previous.image;
}

} // namespace vuredare
