#version 330 core
// Grey displacement from a height image: d = pow(luminance, uDepthExponent),
// then contrast around mid grey, d = clamp((d - 0.5) * uDepthContrast + 0.5, 0, 1),
// then d = 1 - d when uInvert is 1. Opaque. The inversion is fixed when the
// program is compiled, one variant each way; the slot chooses the variant.

#pragma variant INVERT 0..1 from uInvert

in vec2 v_uv;
out vec4 fragColor;

uniform vec2 uSize;
uniform float uDepthExponent;
uniform float uDepthContrast;
uniform float uInvert;
uniform sampler2D uHeight;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);

void main()
{
    float d = clamp(dot(texture(uHeight, v_uv).rgb, LUMA), 0.0, 1.0);
    // pow is the identity at the default exponent of 1, but a software
    // rasteriser computes it the long way round (and only approximately);
    // a uniform condition lets it skip the call.
    if (uDepthExponent != 1.0)
        d = pow(d, max(uDepthExponent, 1e-4));
    d = clamp((d - 0.5) * uDepthContrast + 0.5, 0.0, 1.0);
    if (INVERT == 1)
        d = 1.0 - d;
    fragColor = vec4(vec3(d), 1.0);
}
