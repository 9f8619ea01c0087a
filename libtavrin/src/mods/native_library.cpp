// Shared libraries of mods.
#include "tavrin/mods/native_library.hpp"

#include <dlfcn.h>

#include "tavrin/mods/mod_context.hpp"

namespace tavrin::mods {

// Opens the shared libraries of a mod and collects the functions they export. Loading goes in
// steps: open the file, compare its API version, then resolve each declared export into a table by
// name. The mod handle keeps the opened libraries because destroying a DynamicLibrary closes it,
// and the function pointers in the table are usable only while it stays open.
DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    // Without this symbol api_version_ keeps its initial value.
    if (const auto* version = static_cast<const int32_t*>(::dlsym(handle_, "tavrin_api_version")))
        api_version_ = *version;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* DynamicLibrary::symbol(const std::string& name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name.c_str()) : nullptr;
}

// detail is filled only for an unsupported version; load_native_library relies on it staying empty
// otherwise.
CodeModLoadError check_api_version(int32_t api_version, std::string& detail) {
    if (api_version == 1) return CodeModLoadError::Good;
    if (api_version == -1) return CodeModLoadError::NoSpecifiedApiVersion;
    detail = std::to_string(api_version);
    return CodeModLoadError::UnsupportedApiVersion;
}

CodeModLoadError ModHandle::load_native_library(const NativeLibraryManifest& library, std::string& detail) {
    const std::string file_name = library.name + ".so";
    // The library is looked up beside the mod's root path, not inside it.
    const std::filesystem::path path = manifest.mod_root_path.parent_path() / file_name;
    native_library_handles.push_back(std::make_unique<DynamicLibrary>(path));
    const DynamicLibrary& opened = *native_library_handles.back();
    if (opened.handle() == nullptr) {
        detail = file_name;
        return CodeModLoadError::FailedToLoadNativeLibrary;
    }
    std::string version_detail;
    if (const CodeModLoadError error = check_api_version(opened.api_version(), version_detail);
        error != CodeModLoadError::Good) {
        // A library named foo with version 2 reports foo.so:2, and one without a version just
        // foo.so.
        detail = version_detail.empty() ? file_name : file_name + ":" + version_detail;
        return error;
    }
    for (const std::string& name : library.exports) {
        // The table spans all libraries of the mod, so two of them cannot export the same name.
        if (native_exports_by_name.contains(name)) {
            detail = name;
            return CodeModLoadError::DuplicateExport;
        }
        void* function = opened.symbol(name);
        if (function == nullptr) {
            detail = library.name + ":" + name;
            return CodeModLoadError::FailedToFindNativeExport;
        }
        native_exports_by_name.emplace(name, reinterpret_cast<tavrin_func_t*>(function));
    }
    return CodeModLoadError::Good;
}

void ModHandle::populate_events(const std::vector<std::string>& event_names) {
    for (size_t position = 0; position < event_names.size(); ++position)
        events_by_name.emplace(event_names[position], position);
}

} // namespace tavrin::mods
