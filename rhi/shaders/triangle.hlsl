// A coloured triangle: positions and colours from one vertex buffer, the colour scaled by a
// push-constant tint.
struct VertexInput {
    [[vk::location(0)]] float2 position : POSITION;
    [[vk::location(1)]] float4 color : COLOR;
};

struct VertexOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR;
};

struct Push {
    float4 tint;
};
[[vk::push_constant]] ConstantBuffer<Push> push;

VertexOutput VSMain(VertexInput input) {
    VertexOutput output;
    output.position = float4(input.position, 0.5, 1.0);
    output.color = input.color;
    return output;
}

float4 PSMain(VertexOutput input) : SV_Target0 {
    return input.color * push.tint;
}
