#version 330 core
// Tangent-space normal map from a height image. With h the chosen channel
// (0..1) at input texel (x, y), rows counted downward:
//   gx = dh/dx, gy = dh/dy, each from a separable derivative-of-binomial kernel
//        (3x3, 5x5 or 7x7 for uKernelScale 1, 2, 3) normalised to the true
//        slope in height units per texel: a ramp rising 0.01 per texel gives 0.01
//   n  = normalize(vec3(-gx * G * uStrength * uSignX, gy * G * uStrength * uSignY, 1))
//        with G = 8, the gain of the classic unnormalised 3x3 Sobel kernel
//   colour = n * 0.5 + 0.5, alpha 1
// So strength 1 tilts the normal by 45 degrees where the height climbs an
// eighth of its range per texel; the kernel size changes the smoothing, not
// the strength. With uSignY = +1 (OpenGL Y+) green is above 0.5 where
// the surface faces the top of the image, i.e. where the height rises toward
// the bottom (the upper flank of a bump); -1 (DirectX Y-) flips only green.
//
// The kernel size, the height channel, the edge mode and the height image's
// layout are fixed when the program is compiled, one variant per combination,
// so each variant runs unrolled taps with no branch per tap; the slots choose
// the variant. Slot 8 is for tiled renders, which may hand 8-bit grey tiles
// over packed (it is 0 for a plain image).

#pragma variant KERNEL_RADIUS 1..3 from uKernelScale
#pragma variant CHANNEL 0..4 from uChannel
#pragma variant SEAMLESS 0..1 from uSeamless
#pragma variant PACKED 0..1 from uPackedWidth

in vec2 v_uv;
out vec4 fragColor;

uniform vec2 uSize;
uniform float uStrength;
uniform float uSignX;
uniform float uSignY;
uniform float uChannel;
uniform float uKernelScale;
uniform float uSeamless;
// 0, or the width in texels of an 8-bit grey height image packed four texels
// to an RGBA one (texel x is channel x % 4 of RGBA texel x / 4).
uniform float uPackedWidth;
uniform sampler2D uHeight;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);
const float SOBEL_GAIN = 8.0;

// Binomial smoothing (sums to 1) and its derivative (sum of k * d[k] is 1).
const float SMOOTH3[3] = float[3](1.0, 2.0, 1.0);
const float DERIV3[3] = float[3](-1.0, 0.0, 1.0);
const float SMOOTH5[5] = float[5](1.0, 4.0, 6.0, 4.0, 1.0);
const float DERIV5[5] = float[5](-1.0, -2.0, 0.0, 2.0, 1.0);
const float SMOOTH7[7] = float[7](1.0, 6.0, 15.0, 20.0, 15.0, 6.0, 1.0);
const float DERIV7[7] = float[7](-1.0, -4.0, -5.0, 0.0, 5.0, 4.0, 1.0);

// x: smoothing weight, y: derivative weight of tap k in -KERNEL_RADIUS..KERNEL_RADIUS.
vec2 weights(int k)
{
    int i = k + KERNEL_RADIUS;
    if (KERNEL_RADIUS == 1)
        return vec2(SMOOTH3[i] / 4.0, DERIV3[i] / 2.0);
    if (KERNEL_RADIUS == 2)
        return vec2(SMOOTH5[i] / 16.0, DERIV5[i] / 8.0);
    return vec2(SMOOTH7[i] / 64.0, DERIV7[i] / 32.0);
}

int wrapIndex(int i, int n)
{
    // GLSL leaves % of negative numbers undefined.
    return i - n * int(floor(float(i) / float(n)));
}

ivec2 edgeTexel(ivec2 texel, ivec2 size)
{
    if (SEAMLESS == 1)
        return ivec2(wrapIndex(texel.x, size.x), wrapIndex(texel.y, size.y));
    return clamp(texel, ivec2(0), size - 1);
}

ivec2 heightSize()
{
    ivec2 size = textureSize(uHeight, 0);
    if (PACKED == 1)
        size.x = int(uPackedWidth);
    return size;
}

// 1.0 in the packed variant, where uPackedWidth is at least 1, but not to
// the compiler: told that a texel's three channels are one value, it folds
// their luminance weights together and rounds otherwise than for a plain
// grey texture, whose channels it cannot see are equal.
float opaqueOne(float offset)
{
    return min(uPackedWidth + offset, 1.0);
}

// The texel as a plain grey or RGBA texture gives it.
vec4 texelAt(ivec2 texel)
{
    if (PACKED == 1) {
        float grey = texelFetch(uHeight, ivec2(texel.x >> 2, texel.y), 0)[texel.x & 3];
        return vec4(grey * opaqueOne(0.0), grey * opaqueOne(1.0), grey * opaqueOne(2.0), 1.0);
    }
    return texelFetch(uHeight, texel, 0);
}

float heightAt(ivec2 texel, ivec2 size)
{
    vec4 value = texelAt(edgeTexel(texel, size));
    if (CHANNEL == 1) return value.r;
    if (CHANNEL == 2) return value.g;
    if (CHANNEL == 3) return value.b;
    if (CHANNEL == 4) return value.a;
    return dot(value.rgb, LUMA);
}

void main()
{
    ivec2 size = heightSize();
    ivec2 centre = clamp(ivec2(floor(v_uv * vec2(size))), ivec2(0), size - 1);

    vec2 slope = vec2(0.0);
    for (int dy = -KERNEL_RADIUS; dy <= KERNEL_RADIUS; ++dy) {
        vec2 row = weights(dy);
        for (int dx = -KERNEL_RADIUS; dx <= KERNEL_RADIUS; ++dx) {
            vec2 column = weights(dx);
            float h = heightAt(centre + ivec2(dx, dy), size);
            slope += h * vec2(column.y * row.x, column.x * row.y);
        }
    }

    vec2 tilt = slope * SOBEL_GAIN * uStrength;
    vec3 n = normalize(vec3(-tilt.x * uSignX, tilt.y * uSignY, 1.0));
    fragColor = vec4(n * 0.5 + 0.5, 1.0);
}
