// The document library's triangles: position transformed by the push-constant matrix after the
// call's translation, colour times the texture sample.
struct VertexInput {
    [[vk::location(0)]] float2 position : POSITION;
    [[vk::location(1)]] float4 color : COLOR;
    [[vk::location(2)]] float2 texcoord : TEXCOORD;
};

struct VertexOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR;
    [[vk::location(1)]] float2 texcoord : TEXCOORD;
};

struct Input {
    column_major float4x4 transform;
    float2 translation;
};
[[vk::push_constant]] ConstantBuffer<Input> gInput;

[[vk::binding(1, 0)]] SamplerState gSampler;
[[vk::binding(2, 1)]] Texture2D<float4> gTexture;

VertexOutput VSMain(VertexInput input) {
    VertexOutput output;
    output.position = mul(gInput.transform, float4(input.position + gInput.translation, 0.0, 1.0));
    output.position.y = -output.position.y;
    output.color = input.color;
    output.texcoord = input.texcoord;
    return output;
}

float4 PSMain(VertexOutput input) : SV_Target0 {
    return gTexture.Sample(gSampler, input.texcoord) * input.color;
}
