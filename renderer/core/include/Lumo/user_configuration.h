// The renderer's persistent user settings, their JSON form ("lumo.json"), reader, writer and
// validation.
#pragma once

#include <cstdint>
#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

namespace Lumo {

struct UserConfiguration {
    enum class GraphicsAPI : int32_t { D3D12, Vulkan, Metal, Automatic };
    enum class Resolution : int32_t { Original, WindowIntegerScale, Manual };
    enum class Antialiasing : int32_t { None, MSAA2X, MSAA4X, MSAA8X };
    enum class Filtering : int32_t { Nearest, Linear, AntiAliasedPixelScaling };
    enum class AspectRatio : int32_t { Original, Expand, Manual };
    enum class Upscale2D : int32_t { Original, ScaledOnly, All };
    enum class RefreshRate : int32_t { Original, Display, Manual };
    enum class InternalColorFormat : int32_t { Standard, High, Automatic };
    enum class HardwareResolve : int32_t { Disabled, Enabled, Automatic };

    // 16/9 and 0.1 rounded to single precision, held as doubles.
    static constexpr double DefaultAspectTarget = double(16.0f / 9.0f);
    static constexpr double MinimumAspectTarget = double(0.1f);

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    int32_t displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = DefaultAspectTarget;
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = DefaultAspectTarget;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    int32_t refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    // Clamps every field into its range; D3D12 and Metal become Automatic.
    void validate();
    // 2, 4 or 8 for the MSAA settings, 1 for None and anything else.
    uint32_t msaaSampleCount() const { return msaaSampleCount(antialiasing); }
    static uint32_t msaaSampleCount(Antialiasing antialiasing);
    static GraphicsAPI resolvedGraphicsAPI(GraphicsAPI api);
    static bool isGraphicsAPISupported(GraphicsAPI api);

    // Reads the whole stream as one document. On any JSON error: "JSON parsing error: ..." on
    // standard error, the defaults, false. Otherwise true unless the stream went bad. The
    // caller validates afterwards.
    static bool load(UserConfiguration& configuration, std::istream& stream);
    // {"configuration": {...}}, members in ascending key order, indent 4, one newline.
    static bool save(const UserConfiguration& configuration, std::ostream& stream);

    bool operator==(const UserConfiguration&) const = default;
};

// JSON texts of the enumerations. A text that matches no row (or a value that is not a
// string) reads as the first row; a value without a row writes the first row's text.
const char* toJsonText(UserConfiguration::GraphicsAPI v);
const char* toJsonText(UserConfiguration::Resolution v);
const char* toJsonText(UserConfiguration::Antialiasing v);
const char* toJsonText(UserConfiguration::Filtering v);
const char* toJsonText(UserConfiguration::AspectRatio v);
const char* toJsonText(UserConfiguration::Upscale2D v);
const char* toJsonText(UserConfiguration::RefreshRate v);
const char* toJsonText(UserConfiguration::InternalColorFormat v);
const char* toJsonText(UserConfiguration::HardwareResolve v);

void to_json(nlohmann::json& j, UserConfiguration::GraphicsAPI v);
void to_json(nlohmann::json& j, UserConfiguration::Resolution v);
void to_json(nlohmann::json& j, UserConfiguration::Antialiasing v);
void to_json(nlohmann::json& j, UserConfiguration::Filtering v);
void to_json(nlohmann::json& j, UserConfiguration::AspectRatio v);
void to_json(nlohmann::json& j, UserConfiguration::Upscale2D v);
void to_json(nlohmann::json& j, UserConfiguration::RefreshRate v);
void to_json(nlohmann::json& j, UserConfiguration::InternalColorFormat v);
void to_json(nlohmann::json& j, UserConfiguration::HardwareResolve v);
void from_json(const nlohmann::json& j, UserConfiguration::GraphicsAPI& v);
void from_json(const nlohmann::json& j, UserConfiguration::Resolution& v);
void from_json(const nlohmann::json& j, UserConfiguration::Antialiasing& v);
void from_json(const nlohmann::json& j, UserConfiguration::Filtering& v);
void from_json(const nlohmann::json& j, UserConfiguration::AspectRatio& v);
void from_json(const nlohmann::json& j, UserConfiguration::Upscale2D& v);
void from_json(const nlohmann::json& j, UserConfiguration::RefreshRate& v);
void from_json(const nlohmann::json& j, UserConfiguration::InternalColorFormat& v);
void from_json(const nlohmann::json& j, UserConfiguration::HardwareResolve& v);

// The record's object (the value of "configuration"). Reading starts from the defaults: a
// missing member keeps its default. An int32 member takes any number, clamped to the int32
// range and truncated toward zero; other JSON types raise the library's type error.
void to_json(nlohmann::json& j, const UserConfiguration& c);
void from_json(const nlohmann::json& j, UserConfiguration& c);

} // namespace Lumo
