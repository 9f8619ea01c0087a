// Writes its three specialization constants (ids 7, 2 and 9) and a push constant into a
// storage buffer, so that a test can read what the pipeline was specialised with.
[[vk::constant_id(7)]] const uint first = 1;
[[vk::constant_id(2)]] const uint second = 2;
[[vk::constant_id(9)]] const uint third = 3;

struct Push {
    uint value;
};
[[vk::push_constant]] ConstantBuffer<Push> push;

[[vk::binding(0, 0)]] RWStructuredBuffer<uint> results;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    results[0] = first;
    results[1] = second;
    results[2] = third;
    results[3] = push.value;
}
