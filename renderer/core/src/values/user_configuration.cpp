/*
 * Converts the user configuration to and from JSON, limits its values and answers questions about
 * its graphics settings. Enumerations are stored as texts from tables indexed by their numeric
 * value. Missing keys keep their defaults and unknown texts become the first table entry, while a
 * text in place of a number or flag raises an error that load turns into a default configuration.
 * Loading does not limit values; validate is a separate step for the caller.
 */
#include "Lumo/user_configuration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

namespace Lumo {

using json = nlohmann::json;
using UC = UserConfiguration;

namespace {

// Maps an enumeration to text and back by position, so a table must list its texts in the order of
// the enumerator values.
template <typename E, size_t N> struct EnumTexts {
    const char* texts[N];

    const char* text(E v) const {
        const auto i = int32_t(v);
        // A value outside the table gives the first text, so the array is not read out of bounds.
        return (i >= 0 && size_t(i) < N) ? texts[i] : texts[0];
    }
    E value(const json& j) const {
        // A number, null or other non-text value becomes enumerator 0 and raises no error.
        if (!j.is_string()) return E(0);
        const std::string& s = j.get_ref<const std::string&>();
        for (size_t i = 0; i < N; ++i) {
            if (s == texts[i]) return E(int32_t(i));
        }
        return E(0);
    }
};

// These texts are what saved configurations contain, so renaming one makes older saved values read
// as the first entry. Moving one changes which enumerator it stands for.
constexpr EnumTexts<UC::GraphicsAPI, 4> graphicsAPITexts{{"D3D12", "Vulkan", "Metal", "Automatic"}};
constexpr EnumTexts<UC::Resolution, 3> resolutionTexts{{"Original", "WindowIntegerScale", "Manual"}};
constexpr EnumTexts<UC::Antialiasing, 4> antialiasingTexts{{"None", "MSAA2X", "MSAA4X", "MSAA8X"}};
constexpr EnumTexts<UC::Filtering, 3> filteringTexts{{"Nearest", "Linear", "AntiAliasedPixelScaling"}};
constexpr EnumTexts<UC::AspectRatio, 3> aspectRatioTexts{{"Original", "Expand", "Manual"}};
constexpr EnumTexts<UC::Upscale2D, 3> upscale2DTexts{{"Original", "ScaledOnly", "All"}};
constexpr EnumTexts<UC::RefreshRate, 3> refreshRateTexts{{"Original", "Display", "Manual"}};
constexpr EnumTexts<UC::InternalColorFormat, 3> internalColorFormatTexts{{"Standard", "High", "Automatic"}};
constexpr EnumTexts<UC::HardwareResolve, 3> hardwareResolveTexts{{"Disabled", "Enabled", "Automatic"}};

// Any JSON number into int32: clamped to the range first (in 64 bits, or in double for a
// floating-point number), then truncated toward zero. Other types raise the library's error.
int32_t readInt32(const json& j) {
    // Unsigned numbers must be tested first, since the library also reports them as integers. A
    // value above the signed 64-bit range would otherwise turn negative and clamp to the wrong
    // end.
    if (j.is_number_unsigned()) return int32_t(std::min<uint64_t>(j.get<uint64_t>(), uint64_t(INT32_MAX)));
    if (j.is_number_integer()) return int32_t(std::clamp<int64_t>(j.get<int64_t>(), INT32_MIN, INT32_MAX));
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (std::isnan(d)) return 0;
        // Clamping comes before the cast because converting an out-of-range double is undefined:
        // 3e9 becomes 2147483647, and -2.7 becomes -2.
        return int32_t(std::trunc(std::clamp(d, double(INT32_MIN), double(INT32_MAX))));
    }
    return j.get<int32_t>(); // raises "type must be number, but is ..."
}

// The upper bound is the last valid enumerator value, one less than the size of the matching text
// table.
template <typename E> E clampEnum(E v, int32_t hi) {
    return E(std::clamp(int32_t(v), 0, hi));
}

} // namespace

// Generates the text function and both JSON conversions for one enumeration. They must be in this
// namespace, outside the anonymous one, because the library finds them through the namespace of
// the enumeration type.
#define LUMO_ENUM_JSON(Type, table)                                                                          \
    const char* toJsonText(UC::Type v) {                                                                     \
        return table.text(v);                                                                                \
    }                                                                                                        \
    void to_json(json& j, UC::Type v) {                                                                      \
        j = table.text(v);                                                                                   \
    }                                                                                                        \
    void from_json(const json& j, UC::Type& v) {                                                             \
        v = table.value(j);                                                                                  \
    }

