#pragma once

#include "pipeline/gpu.h"
#include "pipeline/settings.h"

#include <QSizeF>

namespace vuredare {

// The fixed light height of the lit previews' slot 4.
inline constexpr double kLightHeight = 1.2;

// Slots 0-7 and sampler 0 of the normal-map program.
void applyNormalUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size, const NormalSettings& settings);

// How many texels from its own the normal-map program reads: the radius of
// its kernel, 1, 2 or 3 for the kernel scale taken to the nearest whole number.
int normalMapReach(double kernelScale);

// Slots 0-4 and sampler 0 of the displacement program.
void applyHeightUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size, const HeightSettings& settings);

// Slots 0-6 of the lit previews; the caller binds the samplers.
void applyLightUniforms(ShaderInstance& shader, QSizeF size, const LightSettings& settings);

// Longest side of the normal image drawn by the lit previews.
inline constexpr int kPreviewSide = 768;

// Preview size of an image: scaled so the longer side is at most 768, each side
// rounded half away from zero and at least 1.
QSizeF fitSize(int width, int height);

} // namespace vuredare
