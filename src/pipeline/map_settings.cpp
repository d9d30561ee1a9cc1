/*
 * Derives the inputs of the normal-map program and photo prep as copies, leaving the stored
 * settings unchanged.
 */
#include "pipeline/map_settings.h"

namespace vuredare {

int normalMapChannel(bool photoPrep, int heightChannel)
{
    return photoPrep ? 0 : heightChannel;
}

NormalSettings MapSettings::normalUniforms() const
{
    NormalSettings uniforms = generator;
    // Channel 3 stays 3, or becomes 0 with photo prep on.
    uniforms.channel = normalMapChannel(photoPrep, generator.channel);
    return uniforms;
}

PhotoPrepOptions MapSettings::photoPrepOptions() const
{
    PhotoPrepOptions options = prep;
    options.channel = generator.channel;
    options.seamless = generator.seamless;
    return options;
}

} // namespace vuredare
