#pragma once
// Transforms: an ordered list of primitives (translate, scale, rotate, skew, matrix), shared
// between the properties that hold it.

#include "Types.h"

namespace Rml {

enum class Unit : uint32_t;

// A number with its unit (px, dp, %, em, deg, rad, ... or a plain number).
struct NumericValue {
    float number = 0.f;
    Unit unit{};
    constexpr NumericValue() = default;
    constexpr NumericValue(float n, Unit u) : number(n), unit(u) {}
    bool operator==(const NumericValue&) const = default;
};

// A 2D affine matrix: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix2D {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    static Matrix2D Translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
    static Matrix2D Scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
    static Matrix2D Rotate(float radians);
    static Matrix2D Skew(float x_radians, float y_radians);
    // this * o: o is applied first.
    Matrix2D operator*(const Matrix2D& o) const;
    Vector2f Apply(Vector2f p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    bool operator==(const Matrix2D&) const = default;
};

namespace Transforms {
// Lengths accept px, dp, %, em, rem, vw, vh (a plain number is pixels); angles deg or rad.
struct Matrix2D {
    float values[6];
};
struct TranslateX {
    NumericValue values[1];
    explicit TranslateX(float x, Unit unit);
};
struct TranslateY {
    NumericValue values[1];
    explicit TranslateY(float y, Unit unit);
};
struct Translate2D {
    NumericValue values[2];
    Translate2D(float x, float y, Unit unit);
};
struct ScaleX {
    float values[1];
    explicit ScaleX(float x) : values{x} {}
};
struct ScaleY {
    float values[1];
    explicit ScaleY(float y) : values{y} {}
};
struct Scale2D {
    float values[2];
    Scale2D(float x, float y) : values{x, y} {}
    explicit Scale2D(float s) : values{s, s} {}
};
struct Rotate2D {
    NumericValue values[1];
    explicit Rotate2D(float angle, Unit unit);
    explicit Rotate2D(float degrees);
};
struct SkewX {
    NumericValue values[1];
    explicit SkewX(float angle, Unit unit);
};
struct SkewY {
    NumericValue values[1];
    explicit SkewY(float angle, Unit unit);
};
struct Skew2D {
    NumericValue values[2];
    Skew2D(float x, float y, Unit unit);
};
} // namespace Transforms

struct TransformPrimitive {
    enum Type : uint8_t {
        MATRIX2D,
        TRANSLATEX,
        TRANSLATEY,
        TRANSLATE2D,
        SCALEX,
        SCALEY,
        SCALE2D,
        ROTATE2D,
        SKEWX,
        SKEWY,
        SKEW2D
    };

    TransformPrimitive(Transforms::Matrix2D p) : type(MATRIX2D) { matrix_2d = p; }
    TransformPrimitive(Transforms::TranslateX p) : type(TRANSLATEX) { translate_x = p; }
    TransformPrimitive(Transforms::TranslateY p) : type(TRANSLATEY) { translate_y = p; }
    TransformPrimitive(Transforms::Translate2D p) : type(TRANSLATE2D) { translate_2d = p; }
    TransformPrimitive(Transforms::ScaleX p) : type(SCALEX) { scale_x = p; }
    TransformPrimitive(Transforms::ScaleY p) : type(SCALEY) { scale_y = p; }
    TransformPrimitive(Transforms::Scale2D p) : type(SCALE2D) { scale_2d = p; }
    TransformPrimitive(Transforms::Rotate2D p) : type(ROTATE2D) { rotate_2d = p; }
    TransformPrimitive(Transforms::SkewX p) : type(SKEWX) { skew_x = p; }
    TransformPrimitive(Transforms::SkewY p) : type(SKEWY) { skew_y = p; }
    TransformPrimitive(Transforms::Skew2D p) : type(SKEW2D) { skew_2d = p; }

    bool operator==(const TransformPrimitive& o) const;
    bool operator!=(const TransformPrimitive& o) const { return !(*this == o); }
    // "translate(10px, 50%)" and the like.
    String ToString() const;

    Type type;
    union {
        Transforms::Matrix2D matrix_2d;
        Transforms::TranslateX translate_x;
        Transforms::TranslateY translate_y;
        Transforms::Translate2D translate_2d;
        Transforms::ScaleX scale_x;
        Transforms::ScaleY scale_y;
        Transforms::Scale2D scale_2d;
        Transforms::Rotate2D rotate_2d;
        Transforms::SkewX skew_x;
        Transforms::SkewY skew_y;
        Transforms::Skew2D skew_2d;
    };
};

class Transform {
public:
    using PrimitiveList = Vector<TransformPrimitive>;
    Transform() = default;
    explicit Transform(PrimitiveList primitives) : primitives_(std::move(primitives)) {}

    static TransformPtr MakeShared() { return std::make_shared<Transform>(); }

    void AddPrimitive(const TransformPrimitive& p) { primitives_.push_back(p); }
    void ClearPrimitives() { primitives_.clear(); }
    const PrimitiveList& GetPrimitives() const { return primitives_; }
    PrimitiveList& GetPrimitives() { return primitives_; }
    int GetNumPrimitives() const { return static_cast<int>(primitives_.size()); }
    const TransformPrimitive& GetPrimitive(int i) const { return primitives_[static_cast<size_t>(i)]; }
    String ToString() const;

    // Matrix of the primitives for a box of the given size (percentages refer to it); lengths
    // must already be pixels (computed values are). Applied right to left, as in CSS.
    Matrix2D GetMatrix(Vector2f reference_box) const;

    bool operator==(const Transform& o) const { return primitives_ == o.primitives_; }

private:
    PrimitiveList primitives_;
};

} // namespace Rml
