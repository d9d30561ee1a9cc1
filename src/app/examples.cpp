/*
 * Supplies two fixed tables of built-in example images, one of textures and one of photos. Each
 * table is built on the first call of its function and kept in a local static, so the returned
 * reference stays valid for later calls. The two helpers fill in the shared folder and the flags,
 * leaving the rows with file name and texts.
 */
#include "app/examples.h"

namespace vuredare {

namespace {
// The file name is read as Latin-1, label and kind as UTF-8. Only the two normal maps pass true
// for `reference`.
ExampleAsset texture(const char* file, const char* label, const char* kind, bool reference = false)
{
    return {QStringLiteral("assets/examples/") + QLatin1String(file), QString::fromUtf8(label), QString::fromUtf8(kind),
            reference, false};
}
ExampleAsset photo(const char* file, const char* label, const char* kind)
{
    return {QStringLiteral("assets/examples/") + QLatin1String(file), QString::fromUtf8(label), QString::fromUtf8(kind),
            false, true};
}
} // namespace

// The array size is part of the type: a ninth row needs it raised here and in the header, and a
// missing row would leave an empty entry.
const std::array<ExampleAsset, 8>& _textureExamples()
{
    static const std::array<ExampleAsset, 8> rows = {
        texture("brick_heightmap.png", "Brick height", "Height"),
        texture("brick_roughness.png", "Brick rough", "Roughness"),
        texture("brick_ao.png", "Brick AO", "Ambient occlusion"),
        texture("noise_heightmap.png", "Noise height", "Height"),
        texture("noise_roughness.png", "Noise rough", "Roughness"),
        texture("noise_ao.png", "Noise AO", "Ambient occlusion"),
        texture("brick_normalmap.png", "Brick normal", "Reference", true),
        texture("noise_normalmap.png", "Noise normal", "Reference", true),
    };
    return rows;
}

const std::array<ExampleAsset, 8>& _photoExamples()
{
    static const std::array<ExampleAsset, 8> rows = {
        photo("minifig_front.png", "Minifig front", "Painted torso"),
        photo("minifig_back.png", "Minifig back", "Painted torso"),
        photo("minifig_side.png", "Minifig side", "Painted torso"),
        photo("minifig_leg_left.png", "Minifig leg", "Painted leg"),
        photo("minifig_belt.png", "Minifig belt", "Painted belt"),
        photo("minifig_crotch.png", "Minifig crotch", "Painted part"),
        photo("minifig_foot_left.png", "Minifig foot L", "Painted foot"),
        photo("minifig_foot_right.png", "Minifig foot R", "Painted foot"),
    };
    return rows;
}

} // namespace vuredare
