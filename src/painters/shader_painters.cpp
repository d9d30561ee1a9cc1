#include "painters/shader_painters.h"

#include "pipeline/uniform_layouts.h"

namespace vuredare {

Status NormalShaderPainter::paint(QSizeF size) const
{
    applyNormalUniforms(*shader, image, size, settings);
    return shader->draw();
}

bool NormalShaderPainter::shouldRepaint(const NormalShaderPainter& previous) const
{
    return settings != previous.settings || image != previous.image;
}

Status LightingPreviewPainter::paint(QSizeF size) const
{
    applyLightUniforms(*shader, size, settings);
    shader->setImageSampler(0, normalImage);
    return shader->draw();
}

bool LightingPreviewPainter::shouldRepaint(const LightingPreviewPainter& previous) const
{
    return settings != previous.settings || normalImage != previous.normalImage;
}

Status MaterialPreviewPainter::paint(QSizeF size) const
{
    applyLightUniforms(*shader, size, settings);
    shader->setImageSampler(0, image);
    shader->setImageSampler(1, normalImage);
    return shader->draw();
}

bool MaterialPreviewPainter::shouldRepaint(const MaterialPreviewPainter& previous) const
{
    return settings != previous.settings || normalImage != previous.normalImage || image != previous.image;
}

Status DisplacementShaderPainter::paint(QSizeF size) const
{
    applyHeightUniforms(*shader, image, size, settings);
    return shader->draw();
}

bool DisplacementShaderPainter::shouldRepaint(const DisplacementShaderPainter& previous) const
{
    return settings != previous.settings || image != previous.image;
}

} // namespace vuredare
