#pragma once
// Shared pieces of the cartridge and save tests: a guest memory stand-in, a register
// context stand-in for the replacement bodies, and helpers around child processes.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_dir.hpp"
#include "vireomodern/external_messages.hpp"

// Guest memory: console 0x80000000 is offset 0 of the block.
struct GuestBlock {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x00900000, 0);
    uint8_t* rdram() { return bytes.data(); }
    uint8_t host(uint32_t offset) const { return bytes.at(offset); }
    // Big-endian word at a console address, as the game reads it.
    uint32_t word(uint32_t vram) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + (vram - 0x80000000u), 4);
        return v;
    }
    void set_word(uint32_t vram, uint32_t v) { std::memcpy(bytes.data() + (vram - 0x80000000u), &v, 4); }
    uint8_t byte(uint32_t vram) const { return bytes.at((vram ^ 3u) - 0x80000000u); }
    void set_byte(uint32_t vram, uint8_t v) { bytes.at((vram ^ 3u) - 0x80000000u) = v; }
};

// The general registers of a translated-code context.
struct FakeContext {
    uint64_t r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20,
        r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
};

inline uint64_t sign_extended(uint32_t v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

inline std::vector<vireomodern::QueuedMessage> drain_external_messages() {
    std::vector<vireomodern::QueuedMessage> out;
    vireomodern::QueuedMessage m;
    while (vireomodern::external_channel::try_take(m))
        out.push_back(m);
    return out;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs `body` in a child process and returns its exit status (-1 when it did not exit).
template <class F> int run_in_child(F&& body) {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
