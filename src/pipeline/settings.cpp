/*
 * Derives what the normal-map program and photo prep take from one Settings object, and reads or
 * writes single fields through the table's accessors.
 */
#include "pipeline/settings.h"

#include "pipeline/photo_prep.h"

#include <cmath>

namespace vuredare {

int SettingInfo::divisions() const
{
    // Rounded, since a quotient such as (3 - 0.2) / 0.05 may fall just short of 56; step must not
    // be 0.
    return int(std::lround((maximum - minimum) / step));
}

NormalSettings Settings::normalUniforms() const
{
    // A copy, so the chosen height channel stays in generator for photoPrepOptions().
    NormalSettings uniforms = generator;
    if (photoPrep)
        uniforms.channel = 0;
    return uniforms;
}

PhotoPrepOptions Settings::photoPrepOptions() const
{
    return {prep, generator.channel, generator.seamless};
}

double settingValue(const SettingRow& row, Settings& settings)
{
    return std::visit([](auto* field) { return double(*field); }, row.field(settings));
}

void storeSetting(const SettingRow& row, Settings& settings, double value)
{
    std::visit([value](auto* field) { *field = static_cast<std::remove_reference_t<decltype(*field)>>(value); },
               row.field(settings));
}

} // namespace vuredare
