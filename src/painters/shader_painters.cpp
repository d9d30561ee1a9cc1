#include "painters/shader_painters.h"

#include "pipeline/uniform_layouts.h"

namespace vuredare {

void NormalShaderPainter::paint(QSizeF size) const
{
    applyNormalUniforms(*shader, image, size, {strength, invertX, invertY, channel, kernelScale, seamless});
    shader->draw();
}

bool NormalShaderPainter::shouldRepaint(const NormalShaderPainter& previous) const
{
    return strength != previous.strength || invertX != previous.invertX || invertY != previous.invertY
        || channel != previous.channel || kernelScale != previous.kernelScale || seamless != previous.seamless
        || image != previous.image;
}

void LightingPreviewPainter::paint(QSizeF size) const
{
    applyLightUniforms(*shader, size, {lightDir, shininess, specular});
    shader->setImageSampler(0, normalImage);
    shader->draw();
}

bool LightingPreviewPainter::shouldRepaint(const LightingPreviewPainter& previous) const
{
    return lightDir.x() != previous.lightDir.x() || lightDir.y() != previous.lightDir.y()
        || shininess != previous.shininess || specular != previous.specular || normalImage != previous.normalImage;
}

void MaterialPreviewPainter::paint(QSizeF size) const
{
    applyLightUniforms(*shader, size, {lightDir, shininess, specular});
    shader->setImageSampler(0, image);
    shader->setImageSampler(1, normalImage);
    shader->draw();
}

bool MaterialPreviewPainter::shouldRepaint(const MaterialPreviewPainter& previous) const
{
    return lightDir.x() != previous.lightDir.x() || lightDir.y() != previous.lightDir.y()
        || shininess != previous.shininess || specular != previous.specular
        || normalImage != previous.normalImage || image != previous.image;
}

void DisplacementShaderPainter::paint(QSizeF size) const
{
    applyHeightUniforms(*shader, image, size, {depthExponent, contrastBoost, invert});
    shader->draw();
}

bool DisplacementShaderPainter::shouldRepaint(const DisplacementShaderPainter& previous) const
{
    return depthExponent != previous.depthExponent || contrastBoost != previous.contrastBoost
        || invert != previous.invert || image != previous.image;
}

} // namespace vuredare
