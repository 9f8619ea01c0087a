// The preset base, its errors, the vector forms and the strict number conversions.
#include <cfloat>
#include <cmath>

#include "preset_json.h"

namespace Lumo {

using presetjson::json;

// Builds and formats the errors of preset reading and converts JSON values to field types. The
// conversions throw with an empty path; each enclosing inKey or inElement scope then puts its key
// or index in front while the exception travels outwards, so the path grows from the innermost
// part. The vector readers and the scalar readers share this scheme, and all integer fields go
// through readInteger.
PresetJsonError::PresetJsonError(std::string path, const std::string& message)
    : std::runtime_error(message), path_(std::move(path)), message_(message) {}

void PresetJsonError::prependKey(std::string_view key) {
    std::string prefix(key);
    // An index joins without a dot: prependIndex(3) on "lights" gives "[3].lights", and
    // prependKey("presets") then gives "presets[3].lights".
    if (!path_.empty() && path_[0] != '[') prefix += '.';
    path_ = prefix + path_;
}

void PresetJsonError::prependIndex(size_t index) {
    std::string prefix = "[" + std::to_string(index) + "]";
    if (!path_.empty() && path_[0] != '[') prefix += '.';
    path_ = prefix + path_;
}

std::string PresetJsonError::describe() const {
    std::string where;
    if (!preset_.empty()) where = "preset \"" + preset_ + "\"";
    if (!path_.empty()) where += (where.empty() ? "key " : ", key ") + path_;
    return where.empty() ? message_ : where + ": " + message_;
}

bool PresetBase::readJson(const json& j) {
    presetjson::requireObject(j);
    // An entry without the key is read as disabled.
    enabled = presetjson::boolKey(j, "enabled", false);
    return true;
}

bool PresetBase::writeJson(json& j) const {
    // Only a null value is replaced, so an object the caller has already begun, such as one
    // holding "name", keeps its keys.
    if (j.is_null()) j = json::object();
    j["enabled"] = enabled;
    return true;
}

namespace {

template <size_t N> void writeVector(json& j, const float* v) {
    j = json::array();
    for (size_t i = 0; i < N; ++i)
        j.push_back(double(v[i]));
}

template <size_t N> void readVector(const json& j, float* v) {
    if (!j.is_array()) presetjson::throwTypeError("array", j);
    // Elements beyond the first N are ignored; a shorter array is an error.
    if (j.size() < N) {
        throw PresetJsonError({}, "array index " + std::to_string(j.size()) + " is out of range (" +
                                      std::to_string(N) + " numbers needed)");
    }
    // Collect in a local array first, so that a bad element leaves the destination unchanged.
    float out[N];
    for (size_t i = 0; i < N; ++i)
        presetjson::inElement(i, [&] { out[i] = presetjson::readFloat(j[i]); });
    for (size_t i = 0; i < N; ++i)
        v[i] = out[i];
}

// trunc(d) modulo 2^bits, for any finite double.
uint64_t truncatedLowBits(double d, int bits) {
    const double modulus = std::ldexp(1.0, bits);
    // With 32 bits, 4294967298.7 is truncated to 4294967298 and leaves 2.
    const double r = std::fmod(std::trunc(d), modulus); // exact; |r| < 2^bits
    if (r >= 0) return uint64_t(r);
    // Converting a negative double to an unsigned type is undefined, so the magnitude is converted
    // and then negated modulo 2^64. With 32 bits, -1.5 gives magnitude 1 and finally 4294967295.
    const uint64_t magnitude = uint64_t(-r);
    const uint64_t value = uint64_t(0) - magnitude;
    // A shift by 64 would be undefined, so the full width is returned unmasked.
    return bits == 64 ? value : (value & ((uint64_t(1) << bits) - 1));
}

uint64_t readInteger(const json& value, int bits, bool booleans) {
    switch (value.type()) {
    case json::value_t::number_unsigned:
        // Stored integers are returned with all 64 bits whatever `bits` says; the 32-bit readers
        // narrow them by their cast.
        return value.get_ref<const json::number_unsigned_t&>();
    case json::value_t::number_integer:
        return uint64_t(value.get_ref<const json::number_integer_t&>()); // modulo 2^64
    case json::value_t::number_float: {
        const double d = value.get_ref<const json::number_float_t&>();
        if (!std::isfinite(d)) throw PresetJsonError({}, "the number is not finite");
        return truncatedLowBits(d, bits);
    }
    case json::value_t::boolean:
        if (booleans) return value.get_ref<const json::boolean_t&>() ? 1 : 0;
        break;
    default:
        break;
    }
    presetjson::throwTypeError("number", value);
}

} // namespace

void to_json(json& j, const float3& v) {
    writeVector<3>(j, &v.x);
}
void to_json(json& j, const float4& v) {
    writeVector<4>(j, &v.x);
}
void from_json(const json& j, float3& v) {
    readVector<3>(j, &v.x);
}
void from_json(const json& j, float4& v) {
    readVector<4>(j, &v.x);
}

namespace presetjson {

void throwTypeError(const char* expected, const json& value) {
    throw PresetJsonError({}, std::string("type must be ") + expected + ", but is " + value.type_name());
}

void requireObject(const json& value) {
    if (!value.is_object()) throwTypeError("object", value);
}

float readFloat(const json& value) {
    switch (value.type()) {
    case json::value_t::number_unsigned:
        return float(value.get_ref<const json::number_unsigned_t&>());
    case json::value_t::number_integer:
        return float(value.get_ref<const json::number_integer_t&>());
    case json::value_t::number_float: {
        const double d = value.get_ref<const json::number_float_t&>();
        // Written as a negated comparison so that NaN, which compares false, is refused as well.
        if (!(std::fabs(d) <= double(FLT_MAX))) {
            throw PresetJsonError({}, "the number " + value.dump() + " is out of the range of a float");
        }
        return float(d);
    }
    case json::value_t::boolean:
        return value.get_ref<const json::boolean_t&>() ? 1.0f : 0.0f;
    default:
        throwTypeError("number", value);
    }
}

bool readBool(const json& value) {
    // Stricter than readFloat: the numbers 0 and 1 are not accepted as booleans.
    if (!value.is_boolean()) throwTypeError("boolean", value);
    return value.get_ref<const json::boolean_t&>();
}

std::string readString(const json& value) {
    if (!value.is_string()) throwTypeError("string", value);
    return value.get_ref<const json::string_t&>();
}

uint32_t readUint32(const json& value) {
    return uint32_t(readInteger(value, 32, true));
}

uint64_t readUint64(const json& value) {
    return readInteger(value, 64, true);
}

uint32_t readUint32Number(const json& value) {
    return uint32_t(readInteger(value, 32, false));
}

std::string messageOf(const json::exception& e) {
    std::string text = e.what();
    // For example "[json.exception.type_error.302] type must be number" becomes "type must be
    // number". Text without the tag is returned as it is.
    if (text.rfind("[json.exception.", 0) == 0) {
        const size_t end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

} // namespace presetjson

} // namespace Lumo
