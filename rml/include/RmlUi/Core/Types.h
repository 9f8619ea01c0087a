/*
 * Gives the library its vocabulary of aliases for standard containers and smart pointers, plus
 * small vector and colour values that are copied freely. The main classes are only forward
 * declared, so headers can name pointers to them without pulling in their definitions. Code that
 * destroys an ElementPtr still needs the full Element class in view.
 */
#pragma once
// Basic value types shared by every part of the library.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Rml {

using byte = unsigned char;
using String = std::string;
using StringList = std::vector<String>;
template <typename T> using Vector = std::vector<T>;
template <typename T> using UniquePtr = std::unique_ptr<T>;
template <typename T> using SharedPtr = std::shared_ptr<T>;
template <typename T, typename... Args> SharedPtr<T> MakeShared(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}
template <typename T, typename... Args> UniquePtr<T> MakeUnique(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...);
}
template <typename K, typename V> using UnorderedMap = std::unordered_map<K, V>;
// The same type as UnorderedMap, so iteration order is unspecified and nothing may depend on it.
template <typename K, typename V> using SmallUnorderedMap = std::unordered_map<K, V>;

template <typename T> struct Vector2 {
    T x{};
    T y{};
    constexpr Vector2() = default;
    constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}
    constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    // The factor is converted to T first: a Vector2i of (3, 4) times 1.5f is multiplied by 1 and
    // stays (3, 4).
    constexpr Vector2 operator*(T s) const { return {x * s, y * s}; }
    Vector2& operator+=(const Vector2& o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    Vector2& operator-=(const Vector2& o) {
        x -= o.x;
        y -= o.y;
        return *this;
    }
    // Exact comparison by component, without tolerance; a float vector holding NaN is not even
    // equal to itself.
    constexpr bool operator==(const Vector2& o) const = default;
};
using Vector2f = Vector2<float>;
using Vector2i = Vector2<int>;

// 8-bit RGBA colour, straight (not premultiplied) alpha.
struct Colourb {
    byte red = 0, green = 0, blue = 0, alpha = 255;
    constexpr Colourb() = default;
    // Leaving out the alpha gives an opaque colour.
    constexpr Colourb(byte r, byte g, byte b, byte a = 255) : red(r), green(g), blue(b), alpha(a) {}
    constexpr bool operator==(const Colourb&) const = default;
};

class Element;
class ElementDocument;
class ElementText;
class Context;
class Event;
class EventListener;
class StyleSheetContainer;
class Transform;
using TransformPtr = SharedPtr<Transform>;
class RenderInterface;
class SystemInterface;

// Owning pointer to an element. Elements are released through their virtual destructor.
using ElementPtr = std::unique_ptr<Element>;

} // namespace Rml
