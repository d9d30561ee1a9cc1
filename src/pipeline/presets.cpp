#include "pipeline/presets.h"

#include <array>

namespace vuredare {

namespace {

struct NamedQuickPreset {
    const char* name;
    NormalSettings settings;
};

const std::array<NamedQuickPreset, 5> kQuickPresets = {{
    {"Default", {2.5, false, false, 0, 1, false}},
    {"DirectX", {2.5, false, true, 0, 1, false}},
    {"Fine Detail", {4.5, false, false, 0, 1, false}},
    {"Deep Surface", {5, false, false, 0, 2, false}},
    {"Seamless Tiled", {3, false, false, 0, 1, true}},
}};

struct NamedPhotoPreset {
    const char* name;
    PhotoPresetValues values;
};

const std::array<NamedPhotoPreset, 3> kPhotoPresets = {{
    {"Printed detail", {6, 0.85, 0.05, 1.05}},
    {"Soft surface", {14, 0.5, 0.4, 1.15}},
    {"Raw luminance", {1, 0, 0, 1}},
}};

template <typename Table>
QStringList namesOf(const Table& table)
{
    QStringList names;
    for (const auto& row : table)
        names << QString::fromLatin1(row.name);
    return names;
}

} // namespace

std::optional<NormalSettings> quickPreset(const QString& name)
{
    for (const auto& row : kQuickPresets)
        if (name == QLatin1String(row.name))
            return row.settings;
    return std::nullopt;
}

QStringList quickPresetNames()
{
    return namesOf(kQuickPresets);
}

std::optional<PhotoPresetValues> photoPreset(const QString& name)
{
    for (const auto& row : kPhotoPresets)
        if (name == QLatin1String(row.name))
            return row.values;
    return std::nullopt;
}

QStringList photoPresetNames()
{
    return namesOf(kPhotoPresets);
}

} // namespace vuredare
