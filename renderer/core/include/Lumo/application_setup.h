// The application's set-up rules that are plain functions: the graphics-API check with its
// messages, thread counts, the texture pool limit, the antialiasing fallback and the per-user
// directory with its paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Lumo/user_configuration.h"

namespace Lumo {

enum class SetupResult : int32_t {
    Success = 0,
    DynamicLibrariesNotFound = 1,
    InvalidGraphicsAPI = 2,
    GraphicsAPIInitializationFailed = 3,
    GraphicsDeviceNotFound = 4,
};

// Success for Vulkan and Automatic; otherwise InvalidGraphicsAPI after the API's line on
// standard error.
SetupResult checkGraphicsAPI(UserConfiguration::GraphicsAPI api);

struct ThreadCounts {
    uint32_t compilation; // n / 2, 1 when n < 2
    uint32_t ubershader;  // max(n, 3) - 2
    uint32_t stream;      // n / 4, 1 when n < 4
    bool operator==(const ThreadCounts&) const = default;
};
ThreadCounts threadCounts(uint32_t processors);

// The larger of 512 MiB and two thirds of the dedicated video memory (rounded down).
uint64_t texturePoolLimit(uint64_t dedicatedVideoMemory);

// The configured antialiasing, or None when the colour and depth formats do not both support
// its sample count (masks of supported counts, bit n = count n).
UserConfiguration::Antialiasing antialiasingFallback(UserConfiguration::Antialiasing configured,
                                                     uint32_t colorMask, uint32_t depthMask);

// The per-user directory: "." + application id inside "<home>/.config" when that path exists
// (any file type), else directly in the home directory. The home is `home` when not null (the
// caller passes $HOME), else the password database's entry; empty when there is none.
std::filesystem::path detectUserDirectory(const std::string& applicationId, const char* home);

struct UserPaths {
    std::filesystem::path directory;
    std::filesystem::path games;
    std::filesystem::path configuration; // "lumo.json"
    std::filesystem::path imguiLayout;   // "lumo-imgui.ini"
    std::filesystem::path log;           // "lumo.log"
};
// Creates the directory (with missing parents) when it is not one yet and returns its paths.
// A directory that cannot be created gives one line on standard error and empty paths; an
// empty directory gives empty paths.
UserPaths makeUserPaths(const std::filesystem::path& directory);

} // namespace Lumo
