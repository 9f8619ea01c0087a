#pragma once
// Shared libraries opened for mods: a mod's native libraries (its manifest's
// "native_libraries"), whose named exports other mod code may import.
#include <cstdint>
#include <filesystem>
#include <string>

#include "tavrin/mods/load_errors.hpp"

namespace tavrin::mods {

// One opened shared library, closed with the object.
class DynamicLibrary {
public:
    // Opens with every symbol resolved at once; `handle()` is null when that fails.
    explicit DynamicLibrary(const std::filesystem::path& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    void* handle() const { return handle_; }
    // "tavrin_api_version" of the library; -1 when it has none (or did not open).
    int32_t api_version() const { return api_version_; }
    // Null when the library does not define the symbol.
    void* symbol(const std::string& name) const;

private:
    void* handle_ = nullptr;
    int32_t api_version_ = -1;
};

// 1 is Good (detail untouched); -1 NoSpecifiedApiVersion (detail untouched); anything else
// UnsupportedApiVersion with the value as detail.
CodeModLoadError check_api_version(int32_t api_version, std::string& detail);

} // namespace tavrin::mods
