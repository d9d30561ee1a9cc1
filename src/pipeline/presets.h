#pragma once

#include "pipeline/settings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace vuredare {

// A quick preset sets all six generator settings: a value it does not name is
// the setting's default. Names are exact and case-sensitive.
struct QuickPreset {
    const char* chipLabel;
    const char* name;
    NormalSettings settings;
};
std::span<const QuickPreset> quickPresets();
std::optional<NormalSettings> quickPreset(const QString& name);
QStringList quickPresetNames();

// A photo preset sets photo prep's own settings, inversion off; the height
// channel and seamless tiling stay as they were. Its chip shows its name.
struct PhotoPreset {
    const char* name;
    PhotoPrepSettings settings;
};
std::span<const PhotoPreset> photoPresets();
std::optional<PhotoPrepSettings> photoPreset(const QString& name);
QStringList photoPresetNames();

} // namespace vuredare
