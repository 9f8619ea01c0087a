// The memory set-up at boot (the console's uncached view of RDRAM and guard regions
// below guest memory) and the resident-memory watchdog.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "pellvane/glue.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/error_handling.hpp"

namespace pellvane {
namespace {

// perror comes first because it reads errno, which the later calls could overwrite. Callers rely
// on this not returning: they go on to use the descriptor or the mappings without another check.
[[noreturn]] void mirror_failed(const char* what, bool show_message) {
    std::perror(what);
    if (show_message) {
        vireomodern::error_handling::fatal_error("Failed to set up uncached RDRAM access.", __FILE__, __LINE__,
                                                 "pellvane_mirror_kseg1");
    }
    vireomodern::error_handling::quick_exit(__FILE__, __LINE__, "pellvane_mirror_kseg1");
}

} // namespace

// Region k starts k times 16 MiB below guest memory, so neighbouring regions touch and all 128
// together cover 2 GiB. PROT_NONE makes any access there fault instead of reaching unrelated host
// memory.
size_t guard_below_rdram(uint8_t* rdram) {
    size_t guarded = 0;
    for (int k = 1; k <= guard_region_count; k++) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(rdram);
        const uintptr_t span = guard_region_size * static_cast<size_t>(k);
        // Subtracting more than the base would wrap around the address space. Larger k only go
        // further down, so the loop ends here.
        if (span > base) break;
        void* want = reinterpret_cast<void*>(base - span);
        void* got = mmap(want, guard_region_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE |
                                                                 MAP_FIXED_NOREPLACE, -1, 0);
        // With the no-replace flag, mmap fails where something is already mapped. That range stays
        // as it is and the next one is still tried.
        if (got == MAP_FAILED) continue;
        if (got != want) {
            // Kernels without the no-replace flag treat the address as a hint.
            munmap(got, guard_region_size);
            continue;
        }
        guarded++;
    }
    return guarded;
}

long parse_memory_limit(const char* text) {
    if (!text) return default_memory_limit_mb;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good value.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number: "2048" gives 2048, while "2g" and an empty text give the
    // default 3072. Zero and negative values pass, and start_memory_watchdog then starts nothing.
    if (end == text || *end != '\0' || errno == ERANGE) {
        std::fprintf(stderr, "[Pellvane] Ignoring PELLVANE_MEMORY_LIMIT_MB=\"%s\": not a decimal number\n", text);
        return default_memory_limit_mb;
    }
    return value;
}

long resident_memory_mb() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    long total = 0, resident = 0;
    // The second field is the resident page count: 262144 pages give 1024 MiB. The failure value 0
    // can't exceed a limit of 1 or more, so an unreadable file never triggers the abort.
    const int read = std::fscanf(file, "%ld %ld", &total, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    // Pages of 4 KiB: 256 of them make a MiB.
    return resident / 256;
}

bool start_memory_watchdog(long limit_mb) {
    if (limit_mb < 1) return false;
    // The limit is captured by value because this function returns while the thread runs on.
    // Nothing stops the thread, and each successful call starts another.
    std::thread([limit_mb] {
        for (;;) {
            // sleep_for resumes after signals.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long used = resident_memory_mb();
            if (used > limit_mb) {
                std::fprintf(stderr, "[Pellvane] Memory use reached %ld MB (limit %ld MB), aborting\n", used, limit_mb);
                std::abort();
            }
        }
    }).detach();
    return true;
}

bool start_memory_watchdog() {
    return start_memory_watchdog(parse_memory_limit(std::getenv("PELLVANE_MEMORY_LIMIT_MB")));
}

} // namespace pellvane

// Backs guest RDRAM with a memory file mapped at two addresses. The present contents must go into
// the file first, because MAP_FIXED replaces the pages at rdram with the file's. The caller must
// own the whole range up to 0x40000000 above rdram, since whatever is mapped there is replaced
// without warning.
extern "C" void pellvane_mirror_kseg1(uint8_t* rdram) {
    using namespace pellvane;
    const int fd = memfd_create("pellvane_rdram", 0);
    if (fd < 0) mirror_failed("[Pellvane] memfd_create/ftruncate", true);
    if (ftruncate(fd, rdram_file_size) != 0) {
        close(fd);
        mirror_failed("[Pellvane] memfd_create/ftruncate", true);
    }
    size_t written = 0;
    // pwrite may write less than asked, so the loop continues from the count reached. An
    // interrupted call is retried; a zero return counts as failure, which avoids looping forever.
    while (written < rdram_file_size) {
        const ssize_t n = pwrite(fd, rdram + written, rdram_file_size - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            mirror_failed("[Pellvane] pwrite", false);
        }
        written += static_cast<size_t>(n);
    }
    // Both views are shared mappings of one file, so a byte written at rdram + 0x100 is read back
    // at rdram + 0x20000100.
    void* cached = mmap(rdram, rdram_file_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    void* uncached = mmap(rdram + uncached_view_offset, rdram_file_size, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_FIXED, fd, 0);
    // The mappings keep the file alive after its descriptor is closed.
    close(fd);
    uint8_t* rest_start = rdram + uncached_view_offset + rdram_file_size;
    // Fills the space behind the uncached view: 0x20000000 + 0x800000 + 0x1F800000 = 0x40000000,
    // the readable size stored below.
    const size_t rest_size = 0x1F800000;
    void* rest = mmap(rest_start, rest_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                      -1, 0);
    if (cached != rdram || uncached != rdram + uncached_view_offset || rest != rest_start) {
        mirror_failed("[Pellvane] mmap", true);
    }
    // Everything up to the end of the rest mapping is readable now.
    tavrin::guest_readable_size().store(uint64_t(uncached_view_offset) + rdram_file_size + rest_size,
                                        std::memory_order_release);
}

extern "C" void pellvane_on_init(uint8_t* rdram, tavrin_context*) {
    pellvane_mirror_kseg1(rdram);
    // A lower count is only reported and boot goes on; all 128 regions print as 2048 MB.
    const size_t guarded = pellvane::guard_below_rdram(rdram);
    std::fprintf(stderr, "[Pellvane] Guarded %zu MB below RDRAM\n", guarded * (pellvane::guard_region_size >> 20));
}
