#pragma once
// Fonts: faces loaded from files or memory, sized instances shaped with HarfBuzz on FreeType,
// glyphs rasterised on demand into shared atlas pages (white RGBA, coverage in alpha).

#include "RmlUi/Core/ComputedValues.h"
#include "RmlUi/Core/RenderInterface.h"

namespace Rml::detail {

class FontFaceHandle;

struct ShapedGlyph {
    FontFaceHandle* face; // the face of the fallback chain that has the glyph
    uint32_t glyph;
    float x; // pen position of the glyph's origin from the start of the run
    float y_offset;
    uint32_t cluster; // byte offset in the shaped text
};

// A shaped piece of text: glyphs with positions and the advance of the whole.
struct ShapedText {
    Vector<ShapedGlyph> glyphs;
    float width = 0.f;
};

// A face at one pixel size and weight, plus the faces that stand in for missing glyphs.
class FontFaceHandle {
public:
    ~FontFaceHandle();
    float GetSize() const { return size_; }
    float GetAscent() const { return ascent_; }
    float GetDescent() const { return descent_; } // positive, below the baseline
    float GetLineHeight() const { return line_height_; }
    float GetXHeight() const { return x_height_; }
    // Shapes text (UTF-8) with letter spacing after every glyph. Results for words are cached,
    // so shaping the same text again allocates nothing.
    const ShapedText& Shape(const String& text, float letter_spacing);
    float GetStringWidth(const String& text, float letter_spacing) {
        return Shape(text, letter_spacing).width;
    }

    struct Glyph {
        bool rendered = false;
        int page = -1;                  // atlas page; -1 for empty glyphs
        int x = 0, y = 0, w = 0, h = 0; // rectangle in the page
        int left = 0, top = 0;          // bitmap offset from the origin (top: up)
    };
    // Renders the glyph into the atlas on first use.
    const Glyph& GetGlyph(uint32_t glyph_index);

private:
    friend class FontDatabase;
    struct Impl;
    FontFaceHandle() = default;
    void ShapeRun(const String& text, size_t begin, size_t end, FontFaceHandle* face, float letter_spacing,
                  ShapedText& out);
    std::unique_ptr<Impl> impl_;
    float size_ = 0.f, ascent_ = 0.f, descent_ = 0.f, line_height_ = 0.f, x_height_ = 0.f;
    Vector<FontFaceHandle*> chain_; // fallbacks in order (not owned)
    UnorderedMap<String, ShapedText> cache_;
    float cache_spacing_ = 0.f;
};

struct AtlasPage {
    static constexpr int kSize = 1024;
    Vector<byte> pixels; // kSize x kSize RGBA
    int shelf_x = 0, shelf_y = 0, shelf_h = 0;
    bool dirty = true;
    TextureHandle texture = 0;
    RenderInterface* texture_owner = nullptr;
};

// The handle for a computed style's font, or null when no face is loaded.
FontFaceHandle* GetFontFaceHandle(const String& family, Style::FontStyle style, Style::FontWeight weight,
                                  float size);
FontFaceHandle* GetFontFaceHandle(const Style::ComputedValues& values);
// The atlas page's texture for a render interface (generated or regenerated when needed).
TextureHandle GetAtlasTexture(int page, RenderInterface* render_interface);
// Hands a texture back at the start of the next frame drawn through its interface (or forgets it
// at shutdown): safe while geometry of this frame still uses it, or after its owner went away.
void RetireTexture(RenderInterface* render_interface, TextureHandle texture);
// Releases atlas textures replaced during the previous frame (call at the start of a frame).
void ReleaseRetiredFontTextures(RenderInterface* render_interface);
// Releases every atlas texture generated through the render interface and forgets it.
void ReleaseFontTextures(RenderInterface* render_interface);
// Decodes UTF-8 (invalid bytes give U+FFFD) from position i, advancing it.
char32_t NextCodepoint(const String& s, size_t& i);
void AppendUtf8(String& s, char32_t c);
String ToUpper(const String& s);
String ToLower(const String& s);
void ShutdownFonts();
// Incremented whenever a face is loaded: layout caches keyed on fonts go stale.
uint32_t GetFontGeneration();

} // namespace Rml::detail
