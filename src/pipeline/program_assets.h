#pragma once

#include <array>

namespace vuredare::program_assets {

// The fragment programs shipped beside the executable.
inline constexpr char kNormalMap[] = "shaders/normal_map.frag";
inline constexpr char kLightingPreview[] = "shaders/lighting_preview.frag";
inline constexpr char kMaterialPreview[] = "shaders/material_preview.frag";
inline constexpr char kDisplacementMap[] = "shaders/displacement_map.frag";

// All four, in the order the app loads them.
inline constexpr std::array kAll = {kNormalMap, kLightingPreview, kMaterialPreview, kDisplacementMap};

} // namespace vuredare::program_assets
