/*
 * Writes settings into the numbered float slots and samplers of the map and preview programs, and
 * works out two derived figures: how far the normal-map kernel reaches and how large a preview is.
 * Slots are set by number, not by name, so the numbers here must match each program's own layout.
 * Inverted axes go in as -1 or 1, switches as 0 or 1.
 */
#include "pipeline/uniform_layouts.h"

#include "base/rounding.h"

#include <algorithm>
#include <cmath>

namespace vuredare {

namespace {
double sign(bool inverted)
{
    return inverted ? -1.0 : 1.0;
}
double flag(bool on)
{
    return on ? 1.0 : 0.0;
}
} // namespace

void applyNormalUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size, const NormalSettings& settings)
{
    shader.setFloat(0, size.width());
    shader.setFloat(1, size.height());
    shader.setFloat(2, settings.strength);
    shader.setFloat(3, sign(settings.invertX));
    shader.setFloat(4, sign(settings.invertY));
    shader.setFloat(5, settings.channel);
    shader.setFloat(6, settings.kernelScale);
    shader.setFloat(7, flag(settings.seamless));
    shader.setImageSampler(0, heightImage);
}

int normalMapReach(double kernelScale)
{
    constexpr int kSmallest = 1;
    constexpr int kLargest = 3;
    // In float, as the program receives it; bounded first so that NaN and
    // huge values stay defined.
    const float scale = float(kernelScale);
    // Written as a negation because NaN fails the comparison and so gives the smallest reach too.
    if (!(scale >= kSmallest))
        return kSmallest;
    // Adding a half and flooring takes halves upwards: 2.5 gives 3, and 1.4 gives 1.
    return std::clamp(int(std::floor(std::min(scale, float(kLargest)) + 0.5f)), kSmallest, kLargest);
}

void applyHeightUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size, const HeightSettings& settings)
{
    shader.setFloat(0, size.width());
    shader.setFloat(1, size.height());
    shader.setFloat(2, settings.depthExponent);
    shader.setFloat(3, settings.depthContrast);
    shader.setFloat(4, flag(settings.depthInvert));
    shader.setImageSampler(0, heightImage);
}

void applyLightUniforms(ShaderInstance& shader, QSizeF size, const LightSettings& settings)
{
    shader.setFloat(0, size.width());
    shader.setFloat(1, size.height());
    shader.setFloat(2, settings.lightDir.x());
    shader.setFloat(3, settings.lightDir.y());
    shader.setFloat(4, kLightHeight);
    shader.setFloat(5, settings.shininess);
    shader.setFloat(6, settings.specular);
}

QSizeF fitSize(int width, int height)
{
    const int longer = std::max(width, height);
    // 1536 × 1000 scales by 0.5 to 768 × 500, and smaller images are not enlarged. A 3000 × 1
    // strip scales to 0.256 rows, which round to 0 and are raised to 1.
    const double scale = longer > kPreviewSide ? double(kPreviewSide) / longer : 1.0;
    auto side = [scale](int pixels) { return double(std::max(1L, roundHalfAway(pixels * scale))); };
    return {side(width), side(height)};
}

} // namespace vuredare
