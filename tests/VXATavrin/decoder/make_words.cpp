// Writes the words that the decoder is compared on against the cross binutils' disassembler:
// uniformly random words, then for every opcode, function field and coprocessor selector a
// set of words with that selector fixed and the other fields random, half of them with
// randomly chosen register fields cleared (so that encodings whose unused fields must be
// zero are reached as often as the others). Big-endian, deterministic.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::mt19937 rng(0x5EED1234u);
    std::vector<uint32_t> words;
    for (int i = 0; i < 60000; ++i) {
        words.push_back(rng());
    }
    const auto emit = [&](uint32_t fixed_mask, uint32_t fixed_bits) {
        for (int i = 0; i < 24; ++i) {
            uint32_t w = rng();
            if (i % 2 == 1) {
                // Clear some of the rs, rt, rd and sa fields.
                const uint32_t pick = rng();
                for (int f = 0; f < 4; ++f) {
                    if (pick & (1u << f)) {
                        w &= ~(31u << (6 + 5 * f));
                    }
                }
                if (pick & 16) w &= ~0x3Fu;
            }
            words.push_back((w & ~fixed_mask) | fixed_bits);
        }
    };
    for (uint32_t op = 0; op < 64; ++op)
        emit(0xFC000000u, op << 26);
    for (uint32_t fn = 0; fn < 64; ++fn)
        emit(0xFC00003Fu, fn); // special
    for (uint32_t rt = 0; rt < 32; ++rt)
        emit(0xFC1F0000u, (1u << 26) | (rt << 16)); // regimm
    for (uint32_t cop = 16; cop <= 18; ++cop) {
        for (uint32_t rs = 0; rs < 32; ++rs)
            emit(0xFFE00000u, (cop << 26) | (rs << 21));
        for (uint32_t rt = 0; rt < 32; ++rt)
            emit(0xFFFF0000u, (cop << 26) | (8u << 21) | (rt << 16));
        for (uint32_t rs = 0; rs < 32; ++rs) {
            // Operations by function field: coprocessor 0's (one selector value is valid)
            // and the FPU's formats.
            if (cop == 16 && rs != 16) continue;
            if (cop == 17 && rs < 16) continue;
            if (cop == 18) continue;
            for (uint32_t fn = 0; fn < 64; ++fn)
                emit(0xFFE0003Fu, (cop << 26) | (rs << 21) | fn);
        }
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    for (uint32_t w : words) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(w >> 24),
                                        static_cast<unsigned char>(w >> 16),
                                        static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
        std::fwrite(bytes, 1, 4, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
