// Helpers of the harnesses that read their input from files: one scratch folder per process,
// removed at exit, and whole-file writes into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tavrin_fuzz {

// A fresh folder under the temporary directory, made at the first call. `name` only tells the
// folders of different harnesses apart.
inline const std::filesystem::path& scratch_folder(const char* name) {
    static const std::filesystem::path path = [name] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string("tavrin-fuzz-") + name + "-XXXXXX"))
                .string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_folder(nullptr), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return path;
}

inline void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

} // namespace tavrin_fuzz
