#version 330 core
// The base image lit through the normal image: Blinn-Phong on a flat plane
// facing the viewer, tangent frame x right and y up the image (green > 0.5
// faces up, OpenGL Y+), z toward the viewer; the light comes from
// normalize(uLightDir, uLightHeight). The base image's alpha is kept.

in vec2 v_uv;
out vec4 fragColor;

uniform vec2 uSize;
uniform vec2 uLightDir;
uniform float uLightHeight;
uniform float uShininess;
uniform float uSpecular;
uniform sampler2D uBase;
uniform sampler2D uNormal;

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
    vec4 base = texture(uBase, v_uv);
    vec3 n = normalize(texture(uNormal, v_uv).rgb * 2.0 - 1.0);
    fragColor = vec4(clamp(blinnPhong(n, base.rgb), 0.0, 1.0), base.a);
}
