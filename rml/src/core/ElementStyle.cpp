// The cascade: matching rules, local properties and inheritance into computed values, redone
// incrementally for what changed.

#include <algorithm>
#include <cmath>

#include "ElementStyleData.h"
#include "LayoutData.h"
#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/Core.h"
#include "RmlUi/Core/Element.h"
#include "RmlUi/Core/ElementDocument.h"
#include "RmlUi/Core/StyleSheetSpecification.h"

namespace Rml {

namespace {

// Works out the computed style of an element tree lazily, redoing only what dirty flags mark.
// DirtyStyle flags an element and leaves a kChildDirty trail up to its style root; the attribute
// and feature hooks choose which flags to raise. Reading GetComputedValues or GetProperty on a
// dirty tree runs UpdateStyleTree from that root, which rematches rules, starts from inherited
// values and layers declarations over them through Apply. Parents are finished before their
// children, since children read the parent's computed values. The statistics and the in-update
// flag are per thread.
thread_local StyleStatistics g_statistics;
// While set, GetComputedValues on this thread returns the stored values as they are. Without it, a
// style read made during the walk would start a second update of a half-finished tree.
thread_local bool g_in_update = false;

// Bound on resolved lengths and percentages in both directions: a finite but huge 5e20px becomes
// 1e7, so later sums and products start from moderate numbers.
constexpr float kMaxLength = 1.0e7f;

// Everything outside an element's own values that a relative unit can refer to. UpdateStyleTree
// fills the ratio and viewport once per pass and sets the two font sizes for each computed
// element. The 12 px defaults also serve an element with no parent in the walk.
struct ComputeContext {
    float dp_ratio = 1.f;
    Vector2f viewport{0, 0};
    float root_font_size = 12.f;
    float parent_font_size = 12.f;
};

bool Finite(float v) {
    return std::isfinite(v);
}
float ClampLength(float v) {
    return std::clamp(v, -kMaxLength, kMaxLength);
}

// Pixels of an absolute or relative length; em refers to `em`.
bool ToPixels(const Property& p, const ComputeContext& ctx, float em, float& out) {
    // The number is checked before scaling and the product again after it, because two finite
    // factors can still overflow. With em 16, 2em gives 32; with a viewport 800 wide, 50vw gives
    // 50 * 800 * 0.01 = 400; at a dp ratio of 1.5, 10dp gives 15.
    float v;
    if (!p.value.GetInto(v) || !Finite(v)) return false;
    switch (p.unit) {
    case Unit::PX:
    case Unit::NUMBER:
        out = v;
        break;
    case Unit::DP:
        out = v * ctx.dp_ratio;
        break;
    case Unit::EM:
        out = v * em;
        break;
    case Unit::REM:
        out = v * ctx.root_font_size;
        break;
    case Unit::VW:
        out = v * ctx.viewport.x * 0.01f;
        break;
    case Unit::VH:
        out = v * ctx.viewport.y * 0.01f;
        break;
    // Percentages, angles, keywords and the like have no pixel meaning here. A caller that accepts
    // percentages has to handle them before calling.
    default:
        return false;
    }
    if (!Finite(out)) return false;
    out = ClampLength(out);
    return true;
}

// `max` is the last accepted keyword index, inclusive, so a max of 3 admits 0 to 3. Checking the
// range here is what makes the later casts to enums land on intended values.
bool Keyword(const Property& p, int max, int& out) {
    if (p.unit != Unit::KEYWORD) return false;
    int k;
    if (!p.value.GetInto(k) || k < 0 || k > max) return false;
    out = k;
    return true;
}

// Accepts bare numbers only: a value such as 2px fails on its unit even though its number could be
// read.
bool Number(const Property& p, float& out) {
    if (p.unit != Unit::NUMBER) return false;
    return p.value.GetInto(out) && Finite(out);
}

// A percentage is stored as a percentage, since the context holds no box size to resolve it
// against; other units become pixels at once. With `non_negative` set, a negative value is
// accepted as 0 rather than rejected, so a padding of -5px still replaces a lower-priority
// padding.
bool LengthPct(const Property& p, const ComputeContext& ctx, float em, bool non_negative,
               Style::LengthPercentage& out) {
    float v;
    if (p.unit == Unit::PERCENT) {
        if (!p.value.GetInto(v) || !Finite(v)) return false;
        out = {Style::LengthPercentage::Type::Percentage, std::clamp(v, -kMaxLength, kMaxLength)};
    } else {
        if (!ToPixels(p, ctx, em, v)) return false;
        out = {Style::LengthPercentage::Type::Length, v};
    }
    if (non_negative && out.value < 0) out.value = 0;
    return true;
}

// Auto is keyword 0 of these properties.
bool LengthPctAuto(const Property& p, const ComputeContext& ctx, float em, bool non_negative,
                   Style::LengthPercentageAuto& out) {
    if (p.unit == Unit::KEYWORD) {
        int k;
        if (!Keyword(p, 0, k)) return false;
        out = {Style::LengthPercentageAuto::Type::Auto, 0.f};
        return true;
    }
    // Anything but the keyword goes through LengthPct, so both share the same limits; only the
    // type tag has to be translated to the enum that also knows Auto.
    Style::LengthPercentage lp;
    if (!LengthPct(p, ctx, em, non_negative, lp)) return false;
    out = {lp.type == Style::LengthPercentage::Type::Percentage
               ? Style::LengthPercentageAuto::Type::Percentage
               : Style::LengthPercentageAuto::Type::Length,
           lp.value};
    return true;
}

bool Colour(const Property& p, Colourb& out) {
    return p.unit == Unit::COLOUR && p.value.GetInto(out);
}

// Origins: keywords carry their percentage as value (left 0, center 50, right 100).
bool Origin(const Property& p, const ComputeContext& ctx, float em, Style::LengthPercentage& out) {
    if (p.unit == Unit::KEYWORD) {
        int k;
        // The keyword value is used directly as the percentage, so it is compared with the three
        // legal values instead of a 0..max range; 37, say, is refused.
        if (!p.value.GetInto(k) || (k != 0 && k != 50 && k != 100)) return false;
        out = {Style::LengthPercentage::Type::Percentage, static_cast<float>(k)};
        return true;
    }
    return LengthPct(p, ctx, em, false, out);
}

// Resolves the transform's lengths to pixels (percentages stay); shares the pointer when they
// already are.
bool ComputeTransform(const Property& p, const ComputeContext& ctx, float em, TransformPtr& out) {
    if (p.unit == Unit::KEYWORD) {
        int k;
        if (!Keyword(p, 0, k)) return false;
        out.reset();
        return true;
    }
    if (p.unit != Unit::TRANSFORM) return false;
    // Works in two passes: the first only inspects the shared transform, the second edits a copy.
    // The property's own transform is never altered, as the same pointer may be used by other
    // elements with another font size.
    TransformPtr t;
    if (!p.value.GetInto(t) || !t) return false;
    auto resolvable = [](const NumericValue& v) {
        return v.unit == Unit::PX || v.unit == Unit::PERCENT || v.unit == Unit::DEG || v.unit == Unit::RAD;
    };
    // Stays true while each inspected value already has a unit that needs no context. A primitive
    // kind not listed leaves n at 0, so it neither blocks sharing nor gets changed below.
    bool plain = true;
    for (auto& prim : t->GetPrimitives()) {
        const NumericValue* values = nullptr;
        int n = 0;
        switch (prim.type) {
        case TransformPrimitive::TRANSLATEX:
            values = prim.translate_x.values;
            n = 1;
            break;
        case TransformPrimitive::TRANSLATEY:
            values = prim.translate_y.values;
            n = 1;
            break;
        case TransformPrimitive::TRANSLATE2D:
            values = prim.translate_2d.values;
            n = 2;
            break;
        case TransformPrimitive::ROTATE2D:
            values = prim.rotate_2d.values;
            n = 1;
            break;
        case TransformPrimitive::SKEWX:
            values = prim.skew_x.values;
            n = 1;
            break;
        case TransformPrimitive::SKEWY:
            values = prim.skew_y.values;
            n = 1;
            break;
        case TransformPrimitive::SKEW2D:
            values = prim.skew_2d.values;
            n = 2;
            break;
        default:
            break;
        }
        for (int i = 0; i < n; ++i)
            if (!resolvable(values[i]) || !Finite(values[i].number)) plain = false;
    }
    if (plain) {
        out = std::move(t);
        return true;
    }
    // The copy is handed to `out` only after the whole list has been resolved, so a bad value
    // halfway through returns false with the previous transform still in place.
    auto resolved = std::make_shared<Transform>(*t);
    for (auto& prim : resolved->GetPrimitives()) {
        NumericValue* values = nullptr;
        int n = 0;
        bool angle = false;
        switch (prim.type) {
        case TransformPrimitive::TRANSLATEX:
            values = prim.translate_x.values;
            n = 1;
            break;
        case TransformPrimitive::TRANSLATEY:
            values = prim.translate_y.values;
            n = 1;
            break;
        case TransformPrimitive::TRANSLATE2D:
            values = prim.translate_2d.values;
            n = 2;
            break;
        case TransformPrimitive::ROTATE2D:
            values = prim.rotate_2d.values;
            n = 1;
            angle = true;
            break;
        case TransformPrimitive::SKEWX:
            values = prim.skew_x.values;
            n = 1;
            angle = true;
            break;
        case TransformPrimitive::SKEWY:
            values = prim.skew_y.values;
            n = 1;
            angle = true;
            break;
        case TransformPrimitive::SKEW2D:
            values = prim.skew_2d.values;
            n = 2;
            angle = true;
            break;
        default:
            break;
        }
        for (int i = 0; i < n; ++i) {
            NumericValue& v = values[i];
            if (!Finite(v.number)) return false;
            // Angles must not reach ToPixels, which would read a plain number as pixels. A
            // rotation of 45 without a unit becomes 45 degrees; degrees and radians are kept as
            // given.
            if (angle) {
                if (v.unit != Unit::DEG && v.unit != Unit::RAD) {
                    if (v.unit != Unit::NUMBER && v.unit != Unit::UNKNOWN) return false;
                    v.unit = Unit::DEG; // plain numbers are degrees
                }
                continue;
            }
            if (v.unit == Unit::PERCENT) continue;
            float px;
            // Wrapping the value as a Property reuses the normal length rules. A translation of
            // 2em at font size 10 becomes 20 px, and a non-length unit fails the whole transform.
            if (!ToPixels(Property(v.number, v.unit), ctx, em, px)) return false;
            v = NumericValue(px, Unit::PX);
        }
    }
    out = std::move(resolved);
    return true;
}

// Takes either a keyword index, cast straight to Nav::Type, or a string. The cast relies on
// keyword indices following the order of that enum.
bool NavValue(const Property& p, Style::Nav& n) {
    if (p.unit == Unit::KEYWORD) {
        int k;
        if (!Keyword(p, 3, k)) return false;
        n = Style::Nav{static_cast<Style::Nav::Type>(k), {}};
        return true;
    }
    if (p.unit != Unit::STRING) return false;
    // "#menu" yields type Id with "menu", the hash removed. A lone "#" fails the size test, so an
    // Id target is never empty.
    String v = p.value.Get<String>();
    if (v == "auto")
        n = Style::Nav{Style::Nav::Type::Auto, {}};
    else if (v == "none")
        n = Style::Nav{};
    else if (v.size() > 1 && v[0] == '#')
        n = Style::Nav{Style::Nav::Type::Id, v.substr(1)};
    else
        return false;
    return true;
}

// Casts a checked keyword index to its enum. `max` has to be the index of the last enumerator, so
// adding a keyword to a property means raising the number passed in Apply; otherwise the new
// keyword is rejected.
template <typename E> bool Enum(const Property& p, int max, E& out) {
    int k;
    if (!Keyword(p, max, k)) return false;
    out = static_cast<E>(k);
    return true;
}

// Applies one property to the values; false (values untouched) when it is not valid here.
bool Apply(Style::ComputedValues& cv, PropertyId id, const Property& p, const ComputeContext& ctx) {
    using P = PropertyId;
    // Taken when the call starts, so em is right for other properties only once the font size is
    // settled. UpdateStyleTree ensures this by applying FontSize in an earlier pass.
    const float em = cv.font_size;
    switch (id) {
    case P::MarginTop:
        return LengthPctAuto(p, ctx, em, false, cv.margin_top);
    case P::MarginRight:
        return LengthPctAuto(p, ctx, em, false, cv.margin_right);
    case P::MarginBottom:
        return LengthPctAuto(p, ctx, em, false, cv.margin_bottom);
    case P::MarginLeft:
        return LengthPctAuto(p, ctx, em, false, cv.margin_left);
    case P::PaddingTop:
        return LengthPct(p, ctx, em, true, cv.padding_top);
    case P::PaddingRight:
        return LengthPct(p, ctx, em, true, cv.padding_right);
    case P::PaddingBottom:
        return LengthPct(p, ctx, em, true, cv.padding_bottom);
    case P::PaddingLeft:
        return LengthPct(p, ctx, em, true, cv.padding_left);
    case P::BorderTopWidth:
    case P::BorderRightWidth:
    case P::BorderBottomWidth:
    case P::BorderLeftWidth: {
        // The target is picked by the id's distance from BorderTopWidth, so BorderBottomWidth
        // gives index 2. This relies on the four ids being consecutive in the order top, right,
        // bottom, left, matching the array.
        float* w[] = {&cv.border_top_width, &cv.border_right_width, &cv.border_bottom_width,
                      &cv.border_left_width};
        float v;
        if (p.unit == Unit::KEYWORD) {
            int k;
            // These keywords carry their width in pixels as the value: keyword value 3 gives a
            // border 3 px wide. Other numbers are refused, and no scaling by dp ratio takes place.
            if (!p.value.GetInto(k) || (k != 1 && k != 3 && k != 5)) return false;
            v = static_cast<float>(k);
        } else if (!ToPixels(p, ctx, em, v)) {
            return false;
        }
        *w[static_cast<int>(id) - static_cast<int>(P::BorderTopWidth)] = std::max(0.f, v);
        return true;
    }
    case P::BorderTopColor:
    case P::BorderRightColor:
    case P::BorderBottomColor:
    case P::BorderLeftColor: {
        Colourb* c[] = {&cv.border_top_color, &cv.border_right_color, &cv.border_bottom_color,
                        &cv.border_left_color};
        // Same indexing as for the widths: the four colour ids must stay consecutive and in the
        // order of the array.
        Colourb* target = c[static_cast<int>(id) - static_cast<int>(P::BorderTopColor)];
        if (p.unit == Unit::KEYWORD) {
            int k;
            // Keyword 0 takes the element's own text colour, which is final here because Color was
            // applied in the earlier pass. It also lets a stronger declaration undo a border
            // colour set by a weaker one.
            if (!Keyword(p, 0, k)) return false;
            *target = cv.color;
            return true;
        }
        return Colour(p, *target);
    }
    case P::BorderTopLeftRadius:
        return LengthPct(p, ctx, em, true, cv.border_top_left_radius);
    case P::BorderTopRightRadius:
        return LengthPct(p, ctx, em, true, cv.border_top_right_radius);
    case P::BorderBottomRightRadius:
        return LengthPct(p, ctx, em, true, cv.border_bottom_right_radius);
    case P::BorderBottomLeftRadius:
        return LengthPct(p, ctx, em, true, cv.border_bottom_left_radius);
    case P::Display:
        return Enum(p, 13, cv.display);
    case P::Position:
        return Enum(p, 3, cv.position);
    case P::Top:
        return LengthPctAuto(p, ctx, em, false, cv.top);
    case P::Right:
        return LengthPctAuto(p, ctx, em, false, cv.right);
    case P::Bottom:
        return LengthPctAuto(p, ctx, em, false, cv.bottom);
    case P::Left:
        return LengthPctAuto(p, ctx, em, false, cv.left);
    case P::Float:
        return Enum(p, 2, cv.float_);
    case P::Clear:
        return Enum(p, 3, cv.clear);
    case P::BoxSizing:
        return Enum(p, 1, cv.box_sizing);
    case P::ZIndex: {
        if (p.unit == Unit::KEYWORD) {
            int k;
            if (!Keyword(p, 0, k)) return false;
            cv.z_index = {};
            return true;
        }
        float v;
        if (!Number(p, v)) return false;
        // Clamped while still a float, because converting a float outside the range of int is
        // undefined behaviour; 1e9 fits in 32 bits. Fractions are cut toward zero, so 2.9 becomes
        // 2.
        cv.z_index = {false, static_cast<int>(std::clamp(v, -1.0e9f, 1.0e9f))};
        return true;
    }
    case P::Width:
        return LengthPctAuto(p, ctx, em, true, cv.width);
    case P::Height:
        return LengthPctAuto(p, ctx, em, true, cv.height);
    case P::MinWidth:
        return LengthPctAuto(p, ctx, em, true, cv.min_width);
    case P::MinHeight:
        return LengthPctAuto(p, ctx, em, true, cv.min_height);
    case P::MaxWidth:
    case P::MaxHeight: {
        Style::LengthPercentage& target = id == P::MaxWidth ? cv.max_width : cv.max_height;
        if (p.unit == Unit::KEYWORD) {
            int k;
            if (!Keyword(p, 0, k)) return false;
            // Keyword 0 lifts the limit by storing a special length. It bypasses ClampLength, so
            // the constant is stored exactly and can be recognised later.
            target = {Style::LengthPercentage::Type::Length, Style::kNoMaximum};
            return true;
        }
        return LengthPct(p, ctx, em, true, target);
    }
    case P::LineHeight: {
        // The keyword and plain numbers store both pixels and a factor; percentages and lengths
        // store pixels alone. The difference shows in children: at font size 20, a line height of
        // 1.5 gives 30 px and children rescale the 1.5 to their own font, while 150% also gives 30
        // px but is inherited as a fixed 30.
        float v;
        if (p.unit == Unit::KEYWORD) {
            int k;
            if (!Keyword(p, 0, k)) return false;
            cv.line_height = {em * 1.2f, true, 1.2f};
        } else if (p.unit == Unit::NUMBER) {
            if (!Number(p, v)) return false;
            v = std::clamp(v, 0.f, 1000.f);
            cv.line_height = {ClampLength(em * v), true, v};
        } else if (p.unit == Unit::PERCENT) {
            if (!p.value.GetInto(v) || !Finite(v)) return false;
            cv.line_height = {ClampLength(std::max(0.f, em * v * 0.01f)), false, 0.f};
        } else {
            if (!ToPixels(p, ctx, em, v)) return false;
            cv.line_height = {std::max(0.f, v), false, 0.f};
        }
        return true;
    }
    case P::VerticalAlign: {
        if (p.unit == Unit::KEYWORD) {
            int k;
            // Only a length carries an offset; the keyword types store 0. Percentages are refused,
            // since ToPixels does not take them.
            if (!Keyword(p, 7, k)) return false;
            cv.vertical_align = {static_cast<Style::VerticalAlign::Type>(k), 0.f};
            return true;
        }
        float v;
        if (!ToPixels(p, ctx, em, v)) return false;
        cv.vertical_align = {Style::VerticalAlign::Type::Length, v};
        return true;
    }
    case P::OverflowX:
        return Enum(p, 3, cv.overflow_x);
    case P::OverflowY:
        return Enum(p, 3, cv.overflow_y);
    case P::Clip: {
        int k;
        if (p.unit == Unit::KEYWORD) {
            // The keyword value is stored as it is, -1 included, whereas numbers are clamped to 0
            // or more. A negative clip can therefore come only from the keyword.
            if (!p.value.GetInto(k) || (k != 0 && k != -1)) return false;
            cv.clip = {k};
            return true;
        }
        float v;
        if (!Number(p, v)) return false;
        cv.clip = {static_cast<int>(std::clamp(v, 0.f, 1.0e6f))};
        return true;
    }
    case P::Visibility:
        return Enum(p, 1, cv.visibility);
    case P::BackgroundColor:
        return Colour(p, cv.background_color);
    case P::Color:
        return Colour(p, cv.color);
    case P::CaretColor:
        return Colour(p, cv.caret_color);
    case P::ImageColor:
        return Colour(p, cv.image_color);
    case P::FontFamily:
        if (p.unit != Unit::STRING) return false;
        cv.font_family = p.value.Get<String>();
        return true;
    case P::FontStyle:
        return Enum(p, 1, cv.font_style);
    case P::FontWeight: {
        // Keywords and numbers share one scale here, so both pass through the same 0 to 1000
        // check. The check also keeps the cast to uint16_t in range; 450.7 is stored as 450.
        if (p.unit != Unit::KEYWORD && p.unit != Unit::NUMBER) return false;
        float v;
        if (!p.value.GetInto(v) || !Finite(v) || v < 0.f || v > 1000.f) return false;
        cv.font_weight = static_cast<Style::FontWeight>(static_cast<uint16_t>(v));
        return true;
    }
    case P::FontSize: {
        // Relative sizes refer to the parent's font size and not to `em`, so competing
        // declarations do not compound. With a parent at 12, a rule of 2em followed by a local
        // 1.5em ends at 18, not 36. Likewise 150% of 12 gives 18.
        float v;
        if (p.unit == Unit::PERCENT) {
            if (!p.value.GetInto(v) || !Finite(v)) return false;
            v = ctx.parent_font_size * v * 0.01f;
        } else if (!ToPixels(p, ctx, ctx.parent_font_size, v)) {
            return false;
        }
        // Font sizes have a tighter limit than other lengths, and a negative size becomes 0
        // instead of being refused.
        cv.font_size = std::clamp(v, 0.f, 10000.f);
        return true;
    }
    case P::LetterSpacing: {
        if (p.unit == Unit::KEYWORD) {
            int k;
            if (!Keyword(p, 0, k)) return false;
            cv.letter_spacing = 0;
            return true;
        }
        return ToPixels(p, ctx, em, cv.letter_spacing);
    }
    case P::TextAlign:
        return Enum(p, 3, cv.text_align);
    case P::TextDecoration:
        return Enum(p, 3, cv.text_decoration);
    case P::TextTransform:
        return Enum(p, 3, cv.text_transform);
    case P::WhiteSpace:
        return Enum(p, 4, cv.white_space);
    case P::WordBreak:
        return Enum(p, 2, cv.word_break);
    case P::RowGap:
    case P::ColumnGap: {
        Style::LengthPercentage& target = id == P::RowGap ? cv.row_gap : cv.column_gap;
        if (p.unit == Unit::KEYWORD) {
            int k;
            if (!Keyword(p, 0, k)) return false;
            target = {};
            return true;
        }
        return LengthPct(p, ctx, em, true, target);
    }
    case P::Cursor:
        if (p.unit != Unit::STRING) return false;
        cv.cursor = p.value.Get<String>();
        return true;
    case P::Drag:
        return Enum(p, 4, cv.drag);
    case P::TabIndex:
        return Enum(p, 1, cv.tab_index);
    case P::ScrollbarMargin: {
        float v;
        if (!ToPixels(p, ctx, em, v)) return false;
        cv.scrollbar_margin = std::max(0.f, v);
        return true;
    }
    case P::OverscrollBehavior:
        return Enum(p, 1, cv.overscroll_behavior);
    case P::Perspective: {
        if (p.unit == Unit::KEYWORD) {
            int k;
            if (!Keyword(p, 0, k)) return false;
            // The keyword and an explicit length of 0 store the same value, and negative lengths
            // are raised to it, so readers have one case for no perspective.
            cv.perspective = 0;
            return true;
        }
        float v;
        if (!ToPixels(p, ctx, em, v)) return false;
        cv.perspective = std::max(0.f, v);
        return true;
    }
    case P::PerspectiveOriginX:
        return Origin(p, ctx, em, cv.perspective_origin_x);
    case P::PerspectiveOriginY:
        return Origin(p, ctx, em, cv.perspective_origin_y);
    case P::Transform:
        return ComputeTransform(p, ctx, em, cv.transform);
    case P::TransformOriginX:
        return Origin(p, ctx, em, cv.transform_origin_x);
    case P::TransformOriginY:
        return Origin(p, ctx, em, cv.transform_origin_y);
    case P::TransformOriginZ:
        return ToPixels(p, ctx, em, cv.transform_origin_z);
    case P::Opacity: {
        float v;
        if (!Number(p, v)) return false;
        // Out-of-range opacities are pulled in rather than rejected: 1.7 counts as 1 and -0.2 as
        // 0.
        cv.opacity = std::clamp(v, 0.f, 1.f);
        return true;
    }
    case P::PointerEvents:
        return Enum(p, 1, cv.pointer_events);
    case P::Focus:
        return Enum(p, 1, cv.focus);
    case P::AlignContent:
        return Enum(p, 6, cv.align_content);
    case P::AlignItems:
        return Enum(p, 4, cv.align_items);
    case P::AlignSelf:
        return Enum(p, 5, cv.align_self);
    case P::FlexBasis:
        return LengthPctAuto(p, ctx, em, true, cv.flex_basis);
    case P::FlexDirection:
        return Enum(p, 3, cv.flex_direction);
    case P::FlexGrow:
    case P::FlexShrink: {
        float v;
        if (!Number(p, v)) return false;
        (id == P::FlexGrow ? cv.flex_grow : cv.flex_shrink) = std::clamp(v, 0.f, 1.0e6f);
        return true;
    }
    case P::FlexWrap:
        return Enum(p, 2, cv.flex_wrap);
    case P::JustifyContent:
        return Enum(p, 5, cv.justify_content);
    case P::NavUp:
        return NavValue(p, cv.nav_up);
    case P::NavRight:
        return NavValue(p, cv.nav_right);
    case P::NavDown:
        return NavValue(p, cv.nav_down);
    case P::NavLeft:
        return NavValue(p, cv.nav_left);
    default:
        return true; // accepted, not used by this library (transitions, decorators, ...)
    }
}

// Values the children take over from a parent.
void Inherit(Style::ComputedValues& cv, const Style::ComputedValues& parent) {
    // Runs before any declaration, so a declared value simply overwrites the inherited one. Each
    // field copied here must also be compared in InheritedDiffer, or a change to it would not
    // reach the children.
    cv.color = parent.color;
    cv.caret_color = parent.caret_color;
    cv.font_family = parent.font_family;
    cv.font_style = parent.font_style;
    cv.font_weight = parent.font_weight;
    cv.font_size = parent.font_size;
    cv.letter_spacing = parent.letter_spacing;
    // Copies the factor along with the pixels. The pixels belong to the parent's font size, so
    // UpdateStyleTree recalculates them once the child's font size is known.
    cv.line_height = parent.line_height;
    cv.text_align = parent.text_align;
    cv.text_transform = parent.text_transform;
    cv.white_space = parent.white_space;
    cv.word_break = parent.word_break;
    cv.visibility = parent.visibility;
    cv.pointer_events = parent.pointer_events;
    cv.cursor = parent.cursor;
    cv.focus = parent.focus;
}

// Values whose change moves or resizes boxes; colours, opacity, visibility and the like do not.
bool LayoutDiffer(const Style::ComputedValues& a, const Style::ComputedValues& b) {
    // A true result makes UpdateStyleTree call DirtyLayout. For the transform only its presence
    // counts: going from none to a rotation dirties layout, while going from one rotation to
    // another does not, so animating an existing transform costs no layout through this test.
    return !(a.margin_top == b.margin_top && a.margin_right == b.margin_right &&
             a.margin_bottom == b.margin_bottom && a.margin_left == b.margin_left &&
             a.padding_top == b.padding_top && a.padding_right == b.padding_right &&
             a.padding_bottom == b.padding_bottom && a.padding_left == b.padding_left &&
             a.border_top_width == b.border_top_width && a.border_right_width == b.border_right_width &&
             a.border_bottom_width == b.border_bottom_width && a.border_left_width == b.border_left_width &&
             a.display == b.display && a.position == b.position && a.top == b.top && a.right == b.right &&
             a.bottom == b.bottom && a.left == b.left && a.box_sizing == b.box_sizing && a.width == b.width &&
             a.height == b.height && a.min_width == b.min_width && a.min_height == b.min_height &&
             a.max_width == b.max_width && a.max_height == b.max_height && a.line_height == b.line_height &&
             a.vertical_align == b.vertical_align && a.overflow_x == b.overflow_x &&
             a.overflow_y == b.overflow_y && a.font_family == b.font_family && a.font_style == b.font_style &&
             a.font_weight == b.font_weight && a.font_size == b.font_size &&
             a.letter_spacing == b.letter_spacing && a.text_align == b.text_align &&
             a.text_transform == b.text_transform && a.white_space == b.white_space &&
             a.word_break == b.word_break && a.row_gap == b.row_gap && a.column_gap == b.column_gap &&
             a.align_content == b.align_content && a.align_items == b.align_items &&
             a.align_self == b.align_self && a.flex_basis == b.flex_basis &&
             a.flex_direction == b.flex_direction && a.flex_grow == b.flex_grow &&
             a.flex_shrink == b.flex_shrink && a.flex_wrap == b.flex_wrap &&
             a.justify_content == b.justify_content && (a.transform == nullptr) == (b.transform == nullptr));
}

// Decides whether an update goes on to the children of a recomputed element. Equal results stop it
// there: if a rematch ends with the same inherited values, the children are not recomputed on that
// account.
bool InheritedDiffer(const Style::ComputedValues& a, const Style::ComputedValues& b) {
    return !(a.color == b.color && a.caret_color == b.caret_color && a.font_family == b.font_family &&
             a.font_style == b.font_style && a.font_weight == b.font_weight && a.font_size == b.font_size &&
             a.letter_spacing == b.letter_spacing && a.line_height == b.line_height &&
             a.text_align == b.text_align && a.text_transform == b.text_transform &&
             a.white_space == b.white_space && a.word_break == b.word_break && a.visibility == b.visibility &&
             a.pointer_events == b.pointer_events && a.cursor == b.cursor && a.focus == b.focus);
}

} // namespace

// Returns a copy of the calling thread's counters, accumulated since that thread last reset them.
// Work done by updates on other threads is not included.
StyleStatistics GetStyleStatistics() {
    return g_statistics;
}
void ResetStyleStatistics() {
    g_statistics = {};
}

// Finds the element whose UpdateStyleTree covers this one: the document itself, the owning
// document, or, for a detached tree, its topmost ancestor. The const is cast away because a const
// getter may have to trigger the update.
Element* Element::StyleRoot() const {
    if (is_document_) return const_cast<Element*>(this);
    if (owner_document_) return owner_document_;
    const Element* e = this;
    while (e->parent_ && !e->is_document_)
        e = e->parent_;
    return const_cast<Element*>(e);
}

// Brings the whole tree up to date before answering, so a read after a change can cost a full
// walk. The reference is to the element's own storage, which a later update overwrites; copy the
// values to compare before and after.
const Style::ComputedValues& Element::GetComputedValues() const {
    if (!g_in_update) {
        Element* root = StyleRoot();
        // Testing the root alone is enough, because DirtyStyle leaves kChildDirty on each ancestor
        // up to the root of a dirty element.
        if (root->style_flags_) root->UpdateStyleTree();
    }
    return computed_;
}

// Adds to the flags already pending, so several changes between two reads are settled by one
// update. No style is computed here.
void Element::DirtyStyle(uint8_t flags) {
    style_flags_ |= flags;
    // A document is its own style root, so its dirtiness is not passed to an element that may
    // contain it.
    if (is_document_) return;
    for (Element* p = parent_; p; p = p->parent_) {
        // An ancestor that already has the flag was marked by an earlier call that also marked the
        // ones above it. Stopping here keeps repeated changes in one subtree cheap.
        if (p->style_flags_ & kChildDirty) break;
        p->style_flags_ |= kChildDirty;
        if (p->is_document_) break;
    }
}

// `key` is a class, id or attribute name with its selector prefix, such as ".active". The compiled
// sheet tells in which selector positions the key occurs, and only the elements those positions
// can affect are dirtied.
void Element::OnStyleFeatureChange(const String& key) {
    ElementDocument* doc = owner_document_;
    if (!doc) return; // no style sheet reaches a detached element
    const auto& container = doc->GetStyleSheetContainer();
    if (!container) return;
    uint8_t place = container->GetCompiledStyleSheet()->Feature(key);
    // No selector uses the key, so toggling a class that the sheet does not mention causes no
    // rematching.
    if (!place) return;
    if (place & detail::kSubject) DirtyStyle(kRematchSelf);
    if (place & detail::kAncestor) DirtyStyle(kRematchTree);
    // Rules of this kind style other children of the same parent, and possibly what lies inside
    // them, so the rematch starts at the parent. An element without a parent, or a document, falls
    // back to itself.
    if (place & detail::kSibling) (parent_ && !is_document_ ? parent_ : this)->DirtyStyle(kRematchTree);
}

// Has to run after the element has taken its new attributes: it compares the old classes and id
// passed in with the current ones.
void Element::OnAttributesChangedForStyle(const ElementAttributes& changed, const StringList& old_classes,
                                          const String& old_id) {
    if (!owner_document_) return;
    for (auto& [name, value] : changed) {
        if (name == "class") {
            // Only the difference is reported. Going from classes a and b to b and c reports ".a"
            // and ".c"; b keeps matching as before and needs no work.
            for (auto& c : old_classes)
                if (!IsClassSet(c)) OnStyleFeatureChange("." + c);
            for (auto& c : classes_)
                if (std::find(old_classes.begin(), old_classes.end(), c) == old_classes.end())
                    OnStyleFeatureChange("." + c);
        } else if (name == "id") {
            if (old_id != id_) {
                if (!old_id.empty()) OnStyleFeatureChange("#" + old_id);
                if (!id_.empty()) OnStyleFeatureChange("#" + id_);
            }
        }
        // Sent for class and id too, as a selector may test them as attributes. The key has no
        // closing bracket and no value, so a change of value counts as a change of the whole
        // attribute.
        OnStyleFeatureChange("[" + name);
    }
}

// Visits the tree with an explicit stack, so deep nesting cannot exhaust the call stack. Subtrees
// with no flags and no change coming from above are never entered.
void Element::UpdateStyleTree() {
    // A pending element with what its ancestors demand of it: a new rule match, a recomputation of
    // values, or a recomputation because the parent's inheritable values changed. The first two
    // pass down the entire subtree; the last is decided anew at each level.
    struct Item {
        Element* element;
        bool rematch_all;
        bool values_all;
        bool parent_changed;
    };
    // Remembered so that a nested call puts back true instead of clearing the flag under the outer
    // walk.
    bool was_in_update = g_in_update;
    g_in_update = true;

    // The sheet of the tree: the document's current compiled sheet.
    SharedPtr<const detail::CompiledStyleSheet> sheet;
    ElementDocument* doc = is_document_ ? static_cast<ElementDocument*>(this) : nullptr;
    if (doc && doc->GetStyleSheetContainer()) sheet = doc->GetStyleSheetContainer()->GetCompiledStyleSheet();
    if (doc) {
        if (!style_data_) style_data_ = std::make_unique<detail::ElementStyleData>();
        // A different sheet makes all stored matches stale. The flag is set before the loop
        // because the loop reads it from the root as its first step.
        if (style_data_->applied_sheet != sheet) {
            style_flags_ |= kRematchTree;
            style_data_->applied_sheet = sheet;
        }
    }

    ComputeContext base;
    // Without a context the defaults stay: a dp ratio of 1 and an empty viewport, which turns vw
    // and vh lengths into 0.
    if (Context* context = GetContext()) {
        base.dp_ratio = context->GetDensityIndependentPixelRatio();
        Vector2i d = context->GetDimensions();
        base.viewport = {static_cast<float>(d.x), static_cast<float>(d.y)};
    }

    Vector<Item> stack{{this, false, false, false}};
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        Element* e = item.element;
        const uint8_t flags = e->style_flags_;
        // Cleared before the work starts, so a flag raised on this element during its own visit is
        // kept for the next update.
        e->style_flags_ = 0;
        const bool rematch_all = item.rematch_all || (flags & kRematchTree);
        bool values_all = item.values_all || (flags & kValuesTree);
        // Text nodes are never matched against rules; they get their style from inheritance and
        // any local properties.
        const bool is_text = e->tag_ == "#text";

        if (rematch_all || (flags & kRematchSelf)) {
            ++g_statistics.elements_matched;
            if (sheet && !is_text) {
                if (!e->style_data_) e->style_data_ = std::make_unique<detail::ElementStyleData>();
                detail::MatchElement(*sheet, e, this, e->style_data_->matched);
                // Records which sheet the matches came from. The matches are read elsewhere only
                // while this is set, so it and `matched` must change together, as they also do in
                // the branch that clears them.
                e->style_data_->sheet = sheet;
            } else if (e->style_data_) {
                e->style_data_->matched.clear();
                e->style_data_->sheet.reset();
            }
        }

        bool inherited_changed = false;
        if (rematch_all || values_all || item.parent_changed || (flags & (kRematchSelf | kValuesSelf))) {
            ++g_statistics.elements_computed;
            // The root of the walk inherits nothing, even if it has a parent element, which keeps
            // a document's style independent of its container.
            const Element* parent = e == this ? nullptr : e->parent_;
            ComputeContext ctx = base;
            // The root's own rem refers to 12, since its font size is not known yet. A root font
            // size of 2rem thus gives 24, and 1rem below it is then 24 px.
            ctx.root_font_size = e == this ? 12.f : computed_.font_size;
            ctx.parent_font_size = parent ? parent->computed_.font_size : 12.f;

            Style::ComputedValues cv;
            // Set before the declarations, so it acts as a default that a rule can still override.
            if (e->is_document_) cv.display = Style::Display::Block;
            if (parent) Inherit(cv, parent->computed_);

            // Specified values in ascending priority: rules, local properties, !important rules.
            // Font size and colour go first: lengths in em and unset border colours depend on them.
            const Vector<detail::MatchedRule>* matched =
                e->style_data_ && e->style_data_->sheet ? &e->style_data_->matched : nullptr;
            // Later calls overwrite earlier ones, so order alone decides priority. A false result
            // from Apply is ignored: a display keyword out of range leaves the weaker
            // declaration's display standing. `want` limits a pass to some of the properties, so
            // the cascade can run twice without applying any of them twice.
            auto apply_all = [&](auto&& want) {
                if (matched)
                    for (const auto& m : *matched)
                        for (const auto& d : m.rule->declarations)
                            if (!d.important && want(d.id)) Apply(cv, d.id, d.property, ctx);
                for (const auto& [id, prop] : e->local_properties_)
                    if (want(id)) Apply(cv, id, prop, ctx);
                if (matched)
                    for (const auto& m : *matched)
                        for (const auto& d : m.rule->declarations)
                            if (d.important && want(d.id)) Apply(cv, d.id, d.property, ctx);
            };
            apply_all([](PropertyId id) { return id == PropertyId::FontSize || id == PropertyId::Color; });
            // Rescales an inherited factor to the element's own font size. A parent at 10 px with
            // factor 1.5 passes down 15 px, which becomes 30 for a child at 20 px. It comes before
            // the second pass, where the element's own line height may replace it.
            if (cv.line_height.inherit_factor) cv.line_height.value = cv.font_size * cv.line_height.factor;
            // Border colours start as the text colour, which must happen between the passes:
            // earlier the colour is not final, and later this would erase declared border colours.
            cv.border_top_color = cv.border_right_color = cv.border_bottom_color = cv.border_left_color =
                cv.color;
            apply_all([](PropertyId id) { return id != PropertyId::FontSize && id != PropertyId::Color; });

            // Both comparisons need the previous values, so they come before the move that
            // replaces them.
            inherited_changed = InheritedDiffer(cv, e->computed_);
            if (LayoutDiffer(cv, e->computed_)) e->DirtyLayout();
            // Descendants with rem lengths depend on this size without inheriting it directly. The
            // root is the first element visited, so the flag set here reaches the whole tree.
            if (e == this && cv.font_size != e->computed_.font_size) values_all = true; // rem lengths below
            e->computed_ = std::move(cv);
        }

        // With kChildDirty alone the walk passes through the element to find the dirty ones,
        // without recomputing it or its clean children.
        if ((flags & kChildDirty) || rematch_all || values_all || inherited_changed) {
            // Pushed in reverse because the stack takes the last one first; children are thus
            // visited in document order, each with its subtree.
            for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it) {
                Element* child = it->get();
                if (child->is_document_) continue; // a document styles its own tree
                stack.push_back({child, rematch_all, values_all, inherited_changed});
            }
        }
    }
    g_in_update = was_in_update;
}

