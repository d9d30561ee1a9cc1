#version 330 core
// Blinn-Phong on a sphere filling the largest centred square of the drawn
// rectangle. The normal image covers the visible hemisphere once by longitude
// (u, left limb to right limb) and latitude (v, top pole to bottom pole); its
// tangent frame is east along +u and north up the image, which is where
// green > 0.5 points (OpenGL Y+). View space: x right, y up, z toward the
// viewer; the light comes from normalize(uLightDir, uLightHeight). Outside the
// sphere the colour is transparent, with a one-pixel antialiased rim.

in vec2 v_uv;
out vec4 fragColor;

uniform vec2 uSize;
uniform vec2 uLightDir;
uniform float uLightHeight;
uniform float uShininess;
uniform float uSpecular;
uniform sampler2D uNormal;

const float PI = 3.14159265358979;
const vec3 ALBEDO = vec3(0.78);
const float AMBIENT = 0.08;

vec3 blinnPhong(vec3 n, vec3 albedo)
{
    vec3 toLight = normalize(vec3(uLightDir, uLightHeight));
    vec3 halfway = normalize(toLight + vec3(0.0, 0.0, 1.0));
    float diffuse = max(dot(n, toLight), 0.0);
    float highlight = diffuse > 0.0 ? uSpecular * pow(max(dot(n, halfway), 0.0), max(uShininess, 1.0)) : 0.0;
    return albedo * (AMBIENT + (1.0 - AMBIENT) * diffuse) + vec3(highlight);
}

void main()
{
    float radius = 0.5 * min(uSize.x, uSize.y);
    vec2 p = (v_uv * uSize - 0.5 * uSize) / radius;
    p.y = -p.y;
    float r = length(p);
    float coverage = clamp((1.0 - r) * radius + 0.5, 0.0, 1.0);
    if (coverage <= 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    p /= max(r, 1.0);  // rim pixels just outside use the limb's normal

    vec3 surface = vec3(p, sqrt(max(1.0 - dot(p, p), 0.0)));
    float latitude = asin(clamp(surface.y, -1.0, 1.0));
    float longitude = atan(surface.x, surface.z);
    vec2 uv = vec2(longitude / PI + 0.5, 0.5 - latitude / PI);

    vec3 east = vec3(cos(longitude), 0.0, -sin(longitude));
    vec3 north = vec3(-sin(latitude) * sin(longitude), cos(latitude), -sin(latitude) * cos(longitude));
    vec3 m = texture(uNormal, uv).rgb * 2.0 - 1.0;
    vec3 n = normalize(east * m.x + north * m.y + surface * m.z);

    fragColor = vec4(clamp(blinnPhong(n, ALBEDO), 0.0, 1.0), coverage);
}
