// Reading helpers of the preset kinds: strict conversions of JSON values to the presets' field
// types, and scopes that name the key or element an error was found under.
//
// Numbers: a float field takes any number or a boolean and refuses a value beyond the float
// range (converting it would be undefined, and the infinity would be written back as null).
// Integer fields take the value truncated towards zero and keep its low 32 (64) bits, computed
// without undefined behaviour for every double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Lumo/preset_base.h"

namespace Lumo::presetjson {

using json = nlohmann::json;

// "type must be <expected>, but is <type name>".
[[noreturn]] void throwTypeError(const char* expected, const json& value);
// The entry or sub-object must be an object.
void requireObject(const json& value);

float readFloat(const json& value);
bool readBool(const json& value);
std::string readString(const json& value);
// Numbers and booleans.
uint32_t readUint32(const json& value);
uint64_t readUint64(const json& value);
// Numbers only (a boolean is a type error).
uint32_t readUint32Number(const json& value);

// The library's own text of an error of the JSON library, without its "[json.exception...] " tag.
std::string messageOf(const json::exception& e);

// Runs f; an error inside it gets `key` (or element `index`) in front of its path.
template <typename F> void inKey(std::string_view key, F&& f) {
    try {
        f();
    } catch (PresetJsonError& e) {
        e.prependKey(key);
        throw;
    } catch (const json::exception& e) {
        PresetJsonError error({}, messageOf(e));
        error.prependKey(key);
        throw error;
    }
}
template <typename F> void inElement(size_t index, F&& f) {
    try {
        f();
    } catch (PresetJsonError& e) {
        e.prependIndex(index);
        throw;
    } catch (const json::exception& e) {
        PresetJsonError error({}, messageOf(e));
        error.prependIndex(index);
        throw error;
    }
}

// Calls read(value) when the object has the key.
template <typename F> void readKey(const json& object, const char* key, F&& read) {
    const auto it = object.find(key);
    if (it == object.end()) return;
    inKey(key, [&] { read(*it); });
}

// The key's value or `fallback` when absent.
inline float floatKey(const json& object, const char* key, float fallback) {
    readKey(object, key, [&](const json& v) { fallback = readFloat(v); });
    return fallback;
}
inline bool boolKey(const json& object, const char* key, bool fallback) {
    readKey(object, key, [&](const json& v) { fallback = readBool(v); });
    return fallback;
}
inline std::string stringKey(const json& object, const char* key) {
    std::string value;
    readKey(object, key, [&](const json& v) { value = readString(v); });
    return value;
}
template <typename V> V vectorKey(const json& object, const char* key, V fallback) {
    readKey(object, key, [&](const json& v) { Lumo::from_json(v, fallback); });
    return fallback;
}

// A float as the JSON number of the double it stands for.
inline json number(float value) {
    return json(double(value));
}

} // namespace Lumo::presetjson
