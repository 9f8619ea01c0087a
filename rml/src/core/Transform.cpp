/*
 * Turns a list of transform primitives into one 2D matrix for a given box, and into text. The
 * primitives keep numbers with their units, since a percentage can only be resolved once GetMatrix
 * knows the box. Comparison and text output read the union generically, guided by ValueCount and
 * HasUnits, so both must agree with how each type is stored. ComputedValues then applies the
 * finished matrix around the transform origin.
 */
#include "RmlUi/Core/Transform.h"

#include <cmath>
#include <cstring>

#include "RmlUi/Core/ComputedValues.h"
#include "RmlUi/Core/Property.h"

namespace Rml {

namespace Transforms {
TranslateX::TranslateX(float x, Unit unit) : values{NumericValue(x, unit)} {}
TranslateY::TranslateY(float y, Unit unit) : values{NumericValue(y, unit)} {}
Translate2D::Translate2D(float x, float y, Unit unit)
    : values{NumericValue(x, unit), NumericValue(y, unit)} {}
Rotate2D::Rotate2D(float angle, Unit unit) : values{NumericValue(angle, unit)} {}
Rotate2D::Rotate2D(float degrees) : values{NumericValue(degrees, Unit::DEG)} {}
SkewX::SkewX(float angle, Unit unit) : values{NumericValue(angle, unit)} {}
SkewY::SkewY(float angle, Unit unit) : values{NumericValue(angle, unit)} {}
Skew2D::Skew2D(float x, float y, Unit unit) : values{NumericValue(x, unit), NumericValue(y, unit)} {}
} // namespace Transforms

Matrix2D Matrix2D::Rotate(float r) {
    float c = std::cos(r), s = std::sin(r);
    return {c, s, -s, c, 0, 0};
}

Matrix2D Matrix2D::Skew(float x, float y) {
    // The y angle feeds the second value and the x angle the third, so skewing by x shifts points
    // sideways in proportion to their height.
    return {1, std::tan(y), std::tan(x), 1, 0, 0};
}

// The product applies o first and this matrix second: the translation of o passes through this
// matrix before its own is added. With a = 2, c = 0 and e = 0, an o.e of 10 comes out as 20.
Matrix2D Matrix2D::operator*(const Matrix2D& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
}

namespace {
// Number of meaningful values and whether they are numeric values (with units) or floats.
int ValueCount(TransformPrimitive::Type t) {
    // A new type with several values needs a case here; under the default, comparison and text
    // would see only its first value.
    switch (t) {
    case TransformPrimitive::MATRIX2D:
        return 6;
    case TransformPrimitive::TRANSLATE2D:
    case TransformPrimitive::SCALE2D:
    case TransformPrimitive::SKEW2D:
        return 2;
    default:
        return 1;
    }
}
bool HasUnits(TransformPrimitive::Type t) {
    // Types not named here are read as NumericValues, so a new primitive holding plain floats must
    // be added to the list.
    return t != TransformPrimitive::MATRIX2D && t != TransformPrimitive::SCALEX &&
           t != TransformPrimitive::SCALEY && t != TransformPrimitive::SCALE2D;
}
const NumericValue* Values(const TransformPrimitive& p) {
    // Every primitive with units keeps its NumericValues first in the union.
    return reinterpret_cast<const NumericValue*>(&p.translate_x);
}
const float* Floats(const TransformPrimitive& p) {
    // The scale types are read through the matrix member too, which relies on their floats
    // starting at the same place in the union.
    return reinterpret_cast<const float*>(&p.matrix_2d);
}

String UnitSuffix(Unit u) {
    switch (u) {
    case Unit::PX:
        return "px";
    case Unit::DP:
        return "dp";
    case Unit::PERCENT:
        return "%";
    case Unit::EM:
        return "em";
    case Unit::REM:
        return "rem";
    case Unit::VW:
        return "vw";
    case Unit::VH:
        return "vh";
    case Unit::DEG:
        return "deg";
    case Unit::RAD:
        return "rad";
    default:
        return "";
    }
}

float Radians(const NumericValue& v) {
    // Any unit except RAD is taken as degrees: 90 gives about 1.5708.
    return v.unit == Unit::RAD ? v.number : v.number * 3.14159265358979f / 180.f;
}
float Length(const NumericValue& v, float reference) {
    // 50% of a reference of 200 gives 100. Other units return their bare number, so the caller has
    // to store lengths that need no further conversion.
    return v.unit == Unit::PERCENT ? v.number * 0.01f * reference : v.number;
}
} // namespace

bool TransformPrimitive::operator==(const TransformPrimitive& o) const {
    // The type decides how the union is read, so it has to match before any value is compared.
    if (type != o.type) return false;
    int n = ValueCount(type);
    if (HasUnits(type)) {
        for (int i = 0; i < n; ++i)
            if (!(Values(*this)[i] == Values(o)[i])) return false;
        return true;
    }
    // Compares bits, not numbers: 0 and -0 count as different.
    return std::memcmp(Floats(*this), Floats(o), sizeof(float) * static_cast<size_t>(n)) == 0;
}

String TransformPrimitive::ToString() const {
    // Indexed by the type's enum value, so the order must follow TransformPrimitive::Type.
    static const char* kNames[] = {"matrix", "translateX", "translateY", "translate", "scaleX", "scaleY",
                                   "scale",  "rotate",     "skewX",      "skewY",     "skew"};
    String out = String(kNames[type]) + "(";
    int n = ValueCount(type);
    for (int i = 0; i < n; ++i) {
        if (i) out += ", ";
        if (HasUnits(type))
            out += FormatNumber(Values(*this)[i].number) + UnitSuffix(Values(*this)[i].unit);
        else
            out += FormatNumber(Floats(*this)[i]);
    }
    return out + ")";
}

String Transform::ToString() const {
    String out;
    for (auto& p : primitives_) {
        if (!out.empty()) out += ' ';
        out += p.ToString();
    }
    return out.empty() ? String("none") : out;
}

Matrix2D Transform::GetMatrix(Vector2f box) const {
    // The running product relies on a default Matrix2D being the identity; an empty list returns
    // it unchanged.
    Matrix2D m;
    for (const auto& p : primitives_) {
        Matrix2D step;
        switch (p.type) {
        case TransformPrimitive::MATRIX2D: {
            const float* v = p.matrix_2d.values;
            step = {v[0], v[1], v[2], v[3], v[4], v[5]};
            break;
        }
        // Horizontal percentages refer to the box width, vertical ones to its height.
        case TransformPrimitive::TRANSLATEX:
            step = Matrix2D::Translate(Length(p.translate_x.values[0], box.x), 0);
            break;
        case TransformPrimitive::TRANSLATEY:
            step = Matrix2D::Translate(0, Length(p.translate_y.values[0], box.y));
            break;
        case TransformPrimitive::TRANSLATE2D:
            step = Matrix2D::Translate(Length(p.translate_2d.values[0], box.x),
                                       Length(p.translate_2d.values[1], box.y));
            break;
        case TransformPrimitive::SCALEX:
            step = Matrix2D::Scale(p.scale_x.values[0], 1);
            break;
        case TransformPrimitive::SCALEY:
            step = Matrix2D::Scale(1, p.scale_y.values[0]);
            break;
        case TransformPrimitive::SCALE2D:
            step = Matrix2D::Scale(p.scale_2d.values[0], p.scale_2d.values[1]);
            break;
        case TransformPrimitive::ROTATE2D:
            step = Matrix2D::Rotate(Radians(p.rotate_2d.values[0]));
            break;
        case TransformPrimitive::SKEWX:
            step = Matrix2D::Skew(Radians(p.skew_x.values[0]), 0);
            break;
        case TransformPrimitive::SKEWY:
            step = Matrix2D::Skew(0, Radians(p.skew_y.values[0]));
            break;
        case TransformPrimitive::SKEW2D:
            step = Matrix2D::Skew(Radians(p.skew_2d.values[0]), Radians(p.skew_2d.values[1]));
            break;
        }
        // Multiplying on the right makes the last primitive act on a point first. For
        // translateX(10px) scaleX(2), x = 1 is scaled to 2 and then moved to 12.
        m = m * step;
    }
    return m;
}

namespace Style {
Matrix2D ComputedValues::GetTransformMatrix(Vector2f box) const {
    if (!transform) return {};
    Vector2f origin{transform_origin_x.Resolve(box.x), transform_origin_y.Resolve(box.y)};
    // Read from right to left: move the origin to zero, transform, move back. With an origin at x
    // = 50, a scale of 2 leaves 50 in place and sends 60 to 70.
    return Matrix2D::Translate(origin.x, origin.y) * transform->GetMatrix(box) *
           Matrix2D::Translate(-origin.x, -origin.y);
}
} // namespace Style

} // namespace Rml
