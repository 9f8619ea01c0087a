/*
 * Makes the choices that set-up depends on: the accepted graphics API, thread counts, texture
 * memory, antialiasing and the location of user files. None of it needs a device; the caller
 * passes in what the device reported. A refused API comes back as a result code, and a directory
 * that cannot be found or made as an empty path.
 */
#include "Lumo/application_setup.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace Lumo {

SetupResult checkGraphicsAPI(UserConfiguration::GraphicsAPI api) {
    using API = UserConfiguration::GraphicsAPI;
    switch (api) {
    case API::Vulkan:
    case API::Automatic:
        return SetupResult::Success;
    case API::D3D12:
        std::fprintf(stderr,
                     "D3D12 is not supported on this platform. Please select a different Graphics API.\n");
        return SetupResult::InvalidGraphicsAPI;
    case API::Metal:
        std::fprintf(stderr,
                     "Metal is not supported on this platform. Please select a different Graphics API.\n");
        return SetupResult::InvalidGraphicsAPI;
    default:
        std::fprintf(stderr, "Unknown Graphics API specified in configuration.\n");
        return SetupResult::InvalidGraphicsAPI;
    }
}

// Each count is at least 1: 0 is treated as 1 and gives 1, 1, 1, while 8 gives 4, 6, 2. Raising n
// to 3 before subtracting 2 prevents unsigned wrap-around.
ThreadCounts threadCounts(uint32_t n) {
    n = std::max(n, 1u);
    return ThreadCounts{n < 2 ? 1 : n / 2, std::max(n, 3u) - 2, n < 4 ? 1 : n / 4};
}

// Two thirds of the memory, but at least 512 MiB. Dividing first avoids overflow, and the
// remainder term restores the lost part: 8 gives 4 + 1 = 5 before the minimum applies.
uint64_t texturePoolLimit(uint64_t dedicatedVideoMemory) {
    return std::max<uint64_t>(0x20000000ull,
                              dedicatedVideoMemory / 3 * 2 + (dedicatedVideoMemory % 3) * 2 / 3);
}

UserConfiguration::Antialiasing antialiasingFallback(UserConfiguration::Antialiasing configured,
                                                     uint32_t colorMask, uint32_t depthMask) {
    const uint32_t count = UserConfiguration::msaaSampleCount(configured);
    // Sample counts serve as mask bits: count 4 with masks 7 and 3 leaves 0, hence None.
    if ((colorMask & depthMask & count) == 0) return UserConfiguration::Antialiasing::None;
    return configured;
}

std::filesystem::path detectUserDirectory(const std::string& applicationId, const char* home) {
    std::filesystem::path base;
    if (home != nullptr) {
        base = home;
    } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        base = entry->pw_dir;
    }
    if (base.empty()) return {};
    std::error_code error;
    const std::filesystem::path config = base / ".config";
    // symlink_status does not follow links, so even a dangling .config link counts as present.
    if (std::filesystem::exists(std::filesystem::symlink_status(config, error))) base = config;
    return base / ("." + applicationId);
}

UserPaths makeUserPaths(const std::filesystem::path& directory) {
    if (directory.empty()) return {};
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
        std::filesystem::create_directories(directory, error);
        if (error || !std::filesystem::is_directory(directory)) {
            std::fprintf(stderr, "Unable to create the user directory %s: %s\n", directory.c_str(),
                         error ? error.message().c_str() : "not a directory");
            return {};
        }
    }
    return UserPaths{directory, directory / "games", directory / "lumo.json", directory / "lumo-imgui.ini",
                     directory / "lumo.log"};
}

} // namespace Lumo