// Returns the declared property, not the computed value, so a width of 2em comes back in em. Null
// means that no such property is defined; an unset property gives its default. The pointer refers
// to stored data the caller does not own, so it should not be kept across style changes.
const Property* Element::GetProperty(PropertyId id) const {
    const PropertyDefinition* def = StyleSheetSpecification::GetProperty(id);
    if (!def) return nullptr;
    // Called for its side effect: it refreshes the stored matches that the search below reads.
    GetComputedValues();
    // Walks up (without recursion) while the property is inherited and unset.
    for (const Element* e = this; e; e = e->is_document_ ? nullptr : e->parent_) {
        // Later matches overwrite these pointers, so each ends at the strongest declaration of its
        // kind. The returns below then follow the order of the cascade: important rules, local
        // properties, other rules.
        const Property* normal = nullptr;
        const Property* important = nullptr;
        if (e->style_data_ && e->style_data_->sheet)
            for (const auto& m : e->style_data_->matched)
                for (const auto& d : m.rule->declarations)
                    if (d.id == id) (d.important ? important : normal) = &d.property;
        if (important) return important;
        if (const Property* local = e->GetLocalProperty(id)) return local;
        if (normal) return normal;
        // A property that is not inherited is looked up on this element alone and then falls to
        // its default. An inherited one climbs, up to and including the document.
        if (!def->IsInherited()) break;
    }
    return &def->GetDefaultValue();
}

const Property* Element::GetProperty(const String& name) const {
    return GetProperty(StyleSheetSpecification::GetPropertyId(name));
}

} // namespace Rml
