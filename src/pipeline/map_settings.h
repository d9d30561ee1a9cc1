#pragma once

#include "pipeline/photo_prep.h"
#include "pipeline/uniform_layouts.h"

namespace vuredare {

// Every setting that shapes an exported map, with the app's defaults.
struct MapSettings {
    NormalSettings generator;  // `channel` is the chosen height channel
    bool photoPrep = false;
    PhotoPrepOptions prep;     // channel and seamless come from `generator`
    HeightSettings height;

    // What the normal-map program receives.
    NormalSettings normalUniforms() const;
    // What photo prep receives: its own values plus the generator's height
    // channel and seamless tiling.
    PhotoPrepOptions photoPrepOptions() const;
};

// The channel the normal-map program reads: photo prep's output is grey and
// has already taken the chosen channel, so with photo prep on it is luminance.
int normalMapChannel(bool photoPrep, int heightChannel);

} // namespace vuredare
