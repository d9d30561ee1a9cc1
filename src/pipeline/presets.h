#pragma once

#include "pipeline/photo_prep.h"
#include "pipeline/uniform_layouts.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vuredare {

// The quick presets set all six generator settings. Names are exact and
// case-sensitive; the channel of a preset is always 0 (luminance).
std::optional<NormalSettings> quickPreset(const QString& name);
QStringList quickPresetNames();

// The photo presets set radius, amount, smoothing and contrast, and turn
// inversion off; channel and seamless are left as they were.
struct PhotoPresetValues {
    double radius;
    double amount;
    double smoothing;
    double contrast;
};
std::optional<PhotoPresetValues> photoPreset(const QString& name);
QStringList photoPresetNames();

} // namespace vuredare
