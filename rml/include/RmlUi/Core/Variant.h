/*
 * Stores one value of a fixed set of types in a std::variant and converts it on request. The
 * constructor overloads pick the stored alternative, and the GetInto overloads report whether the
 * value could be turned into the type asked for. Get wraps them with a fallback, so callers need
 * not test the type first.
 */
#pragma once
// A small tagged value used for attributes, event parameters and property values.

#include <variant>

#include "Types.h"

namespace Rml {

class Variant {
public:
    enum Type : char {
        NONE = '-',
        BOOL = 'B',
        INT = 'i',
        INT64 = 'I',
        FLOAT = 'f',
        DOUBLE = 'd',
        STRING = 's',
        VECTOR2 = '2',
        COLOURB = 'g',
        VOIDPTR = '*',
        TRANSFORMPTR = 't',
    };

    Variant() = default;
    Variant(bool v) : value_(v) {}
    Variant(int v) : value_(v) {}
    // Widened to 64 bits because an int cannot hold the upper half of the range; 4294967295 stays
    // positive.
    Variant(unsigned int v) : value_(static_cast<int64_t>(v)) {}
    Variant(long v) : value_(static_cast<int64_t>(v)) {}
    Variant(long long v) : value_(static_cast<int64_t>(v)) {}
    Variant(unsigned long v) : value_(static_cast<int64_t>(v)) {}
    Variant(float v) : value_(v) {}
    Variant(double v) : value_(v) {}
    // Without this overload a string literal would pick the bool constructor, since pointer to
    // bool is a built-in conversion and beats the one to String. Null becomes an empty string.
    Variant(const char* v) : value_(String(v ? v : "")) {}
    Variant(String v) : value_(std::move(v)) {}
    Variant(Vector2f v) : value_(v) {}
    Variant(Colourb v) : value_(v) {}
    Variant(void* v) : value_(v) {}
    Variant(TransformPtr v) : value_(std::move(v)) {}

    Type GetType() const;
    void Clear() { value_ = std::monostate{}; }

    // Converts to T where a conversion makes sense; returns default_value otherwise.
    // Text is read with the C locale's rules whatever the process locale is.
    template <typename T> T Get(T default_value = T()) const {
        // GetInto works on a copy, so default_value is returned intact even if a failed conversion
        // has written to out.
        T out = default_value;
        if (GetInto(out)) return out;
        return default_value;
    }
    bool GetInto(bool& out) const;
    bool GetInto(int& out) const;
    bool GetInto(unsigned int& out) const;
    bool GetInto(int64_t& out) const;
    bool GetInto(float& out) const;
    bool GetInto(double& out) const;
    bool GetInto(String& out) const;
    bool GetInto(Vector2f& out) const;
    bool GetInto(Colourb& out) const;
    bool GetInto(void*& out) const;
    bool GetInto(TransformPtr& out) const;

    // Equal only when both the stored type and the value match: int 1 differs from float 1.
    // Transforms compare by pointer, not by their primitives.
    bool operator==(const Variant& other) const { return value_ == other.value_; }
    bool operator!=(const Variant& other) const { return !(*this == other); }

private:
public:
    using Storage = std::variant<std::monostate, bool, int, int64_t, float, double, String, Vector2f, Colourb,
                                 void*, TransformPtr>;

private:
    Storage value_;
};

using Dictionary = SmallUnorderedMap<String, Variant>;
using ElementAttributes = Dictionary;
using XMLAttributes = Dictionary;

// Locale-independent number text helpers shared by the library.
bool ParseNumber(const String& text, double& out);
bool ParseInteger(const String& text, int64_t& out);
String FormatNumber(double value);

} // namespace Rml
