// The frame state's draw attributes (one bit each in the changed-attribute mask), their display
// names, and the mask operations.
#pragma once

#include <cstdint>

namespace Lumo {

enum class DrawAttribute : uint32_t {
    Zero = 0,
    UID = 1,
    Tris = 2,
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Lights = 18,
    FramebufferChange = 21,
    PrimDepth = 22,
    Convert = 23,
    Key = 24,
    ObjRenderMode = 25,
    Extended = 26,
    ExtendedRenderFlags = 27,
};

// The display name of an attribute number; "Unknown" for the numbers without one (including
// the internal attributes 21 to 25 and 27).
const char* drawAttributeName(uint32_t attribute);

// Operations on a 32-bit changed-attribute mask.
struct DrawAttributeMask {
    uint32_t bits = 0;

    void clear() { bits = 0; }
    void assign(uint32_t value) { bits = value; }
    void clear(DrawAttribute a) { bits &= ~bit(a); }
    void set(DrawAttribute a) { bits |= bit(a); }
    bool test(DrawAttribute a) const { return (bits & bit(a)) != 0; }
    bool any() const { return bits != 0; }

    static constexpr uint32_t bit(DrawAttribute a) { return 1u << uint32_t(a); }
};

// Both texture steps (s5.10) of a rectangle are +1.0 or -1.0 (1024 or 0xFC00).
bool isRectangleOneToOne(int16_t dsdx, int16_t dtdy);

} // namespace Lumo
