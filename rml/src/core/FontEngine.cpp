/*
 * Loads font files, picks a face for a requested family, style, weight and size, shapes text with
 * HarfBuzz and renders glyphs with FreeType into shared atlas pages. Loading only records a face
 * and its data; a sized handle is made the first time a lookup needs it, and is then kept. Text is
 * split into runs by which face of the handle's chain has the characters, and each glyph is drawn
 * into a page on first use. Pages are uploaded on request, and replaced textures wait in a list
 * until they can be released. All of this shares one process-wide database.
 */
#include "FontEngine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "CoreState.h"
#include "FileRead.h"
#include "RmlUi/Core/Core.h"
#include "RmlUi/Core/Log.h"

namespace Rml {
namespace detail {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and bytes of UTF-8
// sequences stay intact.
String Lower(String s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Describes a loaded face without keeping it open. The font bytes are shared with every handle
// made from the record, because FreeType reads from them for as long as a face is open.
struct FaceRecord {
    SharedPtr<Vector<byte>> data;
    String path;
    int index = 0;
    String family; // lower case
    String alias;  // lower case; "<family> variable" for variable faces
    Style::FontStyle style = Style::FontStyle::Normal;
    int weight = 400;
    bool variable = false;
    int weight_min = 400, weight_max = 400;
    bool fallback = false;
};

struct Database {
    FT_Library library = nullptr;
    Vector<FaceRecord> faces;
    // The map owns the handles. Entries are not removed when more fonts are loaded, so pointers
    // given out stay valid.
    std::map<std::tuple<size_t, int, int>, std::unique_ptr<FontFaceHandle>> handles; // face, weight, size
    Vector<std::unique_ptr<AtlasPage>> pages;
    uint32_t generation = 1;
    UnorderedMap<String, FontFaceHandle*> lookup; // "family|style|weight|size"
    Vector<std::pair<RenderInterface*, TextureHandle>> retired;
};

Database& Db() {
    static Database* db = new Database; // lives as long as the process: elements keep handle pointers
    // If FreeType fails to start, the pointer stays null and the next call tries again.
    if (!db->library && FT_Init_FreeType(&db->library) != 0) db->library = nullptr;
    return *db;
}

} // namespace

struct FontFaceHandle::Impl {
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    hb_buffer_t* buffer = nullptr;
    SharedPtr<Vector<byte>> data;
    UnorderedMap<uint32_t, Glyph> glyphs;
    // The font is released before our reference to the face it uses. The data member is destroyed
    // after this body, so the bytes outlast FT_Done_Face.
    ~Impl() {
        if (buffer) hb_buffer_destroy(buffer);
        if (font) hb_font_destroy(font);
        if (face) FT_Done_Face(face);
    }
};

FontFaceHandle::~FontFaceHandle() = default;

// The number rises with each face added, so a caller that stored a handle can tell when to look it
// up again.
uint32_t GetFontGeneration() {
    return Db().generation;
}

// Decodes the code point at i and moves i past it; i must be below the size. Broken input gives
// U+FFFD and still moves on by at least one byte, so loops over a string end. For the bytes C3 A9,
// n is 1, the lead gives 3, and 3 << 6 | 0x29 is 0xE9.
char32_t NextCodepoint(const String& s, size_t& i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int n = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    // A stray continuation byte or a sequence cut off by the end of the string consumes one byte.
    if (n < 0 || i + static_cast<size_t>(n) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The shifted mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
    // three following bytes.
    char32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
        unsigned char d = b(i + static_cast<size_t>(k));
        if ((d & 0xC0) != 0x80) {
            // Stops at the offending byte without consuming it, since it may start the next
            // character.
            i += static_cast<size_t>(k);
            return 0xFFFD;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    i += static_cast<size_t>(n) + 1;
    return cp;
}

// Writes one to four bytes depending on the size of the code point. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void AppendUtf8(String& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {
template <typename F> String MapCase(const String& s, F&& f) {
    String out;
    // Just a first guess: the output can be longer, as a broken byte turns into the three bytes of
    // U+FFFD.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();)
        AppendUtf8(out, f(NextCodepoint(s, i)));
    return out;
}
} // namespace

// ASCII and Latin-1 letters; other scripts are left as they are.
String ToUpper(const String& s) {
    return MapCase(s, [](char32_t c) -> char32_t {
        if (c >= 'a' && c <= 'z') return c - 32;
        // Upper and lower case lie 32 apart in Latin-1. 0xF7 is the division sign, which would
        // otherwise become the multiplication sign 0xD7.
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
        // The capital of this letter is outside Latin-1; subtracting 32 would give 0xDF, a
        // different letter.
        if (c == 0xFF) return 0x178;
        return c;
    });
}

String ToLower(const String& s) {
    return MapCase(s, [](char32_t c) -> char32_t {
        if (c >= 'A' && c <= 'Z') return c + 32;
        // 0xD7 is the multiplication sign and has no lower case.
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
        return c;
    });
}

class FontDatabase {
public:
    static bool Load(SharedPtr<Vector<byte>> data, const String& path, const String& family_override,
                     Style::FontStyle style_override, bool have_style, Style::FontWeight weight,
                     bool fallback);
    static FontFaceHandle* Handle(size_t face, int weight, int size);
    static FontFaceHandle* Find(const String& family, Style::FontStyle style, int weight, float size);
};

bool FontDatabase::Load(SharedPtr<Vector<byte>> data, const String& path, const String& family_override,
                        Style::FontStyle style_override, bool have_style, Style::FontWeight weight,
                        bool fallback) {
    Database& db = Db();
    if (!db.library) {
        Log::Message(Log::LT_ERROR, "The font library could not be started.");
        return false;
    }
    // Opened only to read the names, style and weight; Handle opens its own face for each size
    // from the same bytes.
    FT_Face face = nullptr;
    if (data->empty() ||
        FT_New_Memory_Face(db.library, data->data(), static_cast<FT_Long>(data->size()), 0, &face) != 0) {
        Log::Message(Log::LT_ERROR, "Could not read the font face '%s'.", path.c_str());
        return false;
    }
    FaceRecord r;
    r.data = data;
    r.path = path;
    r.family =
        Lower(family_override.empty() ? String(face->family_name ? face->family_name : "") : family_override);
    r.style = have_style                                   ? style_override
              : (face->style_flags & FT_STYLE_FLAG_ITALIC) ? Style::FontStyle::Italic
                                                           : Style::FontStyle::Normal;
    // The weight class of the OS/2 table is preferred. The bold flag counts only if that table is
    // absent or holds zero.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->usWeightClass)
        r.weight = os2->usWeightClass;
    else if (face->style_flags & FT_STYLE_FLAG_BOLD)
        r.weight = 700;
    if (FT_HAS_MULTIPLE_MASTERS(face)) {
        FT_MM_Var* mm = nullptr;
        if (FT_Get_MM_Var(face, &mm) == 0) {
            for (FT_UInt a = 0; a < mm->num_axis; ++a)
                if (mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
                    r.variable = true;
                    // Axis limits are 16.16 fixed point, so the shift leaves the whole number: 100
                    // << 16 becomes 100.
                    r.weight_min = static_cast<int>(mm->axis[a].minimum >> 16);
                    r.weight_max = static_cast<int>(mm->axis[a].maximum >> 16);
                }
            FT_Done_MM_Var(db.library, mm);
        }
    }
    if (r.variable) r.alias = r.family + " variable";
    // A weight given by the caller replaces that of a static face; a variable face keeps its range
    // instead.
    if (weight != Style::FontWeight::Auto && !r.variable) r.weight = static_cast<int>(weight);
    r.fallback = fallback;
    FT_Done_Face(face);
    // Loading the same file the same way again changes nothing.
    for (const auto& f : db.faces)
        if (!path.empty() && f.path == path && f.family == r.family && f.fallback == r.fallback &&
            f.weight == r.weight && f.style == r.style)
            return true;
    if (r.family.empty()) r.family = Lower(path);
    db.faces.push_back(std::move(r));
    // A new face may be a better match for an old request, and failed lookups are stored as well,
    // so the whole map is dropped. The new generation does the same for the small cache in
    // GetFontFaceHandle.
    db.lookup.clear();
    ++db.generation;
    return true;
}

// Returns the handle for one face at one weight and pixel size, creating it on first use, or null
// if FreeType cannot open the data. On a variable face the weight is brought into its range: 900
// on a face covering 100 to 700 gives 700.
FontFaceHandle* FontDatabase::Handle(size_t index, int weight, int size) {
    Database& db = Db();
    const FaceRecord& r = db.faces[index];
    if (!r.variable) weight = r.weight;
    weight = std::clamp(weight, r.weight_min, std::max(r.weight_min, r.weight_max));
    auto key = std::make_tuple(index, weight, size);
    auto it = db.handles.find(key);
    if (it != db.handles.end()) return it->second.get();
    auto h = std::unique_ptr<FontFaceHandle>(new FontFaceHandle);
    h->impl_ = std::make_unique<FontFaceHandle::Impl>();
    auto& impl = *h->impl_;
    impl.data = r.data;
    if (FT_New_Memory_Face(db.library, r.data->data(), static_cast<FT_Long>(r.data->size()), 0, &impl.face) !=
        0)
        return nullptr;
    if (r.variable) {
        FT_MM_Var* mm = nullptr;
        if (FT_Get_MM_Var(impl.face, &mm) == 0) {
            // Every axis needs a value: all but the weight stay at the font's default.
            Vector<FT_Fixed> coords(mm->num_axis);
            for (FT_UInt a = 0; a < mm->num_axis; ++a)
                coords[a] = mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't')
                                ? static_cast<FT_Fixed>(weight) << 16
                                : mm->axis[a].def;
            FT_Set_Var_Design_Coordinates(impl.face, mm->num_axis, coords.data());
            FT_Done_MM_Var(db.library, mm);
        }
    }
    FT_Set_Pixel_Sizes(impl.face, 0, static_cast<FT_UInt>(size));
    // Created after the weight and size are set, because HarfBuzz takes its scale from the face.
    impl.font = hb_ft_font_create_referenced(impl.face);
    // GetGlyph loads with the same flags, so the unhinted advances used for shaping fit the glyphs
    // drawn.
    hb_ft_font_set_load_flags(impl.font, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
    hb_ft_font_changed(impl.font);
    impl.buffer = hb_buffer_create();
    h->size_ = static_cast<float>(size);
    const auto& m = impl.face->size->metrics;
    h->ascent_ = static_cast<float>(m.ascender) / 64.f;
    // FreeType counts the descender as negative below the baseline; the handle stores it as a
    // positive distance. Metrics are in 1/64 pixel.
    h->descent_ = -static_cast<float>(m.descender) / 64.f;
    if (FT_IS_SCALABLE(impl.face) && impl.face->units_per_EM > 0) {
        // To the nearest pixel: the size metrics are rounded outward.
        const float em_scale = static_cast<float>(size) / static_cast<float>(impl.face->units_per_EM);
        // With size 16 and 1000 units per em, an ascender of 1069 gives 17.104 and so 17, and a
        // descender of -293 gives 4.688 and so 5.
        h->ascent_ = std::round(static_cast<float>(impl.face->ascender) * em_scale);
        h->descent_ = std::round(-static_cast<float>(impl.face->descender) * em_scale);
    }
    h->line_height_ = static_cast<float>(m.height) / 64.f;
    // Half the ascent is an estimate, replaced below when the OS/2 table gives a real x-height.
    h->x_height_ = h->ascent_ * 0.5f;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(impl.face, FT_SFNT_OS2)); os2 && os2->sxHeight > 0)
        h->x_height_ = static_cast<float>(os2->sxHeight) * static_cast<float>(size) /
                       static_cast<float>(impl.face->units_per_EM);
    FontFaceHandle* raw = h.get();
    // Must be stored before the chain is built. Building it asks for other handles, whose own
    // chains ask for this one; they find it in the map instead of recursing without end.
    db.handles.emplace(key, std::move(h));
    // The chain: the other regular families (best match each, in load order), then the fallback faces.
    Vector<String> seen{r.family};
    for (size_t i = 0; i < db.faces.size(); ++i) {
        const FaceRecord& o = db.faces[i];
        if (i == index || o.fallback || std::find(seen.begin(), seen.end(), o.family) != seen.end()) continue;
        seen.push_back(o.family);
        if (FontFaceHandle* f = Find(o.family, r.style, weight, static_cast<float>(size)); f && f != raw)
            raw->chain_.push_back(f);
    }
    for (size_t i = 0; i < db.faces.size(); ++i)
        if (i != index && db.faces[i].fallback)
            if (FontFaceHandle* f = Handle(i, weight, size)) raw->chain_.push_back(f);
    return raw;
}

// Resolves a family list to a handle and remembers the answer under the full request. Null comes
// back if no face is loaded, the size is below one pixel or the handle cannot be made.
FontFaceHandle* FontDatabase::Find(const String& family_list, Style::FontStyle style, int weight,
                                   float size_px) {
    Database& db = Db();
    // Written as a negated comparison so that NaN is refused too.
    if (db.faces.empty() || !(size_px >= 1.f)) return nullptr;
    // Sizes go to whole pixels, 12.4 to 12 and 12.5 to 13, which limits how many handles are made.
    // The cap at 2000 is applied before the conversion to int.
    int size = static_cast<int>(std::lround(std::min(size_px, 2000.f)));
    String key = family_list + '|' + char('0' + static_cast<int>(style)) + '|' + std::to_string(weight) +
                 '|' + std::to_string(size);
    if (auto it = db.lookup.find(key); it != db.lookup.end()) return it->second;
    size_t best = SIZE_MAX;
    int best_score = INT32_MAX;
    auto consider = [&](auto&& match) {
        for (size_t i = 0; i < db.faces.size(); ++i) {
            const FaceRecord& r = db.faces[i];
            if (!match(r)) continue;
            // The distance is zero anywhere inside a variable face's range; outside, it is counted
            // from the nearer end.
            int wd = r.variable ? (weight < r.weight_min   ? r.weight_min - weight
                                   : weight > r.weight_max ? weight - r.weight_max
                                                           : 0)
                                : std::abs(r.weight - weight);
            // Lowest score wins. For an upright 400, an upright 700 scores 300 while an italic 400
            // scores 10000, so style comes before weight. The one point for fallback faces makes
            // them lose an otherwise equal match.
            int score = (r.style == style ? 0 : 10000) + wd + (r.fallback ? 1 : 0);
            // The strict comparison keeps the face loaded first when scores are equal.
            if (score < best_score) {
                best_score = score;
                best = i;
            }
        }
    };
    // font-family may list several names: the first one with a face wins.
    size_t start = 0;
    while (best == SIZE_MAX && start <= family_list.size()) {
        size_t comma = family_list.find(',', start);
        String name = family_list.substr(start, comma == String::npos ? String::npos : comma - start);
        // Advanced before the blank-name check below, so that an empty entry cannot stall the
        // loop. Without another comma, start goes past the end and the loop finishes.
        start = comma == String::npos ? family_list.size() + 1 : comma + 1;
        size_t a = name.find_first_not_of(" \t\"'"), b = name.find_last_not_of(" \t\"'");
        if (a == String::npos) continue;
        String want = Lower(name.substr(a, b - a + 1));
        consider([&](const FaceRecord& r) { return r.family == want || r.alias == want; });
    }
    // Unknown family: the first regular face that was loaded stands in.
    if (best == SIZE_MAX) {
        String first;
        for (const auto& r : db.faces)
            if (!r.fallback) {
                first = r.family;
                break;
            }
        // All the loaded faces may be fallback faces; then the first of them is used.
        if (first.empty()) first = db.faces[0].family;
        consider([&](const FaceRecord& r) { return r.family == first; });
    }
    FontFaceHandle* h = best == SIZE_MAX ? nullptr : Handle(best, weight, size);
    // Null is stored as well, so a face that cannot be opened is not tried again on every request
    // until another font is loaded.
    db.lookup[key] = h;
    return h;
}

FontFaceHandle* GetFontFaceHandle(const String& family, Style::FontStyle style, Style::FontWeight weight,
                                  float size) {
    int w = weight == Style::FontWeight::Auto ? 400 : static_cast<int>(weight);
    return FontDatabase::Find(family, style, w, size);
}

FontFaceHandle* GetFontFaceHandle(const Style::ComputedValues& v) {
    // Layout asks for the same few fonts over and over: a small cache in front of the lookup.
    struct Entry {
        String family;
        Style::FontStyle style;
        Style::FontWeight weight;
        float size;
        uint32_t generation;
        FontFaceHandle* handle;
    };
    thread_local Entry entries[4];
    thread_local int next = 0;
    // The database generation starts at 1 and unused entries are zeroed, so an empty slot does not
    // match. After a font is loaded, the older entries stop matching too.
    const uint32_t gen = Db().generation;
    for (const Entry& e : entries)
        if (e.generation == gen && e.size == v.font_size && e.weight == v.font_weight &&
            e.style == v.font_style && e.family == v.font_family)
            return e.handle;
    FontFaceHandle* h = GetFontFaceHandle(v.font_family, v.font_style, v.font_weight, v.font_size);
    Entry& e = entries[next];
    // Slots are replaced in turn, without regard to which was used last.
    next = (next + 1) % 4;
    e = {v.font_family, v.font_style, v.font_weight, v.font_size, gen, h};
    return h;
}

// Shapes the bytes from begin to end with one face and appends the glyphs to out, continuing at
// its current width.
void FontFaceHandle::ShapeRun(const String& text, size_t begin, size_t end, FontFaceHandle* face,
                              float spacing, ShapedText& out) {
    hb_buffer_t* buf = impl_->buffer; // the primary's buffer serves every face of the chain
    hb_buffer_clear_contents(buf);
    // The whole text is passed with the run's offset, so HarfBuzz sees the characters on either
    // side and reports clusters as byte offsets into the full text.
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(begin),
                       static_cast<int>(end - begin));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(face->impl_->font, buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    for (unsigned i = 0; i < n; ++i) {
        // After shaping, the codepoint field holds a glyph index. Positions are in 1/64 pixel, and
        // y is negated because HarfBuzz counts upwards.
        out.glyphs.push_back({face, info[i].codepoint, out.width + static_cast<float>(pos[i].x_offset) / 64.f,
                              -static_cast<float>(pos[i].y_offset) / 64.f, info[i].cluster});
        // Spacing follows every glyph including the last: an advance of 640 with spacing 1 adds 11
        // to the width.
        out.width += static_cast<float>(pos[i].x_advance) / 64.f + spacing;
    }
}

// Returns the shaped text from a cache that holds one spacing at a time. The reference points into
// that cache, so use it before the next call to Shape, which may clear it.
const ShapedText& FontFaceHandle::Shape(const String& text, float spacing) {
    if (spacing != cache_spacing_) {
        cache_.clear();
        cache_spacing_ = spacing;
    }
    if (cache_.size() > 20000) cache_.clear(); // bounded: pathological documents do not grow it forever
    auto [it, inserted] = cache_.try_emplace(text);
    if (!inserted) return it->second;
    ShapedText& out = it->second;
    // Runs of code points that one face of the chain covers; spaces and marks stay with the run.
    size_t i = 0, run_start = 0;
    FontFaceHandle* run_face = nullptr;
    while (i < text.size()) {
        // Kept because NextCodepoint moves i on; a new run has to begin at the start of this
        // character.
        size_t at = i;
        char32_t c = NextCodepoint(text, i);
        // Stays the primary face if no face in the chain has the character, so its missing-glyph
        // shape is used.
        FontFaceHandle* f = this;
        bool neutral =
            c == ' ' || c == 0xA0 || (c >= 0x300 && c < 0x370) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
        if (!neutral && !FT_Get_Char_Index(impl_->face, c)) {
            for (FontFaceHandle* alt : chain_)
                if (FT_Get_Char_Index(alt->impl_->face, c)) {
                    f = alt;
                    break;
                }
        }
        // A neutral character at the start has no run to join and opens one with the primary face.
        if (!run_face) run_face = neutral ? this : f;
        // In "a" and a space followed by a character found only in another face, the first run
        // covers bytes 0 to 2, space included, and the second starts at 2.
        if (!neutral && f != run_face) {
            ShapeRun(text, run_start, at, run_face, spacing, out);
            run_start = at;
            run_face = f;
        }
    }
    // The loop closes a run only on a change of face, so the last one is shaped here. Empty text
    // has no run and keeps an empty result.
    if (run_face && run_start < text.size()) ShapeRun(text, run_start, text.size(), run_face, spacing, out);
    return out;
}

const FontFaceHandle::Glyph& FontFaceHandle::GetGlyph(uint32_t index) {
    Glyph& g = impl_->glyphs[index];
    if (g.rendered) return g;
    // Set before trying, so a glyph that fails or has no pixels, such as a space, is not rendered
    // again.
    g.rendered = true;
    FT_Face face = impl_->face;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING) != 0) return g;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_Bitmap& bm = face->glyph->bitmap;
    int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    // One pixel of space on each side leaves kSize - 2 for the glyph. This limit also makes sure
    // that whatever passes fits on a fresh page.
    if (w <= 0 || h <= 0 || w > AtlasPage::kSize - 2 || h > AtlasPage::kSize - 2) return g;
    Database& db = Db();
    // Shelf packing with one pixel of space around each glyph.
    AtlasPage* page = db.pages.empty() ? nullptr : db.pages.back().get();
    // Opens a new shelf when the current one is too narrow, below the tallest glyph placed so far,
    // then tells whether the height still fits. Only the last page is asked, so earlier pages are
    // not filled further.
    auto fits = [&](AtlasPage* p) {
        if (p->shelf_x + w + 1 > AtlasPage::kSize) {
            p->shelf_x = 1;
            p->shelf_y += p->shelf_h + 1;
            p->shelf_h = 0;
        }
        return p->shelf_y + h + 1 <= AtlasPage::kSize;
    };
    if (!page || !fits(page)) {
        db.pages.push_back(std::make_unique<AtlasPage>());
        page = db.pages.back().get();
        // Pixels start white with zero alpha. Glyphs write only the alpha byte, so blending at
        // their edges does not pull in a dark colour.
        page->pixels.assign(static_cast<size_t>(AtlasPage::kSize) * AtlasPage::kSize * 4, 0);
        page->shelf_x = page->shelf_y = 1;
        for (size_t k = 0; k < page->pixels.size(); k += 4)
            page->pixels[k] = page->pixels[k + 1] = page->pixels[k + 2] = 255;
        fits(page);
    }
    g.page = static_cast<int>(db.pages.size()) - 1;
    g.x = page->shelf_x;
    g.y = page->shelf_y;
    g.w = w;
    g.h = h;
    g.left = face->glyph->bitmap_left;
    g.top = face->glyph->bitmap_top;
    page->shelf_x += w + 1;
    page->shelf_h = std::max(page->shelf_h, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Monochrome bitmaps hold eight pixels per byte, highest bit first: x = 10 is bit 5 of
            // byte 1. Otherwise each byte is used directly as coverage.
            byte v = bm.pixel_mode == FT_PIXEL_MODE_MONO
                         ? ((bm.buffer[y * bm.pitch + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0)
                         : bm.buffer[y * bm.pitch + x];
            page->pixels[(static_cast<size_t>(g.y + y) * AtlasPage::kSize + static_cast<size_t>(g.x + x)) *
                             4 +
                         3] = v;
        }
    // GetAtlasTexture sees this and uploads the whole page again.
    page->dirty = true;
    return g;
}

// Returns the page's texture for this render interface, uploading the pixels if they changed or
// another interface owned the texture. Zero means there is none.
TextureHandle GetAtlasTexture(int index, RenderInterface* ri) {
    Database& db = Db();
    if (index < 0 || index >= static_cast<int>(db.pages.size()) || !ri) return 0;
    AtlasPage& p = *db.pages[static_cast<size_t>(index)];
    if (p.texture_owner != ri || p.dirty) {
        // Geometry drawn earlier in this frame may still use the old texture: it is released at
        // the start of the next frame.
        if (p.texture && p.texture_owner == ri) Db().retired.push_back({ri, p.texture});
        p.texture = 0;
        Vector2i dims(AtlasPage::kSize, AtlasPage::kSize);
        if (!ri->GenerateTexture(p.texture, p.pixels.data(), dims)) p.texture = 0;
        p.texture_owner = ri;
        // Cleared even after a failed upload, so the next attempt for this interface waits until a
        // glyph is added.
        p.dirty = false;
    }
    return p.texture;
}

void RetireTexture(RenderInterface* ri, TextureHandle texture) {
    if (ri && texture) Db().retired.push_back({ri, texture});
}

// Releases only the textures made by this interface, since a handle means nothing to another one.
void ReleaseRetiredFontTextures(RenderInterface* ri) {
    auto& retired = Db().retired;
    for (auto it = retired.begin(); it != retired.end();) {
        if (it->first == ri) {
            ri->ReleaseTexture(it->second);
            it = retired.erase(it);
        } else {
            ++it;
        }
    }
}

void ReleaseFontTextures(RenderInterface* ri) {
    ReleaseRetiredFontTextures(ri);
    for (auto& p : Db().pages) {
        if (p->texture_owner == ri) {
            if (ri && p->texture) ri->ReleaseTexture(p->texture);
            // The pixels stay in memory; with no owner recorded, the next GetAtlasTexture uploads
            // them again.
            p->texture = 0;
            p->texture_owner = nullptr;
        }
    }
}

// Drops texture handles only: faces, sized handles and page pixels stay, so font pointers held
// elsewhere remain valid.
void ShutdownFonts() {
    // The render interfaces may be gone: forget their textures without calling them.
    for (auto& p : Db().pages) {
        p->texture = 0;
        p->texture_owner = nullptr;
    }
    Db().retired.clear();
}

} // namespace detail

bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight) {
    auto data = std::make_shared<Vector<byte>>();
    String reason;
    if (!detail::ReadWholeFile(file_path, *data, reason)) {
        Log::Message(Log::LT_ERROR, "Could not open the font face '%s': %s", file_path.c_str(),
                     reason.c_str());
        return false;
    }
    // The family and style are left for the file itself to supply.
    return detail::FontDatabase::Load(std::move(data), file_path, String(), Style::FontStyle::Normal, false,
                                      weight, fallback_face);
}

bool LoadFontFace(const byte* data, int data_size, const String& family, Style::FontStyle style,
                  Style::FontWeight weight, bool fallback_face) {
    if (!data || data_size <= 0) {
        Log::Message(Log::LT_ERROR, "Could not read the font face '%s' from memory.", family.c_str());
        return false;
    }
    // Copied because FreeType reads the bytes later, while the caller may free its buffer once
    // this returns.
    auto copy = std::make_shared<Vector<byte>>(data, data + data_size);
    return detail::FontDatabase::Load(std::move(copy), String(), family, style, true, weight, fallback_face);
}

} // namespace Rml