LUMO_ENUM_JSON(GraphicsAPI, graphicsAPITexts)
LUMO_ENUM_JSON(Resolution, resolutionTexts)
LUMO_ENUM_JSON(Antialiasing, antialiasingTexts)
LUMO_ENUM_JSON(Filtering, filteringTexts)
LUMO_ENUM_JSON(AspectRatio, aspectRatioTexts)
LUMO_ENUM_JSON(Upscale2D, upscale2DTexts)
LUMO_ENUM_JSON(RefreshRate, refreshRateTexts)
LUMO_ENUM_JSON(InternalColorFormat, internalColorFormatTexts)
LUMO_ENUM_JSON(HardwareResolve, hardwareResolveTexts)

#undef LUMO_ENUM_JSON

void to_json(json& j, const UserConfiguration& c) {
    // Starting from an empty object drops whatever the caller's value held before. The keys below
    // must match those read in from_json, or a saved setting would silently return to its default.
    j = json::object();
    j["graphicsAPI"] = c.graphicsAPI;
    j["resolution"] = c.resolution;
    j["displayBuffering"] = c.displayBuffering;
    j["antialiasing"] = c.antialiasing;
    j["resolutionMultiplier"] = c.resolutionMultiplier;
    j["downsampleMultiplier"] = c.downsampleMultiplier;
    j["filtering"] = c.filtering;
    j["aspectRatio"] = c.aspectRatio;
    j["aspectTarget"] = c.aspectTarget;
    j["extAspectRatio"] = c.extAspectRatio;
    j["extAspectTarget"] = c.extAspectTarget;
    j["upscale2D"] = c.upscale2D;
    j["threePointFiltering"] = c.threePointFiltering;
    j["refreshRate"] = c.refreshRate;
    j["refreshRateTarget"] = c.refreshRateTarget;
    j["internalColorFormat"] = c.internalColorFormat;
    j["hardwareResolve"] = c.hardwareResolve;
    j["idleWorkActive"] = c.idleWorkActive;
    j["developerMode"] = c.developerMode;
}

void from_json(const json& j, UserConfiguration& c) {
    // Not an object: let the library raise its own "cannot use value() with ..." error.
    if (!j.is_object()) (void)j.value("configuration", json());
    // One untouched instance supplies the defaults, while another collects the values read.
    const UserConfiguration d;
    UserConfiguration r;
    // The type of the fallback selects the enumeration and with it the right conversion. The
    // fallback itself is used only when the key is absent; a present but unknown text becomes
    // enumerator 0 instead.
    auto enumeration = [&](const char* key, auto fallback) {
        const auto it = j.find(key);
        if (it == j.end()) return fallback;
        decltype(fallback) v;
        from_json(*it, v);
        return v;
    };
    auto int32 = [&](const char* key, int32_t fallback) {
        const auto it = j.find(key);
        return it == j.end() ? fallback : readInt32(*it);
    };
    auto number = [&](const char* key, double fallback) {
        const auto it = j.find(key);
        return it == j.end() ? fallback : it->get<double>();
    };
    // Only true and false are accepted: a 0 or 1 raises the library's type error.
    auto boolean = [&](const char* key, bool fallback) {
        const auto it = j.find(key);
        return it == j.end() ? fallback : it->get<bool>();
    };

    r.graphicsAPI = enumeration("graphicsAPI", d.graphicsAPI);
    r.resolution = enumeration("resolution", d.resolution);
    r.displayBuffering = int32("displayBuffering", d.displayBuffering);
    r.antialiasing = enumeration("antialiasing", d.antialiasing);
    r.resolutionMultiplier = number("resolutionMultiplier", d.resolutionMultiplier);
    r.downsampleMultiplier = int32("downsampleMultiplier", d.downsampleMultiplier);
    r.filtering = enumeration("filtering", d.filtering);
    r.aspectRatio = enumeration("aspectRatio", d.aspectRatio);
    r.aspectTarget = number("aspectTarget", d.aspectTarget);
    r.extAspectRatio = enumeration("extAspectRatio", d.extAspectRatio);
    r.extAspectTarget = number("extAspectTarget", d.extAspectTarget);
    r.upscale2D = enumeration("upscale2D", d.upscale2D);
    r.threePointFiltering = boolean("threePointFiltering", d.threePointFiltering);
    r.refreshRate = enumeration("refreshRate", d.refreshRate);
    r.refreshRateTarget = int32("refreshRateTarget", d.refreshRateTarget);
    r.internalColorFormat = enumeration("internalColorFormat", d.internalColorFormat);
    r.hardwareResolve = enumeration("hardwareResolve", d.hardwareResolve);
    r.idleWorkActive = boolean("idleWorkActive", d.idleWorkActive);
    r.developerMode = boolean("developerMode", d.developerMode);
    // Assigned only once everything has been read, so an error part way leaves the caller's
    // configuration as it was.
    c = r;
}

