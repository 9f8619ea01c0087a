// Inline formatting: words, spaces and inline boxes broken into lines, with their boxes and
// text fragments.
#include "LayoutInternal.h"

namespace Rml::detail::layout {

namespace {

struct LineItem {
    const InlineItem* item;
    float x;
};

struct Line {
    Vector<LineItem> items;
    float width = 0.f;
    float top = 0.f;
    float height = 0.f;
    float baseline = 0.f;
};

struct TextMetrics {
    FontFaceHandle* face;
    float ascent, descent, line_height;
};

TextMetrics Metrics(Element* e) {
    const auto& cv = e->GetComputedValues();
    FontFaceHandle* f = GetFontFaceHandle(cv);
    TextMetrics m{f, 0.f, 0.f, std::max(0.f, Finite(cv.line_height.value))};
    if (f) {
        m.ascent = f->GetAscent();
        m.descent = f->GetDescent();
    } else {
        m.ascent = cv.font_size * 0.8f;
        m.descent = cv.font_size * 0.2f;
    }
    return m;
}

String TransformText(const String& text, TextTransform t) {
    switch (t) {
    case TextTransform::Uppercase:
        return ToUpper(text);
    case TextTransform::Lowercase:
        return ToLower(text);
    case TextTransform::Capitalize: {
        String out;
        bool start = true;
        for (size_t i = 0; i < text.size();) {
            size_t at = i;
            char32_t c = NextCodepoint(text, i);
            String one = text.substr(at, i - at);
            out += start ? ToUpper(one) : one;
            start = c == ' ' || c == '\n' || c == '\t';
        }
        return out;
    }
    default:
        return text;
    }
}

float WordWidth(Element* text_element, const String& word) {
    const auto& cv = text_element->GetComputedValues();
    FontFaceHandle* f = GetFontFaceHandle(cv);
    if (!f || word.empty()) return 0.f;
    return f->GetStringWidth(word, cv.letter_spacing);
}

} // namespace

void CollectText(Element* t, Vector<InlineItem>& items) {
    const auto& cv = t->GetComputedValues();
    if (cv.display == Display::None) return;
    String text = TransformText(static_cast<ElementText*>(t)->GetText(), cv.text_transform);
    const bool keep_spaces = cv.white_space == WhiteSpace::Pre || cv.white_space == WhiteSpace::Prewrap;
    const bool keep_breaks = keep_spaces || cv.white_space == WhiteSpace::Preline;
    String word;
    auto flush = [&] {
        if (word.empty()) return;
        items.push_back({InlineItem::Word, t, WordWidth(t, word), word});
        word.clear();
    };
    auto add_space = [&](const char* s) {
        if (!keep_spaces) {
            // White space collapses across the edges of inline elements too.
            size_t k = items.size();
            while (k > 0 && (items[k - 1].kind == InlineItem::Start || items[k - 1].kind == InlineItem::End))
                --k;
            if (k > 0 && items[k - 1].kind == InlineItem::Space) return;
        }
        items.push_back({InlineItem::Space, t, WordWidth(t, s), s});
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' && keep_breaks) {
            flush();
            items.push_back({InlineItem::Break, t, 0.f, {}});
        } else if (c == '\t' && keep_spaces) {
            // A preserved tab advances to the next tab stop; its width is set in line breaking.
            flush();
            items.push_back({InlineItem::Space, t, WordWidth(t, " "), "\t"});
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            flush();
            add_space(" ");
        } else {
            word += c;
        }
    }
    flush();
}

