/*
 * Keeps two fixed preset tables and answers lookups on them. The accessors hand out spans over the
 * static arrays, and the lookups by name and the name lists pass those spans to two shared
 * templates, so both preset kinds match names the same way and list them in table order. An
 * unknown name gives an empty optional.
 */
#include "pipeline/presets.h"

#include <array>

namespace vuredare {

namespace {

// Fields left out keep the NormalSettings defaults: "Fine Detail" raises strength to 4.5 and stays
// at kernelScale 1.
const std::array<QuickPreset, 5> kQuickPresets = {{
    {"Default (OpenGL)", "Default", {}},
    {"DirectX / Unreal", "DirectX", {.invertY = true}},
    {"Fine Detail", "Fine Detail", {.strength = 4.5}},
    {"Deep Surface", "Deep Surface", {.strength = 5, .kernelScale = 2}},
    {"Seamless Tiled", "Seamless Tiled", {.strength = 3, .seamless = true}},
}};

const std::array<PhotoPreset, 3> kPhotoPresets = {{
    {"Printed detail", {.radius = 6, .amount = 0.85, .smoothing = 0.05, .contrast = 1.05, .invert = false}},
    {"Soft surface", {.radius = 14, .amount = 0.5, .smoothing = 0.4, .contrast = 1.15, .invert = false}},
    {"Raw luminance", {.radius = 1, .amount = 0, .smoothing = 0, .contrast = 1, .invert = false}},
}};

template <typename Preset>
auto settingsNamed(std::span<const Preset> presets, const QString& name) -> std::optional<decltype(Preset::settings)>
{
    // Names are read as Latin-1 here but as UTF-8 in namesOf(), so they must stay ASCII for a
    // listed name to be found again.
    for (const Preset& preset : presets)
        if (name == QLatin1String(preset.name))
            return preset.settings;
    return std::nullopt;
}

template <typename Preset>
QStringList namesOf(std::span<const Preset> presets)
{
    QStringList names;
    for (const Preset& preset : presets)
        names << QString::fromUtf8(preset.name);
    return names;
}

} // namespace

std::span<const QuickPreset> quickPresets()
{
    return kQuickPresets;
}

std::optional<NormalSettings> quickPreset(const QString& name)
{
    return settingsNamed(quickPresets(), name);
}

QStringList quickPresetNames()
{
    return namesOf(quickPresets());
}

std::span<const PhotoPreset> photoPresets()
{
    return kPhotoPresets;
}

std::optional<PhotoPrepSettings> photoPreset(const QString& name)
{
    return settingsNamed(photoPresets(), name);
}

QStringList photoPresetNames()
{
    return namesOf(photoPresets());
}

} // namespace vuredare
