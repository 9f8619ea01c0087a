#version 450
// Reads one value through every kind of descriptor the set test binds and writes them out
// in order, so that a descriptor written to the wrong binding or element shows up.
layout(local_size_x = 1) in;

layout(set = 0, binding = 0) uniform Constants { uint value; } constants[2];
layout(set = 0, binding = 3) readonly buffer Input { uint values[]; } inputs;
layout(set = 0, binding = 4) uniform usamplerBuffer texels;
layout(set = 0, binding = 5) buffer Output { uint values[]; } outputs;
layout(set = 0, binding = 6) uniform utexture2D textures[2];
layout(set = 0, binding = 7) uniform sampler nearest;
layout(push_constant) uniform Push { uint value; } push;

void main() {
    outputs.values[0] = constants[0].value;
    outputs.values[1] = constants[1].value;
    outputs.values[2] = inputs.values[0];
    outputs.values[3] = texelFetch(texels, 1).r;
    outputs.values[4] = push.value;
    outputs.values[5] = texelFetch(usampler2D(textures[0], nearest), ivec2(0), 0).r;
    outputs.values[6] = texelFetch(usampler2D(textures[1], nearest), ivec2(0), 0).r;
}
