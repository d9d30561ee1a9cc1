#include "painters/shader_painters.h"

#include "pipeline/uniform_layouts.h"

namespace vuredare {

void NormalShaderPainter::paint(QSizeF size, const QRectF& window) const
{
    applyNormalUniforms(*shader, image, size, settings);
    shader->draw(window);
}

bool NormalShaderPainter::shouldRepaint(const NormalShaderPainter& previous) const
{
    return settings != previous.settings || image != previous.image;
}

void LightingPreviewPainter::paint(QSizeF size, const QRectF& window) const
{
    applyLightUniforms(*shader, size, settings);
    shader->setImageSampler(0, normalImage);
    shader->draw(window);
}

bool LightingPreviewPainter::shouldRepaint(const LightingPreviewPainter& previous) const
{
    return settings != previous.settings || normalImage != previous.normalImage;
}

void MaterialPreviewPainter::paint(QSizeF size, const QRectF& window) const
{
    applyLightUniforms(*shader, size, settings);
    shader->setImageSampler(0, image);
    shader->setImageSampler(1, normalImage);
    shader->draw(window);
}

bool MaterialPreviewPainter::shouldRepaint(const MaterialPreviewPainter& previous) const
{
    return settings != previous.settings || normalImage != previous.normalImage || image != previous.image;
}

void DisplacementShaderPainter::paint(QSizeF size, const QRectF& window) const
{
    applyHeightUniforms(*shader, image, size, settings);
    shader->draw(window);
}

bool DisplacementShaderPainter::shouldRepaint(const DisplacementShaderPainter& previous) const
{
    return settings != previous.settings || image != previous.image;
}

void ImageCopyPainter::paint(QSizeF size, const QRectF& window) const
{
    shader->setFloat(0, size.width());
    shader->setFloat(1, size.height());
    shader->setImageSampler(0, image);
    shader->draw(window);
}

bool ImageCopyPainter::shouldRepaint(const ImageCopyPainter& previous) const
{
    return image != previous.image;
}

} // namespace vuredare
