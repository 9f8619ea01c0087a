// The number of x86-64 instructions in a block of generated code, for references that must
// assemble as many instructions as a code generator emitted. Counted once, outside any timed
// part, by disassembling the bytes with binutils' objdump (build-essential); 0 when objdump
// cannot be run.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tavrin::bench {

inline size_t countX86Instructions(const void* code, size_t size) {
    char path[] = "/tmp/tavrin-bench-code-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return 0;
    }
    const bool written = write(fd, code, size) == static_cast<ssize_t>(size);
    close(fd);
    size_t count = 0;
    if (written) {
        const std::string command =
            std::string("objdump -D -b binary -m i386:x86-64 ") + path + " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            // Instruction lines look like "   1f:\t48 89 c7             \tmov    %rax,%rdi"; a
            // long encoding continues on a line with no mnemonic, which has one tab only.
            char line[512];
            while (fgets(line, sizeof(line), pipe) != nullptr) {
                const char* colon = strstr(line, ":\t");
                if (colon != nullptr && strchr(colon + 2, '\t') != nullptr) {
                    ++count;
                }
            }
            pclose(pipe);
        }
    }
    unlink(path);
    return count;
}

} // namespace tavrin::bench