namespace {

void CollectInline(Element* e, Vector<InlineItem>& items, float cb_w, int depth);

void CollectChildren(Element* parent, Vector<InlineItem>& items, float cb_w, int depth, int begin = 0,
                     int end = -1) {
    int n = parent->GetNumChildren(true);
    if (end >= 0) n = std::min(n, end);
    for (int i = begin; i < n; ++i)
        CollectInline(parent->GetChild(i), items, cb_w, depth);
}

void CollectInline(Element* e, Vector<InlineItem>& items, float cb_w, int depth) {
    if (depth > kMaxDepth) return;
    LayoutData& d = Data(e);
    if (d.is_scrollbar_part || e->layout_pinned_) return;
    Element* parent = e->GetParentNode();
    if (parent && parent->PlacesChild(e)) return;
    if (IsText(e)) {
        // Rebuilt by this layout: a text that now yields nothing must not keep its old glyphs.
        d.fragments.clear();
        e->box_ = Box();
        CollectText(e, items);
        return;
    }
    const auto& cv = e->GetComputedValues();
    if (cv.display == Display::None) return;
    if (IsOutOfFlow(cv)) {
        items.push_back({InlineItem::Absolute, e, 0.f, {}});
        return;
    }
    if (e->GetTagName() == "br") {
        items.push_back({InlineItem::Break, e, 0.f, {}});
        return;
    }
    if (IsAtomicInline(e, cv) || IsBlockLevel(cv.display)) {
        items.push_back({InlineItem::Atomic, e, 0.f, {}});
        return;
    }
    Edges ed = ComputeEdges(cv, cb_w);
    items.push_back({InlineItem::Start, e, ed.m[3] + ed.b[3] + ed.p[3], {}});
    CollectChildren(e, items, cb_w, depth + 1);
    items.push_back({InlineItem::End, e, ed.m[1] + ed.b[1] + ed.p[1], {}});
}

} // namespace

float ShrinkToFit(Element* e, float avail) {
    const auto& cv = e->GetComputedValues();
    if (!cv.width.IsAuto() || IsReplaced(e)) return -1.f;
    float mn, mx;
    LayoutEngine::IntrinsicWidths(e, mn, mx);
    Edges ed = ComputeEdges(cv, avail);
    return std::max(0.f, std::min(std::max(mn, avail - ed.MW()), mx));
}

namespace {

// Baseline of a formatted box measured from its margin-box top: its first line's baseline, or
// its bottom margin edge when it has no line or clips its content (and for images).
float AtomicAscent(Element* e) {
    const Box& b = e->GetBox();
    const float baseline = Data(e).baseline; // from the border-box top
    if (baseline >= 0.f && !IsScrollContainer(e->GetComputedValues()) && !IsReplaced(e))
        return b.GetEdge(BoxArea::Margin, BoxEdge::Top) + baseline;
    return b.GetSize(BoxArea::Margin).y;
}

// Top of an atomic inline box's margin box relative to the baseline of its line (negative:
// above it). `parent` holds the metrics of the inline box the atomic box sits in (the container's
// strut, or an inline element's font): `middle` puts the box's midpoint half the parent's x-height
// above the baseline; every other alignment puts the box's baseline on the line's.
float AtomicTop(Element* e, const TextMetrics& parent) {
    if (e->GetComputedValues().vertical_align.type == VerticalAlign::Type::Middle) {
        const float mid = parent.face ? parent.face->GetXHeight() * 0.5f : parent.ascent * 0.25f;
        return -mid - e->GetBox().GetSize(BoxArea::Margin).y * 0.5f;
    }
    return -AtomicAscent(e);
}

struct ElementRect {
    float left = 1e30f, top = 1e30f, right = -1e30f, bottom = -1e30f;
    void Add(float l, float t, float r, float b) {
        left = std::min(left, l);
        top = std::min(top, t);
        right = std::max(right, r);
        bottom = std::max(bottom, b);
    }
    bool Empty() const { return left > right; }
};

} // namespace