// Brings settings into their permitted ranges in place and reports nothing about what it changed.
// The bounds for enumerations follow the sizes of the text tables, so adding an entry there means
// raising the bound here.
void UserConfiguration::validate() {
    graphicsAPI = clampEnum(graphicsAPI, 3);
    resolution = clampEnum(resolution, 2);
    // Reduced to a switch: 2 or 3 becomes 1, and negative values become 0.
    displayBuffering = displayBuffering > 0 ? 1 : 0;
    antialiasing = clampEnum(antialiasing, 3);
    aspectRatio = clampEnum(aspectRatio, 2);
    extAspectRatio = clampEnum(extAspectRatio, 2);
    upscale2D = clampEnum(upscale2D, 2);
    resolutionMultiplier = std::clamp(resolutionMultiplier, 0.0, 32.0);
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
    filtering = clampEnum(filtering, 2);
    aspectTarget = std::clamp(aspectTarget, MinimumAspectTarget, 100.0);
    extAspectTarget = std::clamp(extAspectTarget, MinimumAspectTarget, 100.0);
    refreshRate = clampEnum(refreshRate, 2);
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
    internalColorFormat = clampEnum(internalColorFormat, 2);
    hardwareResolve = clampEnum(hardwareResolve, 2);
    // Values 0 and 2, stored as D3D12 and Metal, are even and are replaced by Automatic. This
    // relies on the clamp above and on the numbering, so a new entry in the list needs this test
    // reconsidered.
    if ((int32_t(graphicsAPI) & 1) == 0) graphicsAPI = GraphicsAPI::Automatic;
}

// Anything other than the three MSAA modes, including a value outside the enumeration, counts as
// one sample.
uint32_t UserConfiguration::msaaSampleCount(Antialiasing antialiasing) {
    switch (antialiasing) {
    case Antialiasing::MSAA2X:
        return 2;
    case Antialiasing::MSAA4X:
        return 4;
    case Antialiasing::MSAA8X:
        return 8;
    default:
        return 1;
    }
}

// Automatic resolves to Vulkan; other choices pass through even if isGraphicsAPISupported rejects
// them.
UserConfiguration::GraphicsAPI UserConfiguration::resolvedGraphicsAPI(GraphicsAPI api) {
    return api == GraphicsAPI::Automatic ? GraphicsAPI::Vulkan : api;
}

// Rejects just two choices, so Automatic counts as supported without being resolved first.
bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI api) {
    return api != GraphicsAPI::D3D12 && api != GraphicsAPI::Metal;
}

// On a JSON error the caller's configuration is replaced by the defaults and the result is false,
// so it is usable either way.
bool UserConfiguration::load(UserConfiguration& configuration, std::istream& stream) {
    try {
        const json document = json::parse(stream);
        // A document without this key gives the defaults and still counts as a success. A document
        // that is not an object raises an error here, which the handler below catches.
        configuration = document.value("configuration", UserConfiguration());
    } catch (const json::exception& e) {
        std::fprintf(stderr, "JSON parsing error: %s\n", e.what());
        configuration = UserConfiguration();
        return false;
    }
    // Only a real read error counts as failure, because reaching the end of the input while
    // parsing is normal.
    return !stream.bad();
}

bool UserConfiguration::save(const UserConfiguration& configuration, std::ostream& stream) {
    json document;
    document["configuration"] = configuration;
    // For this library the field width sets the indentation, here four spaces per level.
    stream << std::setw(4) << document << '\n';
    // Flushing first lets a failed write of buffered data show in the stream state before it is
    // tested.
    stream.flush();
    return !stream.bad();
}

} // namespace Lumo
