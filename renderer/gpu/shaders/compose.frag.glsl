#version 450
// Composes the ray-traced buffers into one colour: (diffuse * (direct + indirect light)) plus
// reflection and refraction, then the transparent layer over it by its alpha. The result's
// alpha is the diffuse buffer's coverage. Binding 1 is declared by the layout but not read.
layout(set = 0, binding = 0) uniform sampler gSampler;
layout(set = 0, binding = 2) uniform texture2D gDiffuse;
layout(set = 0, binding = 3) uniform texture2D gDirectLight;
layout(set = 0, binding = 4) uniform texture2D gIndirectLight;
layout(set = 0, binding = 5) uniform texture2D gReflection;
layout(set = 0, binding = 6) uniform texture2D gRefraction;
layout(set = 0, binding = 7) uniform texture2D gTransparent;

layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

vec4 read(texture2D image) { return textureLod(sampler2D(image, gSampler), inUV, 0.0); }

void main() {
    const vec4 diffuse = read(gDiffuse);
    const vec3 light = read(gDirectLight).rgb + read(gIndirectLight).rgb;
    vec3 color = diffuse.rgb * light + read(gReflection).rgb + read(gRefraction).rgb;
    const vec4 transparent = read(gTransparent);
    color = mix(color, transparent.rgb, transparent.a);
    outColor = vec4(color, diffuse.a);
}