float LayoutInline(Element* container, float content_w, float start_y, const Vector2f content_origin,
                   bool self, float* first_baseline, int begin, int end) {
    const auto& ccv = container->GetComputedValues();
    Vector<InlineItem> items;
    if (self) {
        Data(container).fragments.clear();
        CollectText(container, items);
    } else
        CollectChildren(container, items, content_w, 0, begin, end);
    if (items.empty()) return 0.f;
    const bool wrap = ccv.white_space == WhiteSpace::Normal || ccv.white_space == WhiteSpace::Prewrap ||
                      ccv.white_space == WhiteSpace::Preline;

    // Atomic boxes are formatted first: their widths decide the breaks.
    for (auto& it : items)
        if (it.kind == InlineItem::Atomic) {
            LayoutEngine::FormatBox(it.element, content_w, -1.f, ShrinkToFit(it.element, content_w));
            it.width = it.element->GetBox().GetSize(BoxArea::Margin).x;
        }

    // word-break other than normal: words wider than the line split between characters.
    bool splits = false;
    for (const auto& it : items)
        if (it.kind == InlineItem::Word && it.width > content_w &&
            it.element->GetComputedValues().word_break != WordBreak::Normal)
            splits = true;
    if (splits) {
        Vector<InlineItem> split;
        for (auto& it : items) {
            if (it.kind != InlineItem::Word || it.width <= content_w || it.text.size() > 2000 ||
                it.element->GetComputedValues().word_break == WordBreak::Normal) {
                split.push_back(std::move(it));
                continue;
            }
            String piece;
            for (size_t i = 0; i < it.text.size();) {
                size_t at = i;
                NextCodepoint(it.text, i);
                String next = piece + it.text.substr(at, i - at);
                if (!piece.empty() && WordWidth(it.element, next) > content_w) {
                    split.push_back({InlineItem::Word, it.element, WordWidth(it.element, piece), piece});
                    split.push_back({InlineItem::Space, it.element, 0.f, String()}); // a break opportunity
                    piece = it.text.substr(at, i - at);
                } else {
                    piece = std::move(next);
                }
            }
            if (!piece.empty())
                split.push_back({InlineItem::Word, it.element, WordWidth(it.element, piece), piece});
        }
        items = std::move(split);
    }

    // Line breaking: greedy, breaking at spaces (whole words move to the next line).
    Vector<Line> lines(1);
    float x = 0.f;
    size_t i = 0;
    bool line_has_content = false;
    size_t run_end = 0; // items before this index belong to the run placed last
    auto new_line = [&] {
        // Trailing spaces hang and take no room.
        Line& l = lines.back();
        while (!l.items.empty() && l.items.back().item->kind == InlineItem::Space)
            l.items.pop_back();
        l.width = 0.f;
        for (auto& li : l.items)
            l.width = std::max(l.width, li.x + li.item->width);
        lines.emplace_back();
        x = 0.f;
        line_has_content = false;
    };
    while (i < items.size()) {
        const InlineItem& it = items[i];
        if (it.kind == InlineItem::Break) {
            lines.back().items.push_back({&it, x});
            new_line();
            ++i;
            continue;
        }
        if (it.kind == InlineItem::Space && !line_has_content &&
            it.element->GetComputedValues().white_space != WhiteSpace::Pre &&
            it.element->GetComputedValues().white_space != WhiteSpace::Prewrap) {
            ++i; // collapsible spaces at the start of a line vanish
            continue;
        }
        if (i >= run_end &&
            (it.kind == InlineItem::Word || it.kind == InlineItem::Atomic || it.kind == InlineItem::Start)) {
            // The unbreakable run from here: the start markers of elements that open before a word
            // or box (they move with it), that word or box, then the markers and words joined to it
            // without a break opportunity. A run breaks as a whole, or not at all.
            float run = 0.f;
            size_t j = i;
            while (j < items.size() && items[j].kind == InlineItem::Start)
                run += items[j++].width;
            if (j < items.size() &&
                (items[j].kind == InlineItem::Word || items[j].kind == InlineItem::Atomic)) {
                run += items[j++].width;
                while (j < items.size() &&
                       (items[j].kind == InlineItem::End || items[j].kind == InlineItem::Start ||
                        (items[j].kind == InlineItem::Word && items[j - 1].kind != InlineItem::Atomic))) {
                    run += items[j].width;
                    ++j;
                }
                if (wrap && line_has_content && x + run > content_w + 0.01f) new_line();
                line_has_content = true;
                run_end = j;
            }
        }
        if (it.kind == InlineItem::Space && it.text == "\t") {
            // Tab stops every 8 spaces from the start of the line.
            const float stop = 8.f * WordWidth(it.element, " ");
            if (stop > 0.f) items[i].width = stop - std::fmod(x, stop);
        }
        lines.back().items.push_back({&it, x});
        x += it.width;
        ++i;
    }
    {
        Line& l = lines.back();
        while (!l.items.empty() && l.items.back().item->kind == InlineItem::Space)
            l.items.pop_back();
        l.width = 0.f;
        for (auto& li : l.items)
            l.width = std::max(l.width, li.x + li.item->width);
    }
    // A forced break at the very end (a trailing <br />, or a trailing newline under pre) ends
    // its line; it does not open an empty one.
    if (lines.size() > 1 && lines.back().items.empty() && !lines[lines.size() - 2].items.empty() &&
        lines[lines.size() - 2].items.back().item->kind == InlineItem::Break)
        lines.pop_back();

    // Lines holding nothing but collapsed white space (and out-of-flow boxes) take no room, as
    // between block elements of indented markup.
    bool any_content = false;
    for (const auto& line : lines)
        for (const auto& li : line.items)
            if (li.item->kind != InlineItem::Absolute &&
                (li.item->kind != InlineItem::Space ||
                 li.item->element->GetComputedValues().white_space == WhiteSpace::Pre ||
                 li.item->element->GetComputedValues().white_space == WhiteSpace::Prewrap))
                any_content = true;
    if (!any_content) {
        for (const auto& it : items) {
            if (it.kind == InlineItem::Absolute)
                Data(it.element).static_position = content_origin + Vector2f(0.f, start_y);
            if (it.kind == InlineItem::Space && IsText(it.element)) {
                it.element->box_ = Box();
                it.element->offset_ = content_origin + Vector2f(0.f, start_y);
                it.element->offset_parent_ = nullptr;
            }
        }
        if (self) container->box_ = Box();
        return 0.f;
    }

    // Vertical metrics per line; the container's font is the strut.
    TextMetrics strut = Metrics(container);
    // The metrics of the inline box an atomic box sits in: the strut, or its inline parent's.
    auto parent_metrics = [&](Element* atomic) {
        Element* parent = atomic->GetParentNode();
        return parent && parent != container ? Metrics(parent) : strut;
    };
    float y = start_y;
    for (auto& line : lines) {
        float above = 0.f, below = 0.f;
        auto include_text = [&](const TextMetrics& m) {
            float half = (m.line_height - (m.ascent + m.descent)) * 0.5f;
            above = std::max(above, m.ascent + half);
            below = std::max(below, m.line_height - (m.ascent + half));
        };
        if (!self) include_text(strut);
        for (auto& li : line.items) {
            const InlineItem& it = *li.item;
            if (it.kind == InlineItem::Word || it.kind == InlineItem::Space) {
                include_text(Metrics(it.element));
            } else if (it.kind == InlineItem::Atomic) {
                // The whole margin box counts, above and below the baseline.
                const float top = AtomicTop(it.element, parent_metrics(it.element));
                above = std::max(above, -top);
                below = std::max(below, top + it.element->GetBox().GetSize(BoxArea::Margin).y);
            }
        }
        if (self && line.items.empty()) include_text(Metrics(container));
        line.top = y;
        line.baseline = above;
        line.height = above + below;
        y += line.height;
    }
    if (first_baseline) *first_baseline = lines.front().top + lines.front().baseline;

    // Horizontal alignment.
    for (auto& line : lines) {
        float shift = 0.f;
        if (ccv.text_align == TextAlign::Right)
            shift = content_w - line.width;
        else if (ccv.text_align == TextAlign::Center)
            shift = (content_w - line.width) * 0.5f;
        if (shift != 0.f)
            for (auto& li : line.items)
                li.x += shift;
    }

    // Results, in content coordinates first. Text fragments are rebuilt.
    Vector<Element*> texts;
    UnorderedMap<Element*, ElementRect> rects; // text and inline elements
    auto clear_text = [&](Element* t) {
        if (std::find(texts.begin(), texts.end(), t) == texts.end()) {
            texts.push_back(t);
            Data(t).fragments.clear();
        }
    };
    Vector<Element*> open; // inline elements open at this point
    // Inline elements: their rectangle on each line they take part in (one piece per line).
    UnorderedMap<Element*, Vector<ElementRect>> pieces;
    UnorderedMap<Element*, ElementRect> on_line;
    auto add_inline = [&](Element* o, float l, float t, float r, float b) {
        rects[o].Add(l, t, r, b);
        on_line[o].Add(l, t, r, b);
    };
    for (auto& line : lines) {
        const float baseline = line.top + line.baseline;
        on_line.clear();
        // Inline elements open from an earlier line continue on this one.
        for (Element* o : open) {
            TextMetrics m = Metrics(o);
            float lx = line.items.empty() ? 0.f : line.items.front().x;
            add_inline(o, lx, baseline - m.ascent, lx, baseline + m.descent);
        }
        TextFragment* frag = nullptr;
        Element* frag_owner = nullptr;
        for (auto& li : line.items) {
            const InlineItem& it = *li.item;
            switch (it.kind) {
            case InlineItem::Word:
            case InlineItem::Space: {
                Element* t = it.element;
                clear_text(t);
                TextMetrics m = Metrics(t);
                if (frag_owner != t) {
                    Data(t).fragments.emplace_back();
                    frag = &Data(t).fragments.back();
                    frag_owner = t;
                    float half = (m.line_height - (m.ascent + m.descent)) * 0.5f;
                    frag->position = Vector2f(li.x, baseline - m.ascent - half);
                    frag->height = m.line_height;
                    frag->baseline = m.ascent + half;
                }
                frag->text += it.text;
                frag->width = li.x + it.width - frag->position.x;
                if (m.face && it.kind == InlineItem::Word) {
                    const ShapedText& st = m.face->Shape(it.text, t->GetComputedValues().letter_spacing);
                    for (const auto& g : st.glyphs) {
                        g.face->GetGlyph(g.glyph); // into the atlas now, not while drawing
                        frag->glyphs.push_back(
                            {g.face, g.glyph, Vector2f(li.x + g.x, baseline + g.y_offset)});
                    }
                }
                rects[t].Add(frag->position.x, frag->position.y, frag->position.x + frag->width,
                             frag->position.y + frag->height);
                for (Element* o : open)
                    add_inline(o, li.x, baseline - m.ascent, li.x + it.width, baseline + m.descent);
                break;
            }
            case InlineItem::Atomic: {
                frag_owner = nullptr;
                Element* a = it.element;
                const Box& b = a->GetBox();
                const float top = baseline + AtomicTop(a, parent_metrics(a));
                Vector2f pos(li.x + b.GetEdge(BoxArea::Margin, BoxEdge::Left),
                             top + b.GetEdge(BoxArea::Margin, BoxEdge::Top));
                Data(a).static_position = pos; // content coordinates for now
                Vector2f size = b.GetSize(BoxArea::Border);
                for (Element* o : open)
                    add_inline(o, pos.x, pos.y, pos.x + size.x, pos.y + size.y);
                rects[a].Add(pos.x, pos.y, pos.x + size.x, pos.y + size.y);
                break;
            }
            case InlineItem::Start: {
                frag_owner = nullptr;
                TextMetrics m = Metrics(it.element);
                add_inline(it.element, li.x, baseline - m.ascent, li.x, baseline + m.descent);
                open.push_back(it.element);
                for (Element* o : open)
                    add_inline(o, li.x, baseline - m.ascent, li.x + it.width, baseline + m.descent);
                break;
            }
            case InlineItem::End: {
                frag_owner = nullptr;
                TextMetrics m = Metrics(it.element);
                for (Element* o : open)
                    add_inline(o, li.x, baseline - m.ascent, li.x + it.width, baseline + m.descent);
                open.erase(std::remove(open.begin(), open.end(), it.element), open.end());
                break;
            }
            case InlineItem::Absolute: {
                Data(it.element).static_position = Vector2f(li.x, line.top);
                rects[it.element].Add(li.x, line.top, li.x, line.top);
                break;
            }
            case InlineItem::Break:
                break;
            }
        }
        for (auto& [o, r] : on_line)
            pieces[o].push_back(r);
    }

    // Boxes of inline elements and text, then offsets relative to each parent's border box.
    // Content coordinates of an element's border box: rects (inline, text) or the atomic position.
    UnorderedMap<Element*, Vector2f> border_pos;
    for (auto& [e, r] : rects) {
        if (r.Empty()) continue;
        const auto& cv = e->GetComputedValues();
        Vector2f pos(r.left, r.top);
        if (IsText(e)) {
            Box box(Vector2f(r.right - r.left, r.bottom - r.top));
            e->box_ = box;
            for (auto& f : Data(e).fragments) {
                f.position -= pos;
                for (auto& g : f.glyphs)
                    g.position -= pos;
            }
        } else if (cv.display == Display::Inline && !IsReplaced(e) && !IsOutOfFlow(cv)) {
            Edges ed = ComputeEdges(cv, content_w);
            ed.m[0] = ed.m[2] = 0.f;
            // Each line's rectangle spans the border box horizontally (start and end markers hold
            // the edges and margins, on the first and last line) and the content area vertically.
            // The box is the union of the lines' border boxes; each line is painted on its own.
            auto& d = Data(e);
            d.inline_pieces.clear();
            const auto found = pieces.find(e);
            float l = r.left + ed.m[3], rgt = r.right - ed.m[1];
            if (found != pieces.end() && found->second.size() > 1) {
                const auto& lines_of = found->second;
                l = 1e30f;
                rgt = -1e30f;
                for (size_t k = 0; k < lines_of.size(); ++k) {
                    const bool first = k == 0, last = k + 1 == lines_of.size();
                    const ElementRect& pr = lines_of[k];
                    const float pl = pr.left + (first ? ed.m[3] : 0.f),
                                prr = pr.right - (last ? ed.m[1] : 0.f);
                    l = std::min(l, pl);
                    rgt = std::max(rgt, prr);
                    d.inline_pieces.push_back({Vector2f(pl, pr.top - ed.b[0] - ed.p[0]),
                                               Vector2f(std::max(0.f, prr - pl), pr.bottom - pr.top + ed.H()),
                                               first, last});
                }
            }
            Box box(Vector2f(std::max(0.f, rgt - l - ed.W()), r.bottom - r.top));
            ApplyEdges(box, ed);
            e->box_ = box;
            pos = Vector2f(l, r.top - ed.b[0] - ed.p[0]);
            for (auto& piece : d.inline_pieces)
                piece.position -= pos;
        }
        border_pos[e] = pos;
    }
    const Vector2f container_border = self ? Vector2f() : content_origin * -1.f;
    for (auto& [e, pos] : border_pos) {
        Element* parent = e->GetParentNode();
        Vector2f parent_pos = container_border;
        if (!self && parent != container) {
            auto it = border_pos.find(parent);
            if (it != border_pos.end()) parent_pos = it->second;
        }
        if (self) continue; // the text element is the container itself
        Vector2f rel = pos - parent_pos;
        const auto& cv = e->GetComputedValues();
        if (IsOutOfFlow(cv)) {
            Data(e).static_position = rel;
            continue;
        }
        if (cv.position == Position::Relative) {
            const Box& b = parent->GetBox();
            float cb_w = b.GetSize().x;
            float dx = !cv.left.IsAuto()    ? cv.left.Resolve(cb_w)
                       : !cv.right.IsAuto() ? -cv.right.Resolve(cb_w)
                                            : 0.f;
            float dy = !cv.top.IsAuto()      ? cv.top.Resolve(-1.f)
                       : !cv.bottom.IsAuto() ? -cv.bottom.Resolve(-1.f)
                                             : 0.f;
            rel += Vector2f(Finite(dx), Finite(dy));
        }
        e->offset_ = rel;
        e->offset_parent_ = nullptr;
    }
    return y - start_y;
}

} // namespace Rml::detail::layout
