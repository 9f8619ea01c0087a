#include "LayoutEngine.h"

#include <algorithm>
#include <cmath>

#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/Core.h"
#include "RmlUi/Core/ElementDocument.h"
#include "RmlUi/Core/ElementText.h"
#include "RmlUi/Core/Factory.h"

namespace Rml::detail {

using namespace Style;

LayoutData& Data(Element* e) {
  if (!e->layout_) e->layout_ = std::make_unique<LayoutData>();
  return *e->layout_;
}

namespace {

// Deeper trees than this are not formatted below the limit (their elements get empty boxes).
constexpr int kMaxDepth = 400;
thread_local int g_depth = 0;
thread_local uint64_t g_formatted = 0;

bool IsText(const Element* e) { return e->GetTagName() == "#text"; }

bool IsBlockLevel(Display d) {
  return d == Display::Block || d == Display::FlowRoot || d == Display::Flex || d == Display::Table ||
         d == Display::TableRow || d == Display::TableRowGroup || d == Display::TableColumn ||
         d == Display::TableColumnGroup || d == Display::TableCell;
}

bool IsFlex(Display d) { return d == Display::Flex || d == Display::InlineFlex; }

bool IsOutOfFlow(const ComputedValues& cv) {
  return cv.position == Position::Absolute || cv.position == Position::Fixed;
}

bool IsReplaced(Element* e) {
  Vector2f dims;
  float ratio = 0.f;
  return e->GetIntrinsicDimensions(dims, ratio);
}

// Elements placed in a line as one box.
bool IsAtomicInline(Element* e, const ComputedValues& cv) {
  if (IsText(e)) return false;
  if (cv.display == Display::Inline) return IsReplaced(e);
  return !IsBlockLevel(cv.display);
}

float Finite(float v, float fallback = 0.f) { return std::isfinite(v) ? v : fallback; }

struct Edges {
  float m[4] = {};  // top right bottom left
  float b[4] = {};
  float p[4] = {};
  bool auto_margin[4] = {};
  float W() const { return b[1] + b[3] + p[1] + p[3]; }
  float H() const { return b[0] + b[2] + p[0] + p[2]; }
  float MW() const { return m[1] + m[3]; }
  float MH() const { return m[0] + m[2]; }
};

Edges ComputeEdges(const ComputedValues& cv, float cb_w) {
  Edges e;
  float ref = cb_w >= 0 ? cb_w : 0.f;
  const LengthPercentageAuto* ms[4] = {&cv.margin_top, &cv.margin_right, &cv.margin_bottom, &cv.margin_left};
  const LengthPercentage* ps[4] = {&cv.padding_top, &cv.padding_right, &cv.padding_bottom, &cv.padding_left};
  float bs[4] = {cv.border_top_width, cv.border_right_width, cv.border_bottom_width, cv.border_left_width};
  for (int i = 0; i < 4; ++i) {
    e.auto_margin[i] = ms[i]->IsAuto();
    e.m[i] = Finite(ms[i]->Resolve(ref, 0.f));
    e.p[i] = std::max(0.f, Finite(ps[i]->Resolve(ref)));
    e.b[i] = std::max(0.f, Finite(bs[i]));
  }
  return e;
}

void ApplyEdges(Box& box, const Edges& e) {
  for (int i = 0; i < 4; ++i) {
    box.SetEdge(BoxArea::Margin, static_cast<BoxEdge>(i), e.m[i]);
    box.SetEdge(BoxArea::Border, static_cast<BoxEdge>(i), e.b[i]);
    box.SetEdge(BoxArea::Padding, static_cast<BoxEdge>(i), e.p[i]);
  }
}

// A length or percentage against a reference; < 0 when it cannot be resolved (auto, or a
// percentage of an indefinite reference).
float ResolveSize(const LengthPercentageAuto& v, float reference) {
  if (v.IsAuto()) return -1.f;
  if (v.type == LengthPercentageAuto::Type::Percentage && reference < 0) return -1.f;
  return std::max(0.f, Finite(v.Resolve(reference)));
}

float ResolveMin(const LengthPercentage& v, float reference) {
  if (v.type == LengthPercentage::Type::Percentage && reference < 0) return 0.f;
  return std::max(0.f, Finite(v.Resolve(reference)));
}

float ResolveMax(const LengthPercentage& v, float reference) {
  if (v.type == LengthPercentage::Type::Percentage && reference < 0) return kNoMaximum;
  float r = v.Resolve(reference);
  return std::isnan(r) ? kNoMaximum : std::max(0.f, r);
}

// Content-box value from a value given in the element's box-sizing.
float ToContent(float v, const ComputedValues& cv, float edges) {
  return cv.box_sizing == BoxSizing::BorderBox ? std::max(0.f, v - edges) : v;
}

float ClampContentWidth(float w, const ComputedValues& cv, float cb_w, const Edges& ed) {
  float mx = ResolveMax(cv.max_width, cb_w);
  if (mx < kNoMaximum) w = std::min(w, ToContent(mx, cv, ed.W()));
  return std::max(w, ToContent(ResolveMin(cv.min_width, cb_w), cv, ed.W()));
}

float ClampContentHeight(float h, const ComputedValues& cv, float cb_h, const Edges& ed) {
  float mx = ResolveMax(cv.max_height, cb_h);
  if (mx < kNoMaximum) h = std::min(h, ToContent(mx, cv, ed.H()));
  return std::max(h, ToContent(ResolveMin(cv.min_height, cb_h), cv, ed.H()));
}

float ScrollbarWidth(Element* bar, bool vertical) {
  if (!bar) return 0.f;
  const auto& cv = bar->GetComputedValues();
  float v = vertical ? ResolveSize(cv.width, -1.f) : ResolveSize(cv.height, -1.f);
  return v < 0 ? 0.f : v;
}

// ------------------------------------------------------------------ inline formatting

struct InlineItem {
  enum Kind : uint8_t { Word, Space, Break, Atomic, Start, End, Absolute } kind;
  Element* element;  // text element, atomic box, inline element (start/end), or absolute box
  float width = 0.f;
  String text;  // words and spaces
};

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
    case TextTransform::Uppercase: return ToUpper(text);
    case TextTransform::Lowercase: return ToLower(text);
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
    default: return text;
  }
}

float WordWidth(Element* text_element, const String& word) {
  const auto& cv = text_element->GetComputedValues();
  FontFaceHandle* f = GetFontFaceHandle(cv);
  if (!f || word.empty()) return 0.f;
  return f->GetStringWidth(word, cv.letter_spacing);
}

// Splits a text element into words, spaces and breaks according to white-space.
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
    if (!keep_spaces && !items.empty() && items.back().kind == InlineItem::Space) return;
    items.push_back({InlineItem::Space, t, WordWidth(t, s), s});
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' && keep_breaks) {
      flush();
      items.push_back({InlineItem::Break, t, 0.f, {}});
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      flush();
      add_space(" ");
    } else {
      word += c;
    }
  }
  flush();
}

struct InlineContext {
  Element* container;
  float avail;
  bool wrap;
};

void CollectInline(Element* e, Vector<InlineItem>& items, float cb_w, int depth);

void CollectChildren(Element* parent, Vector<InlineItem>& items, float cb_w, int depth, int begin = 0, int end = -1) {
  int n = parent->GetNumChildren(true);
  if (end >= 0) n = std::min(n, end);
  for (int i = begin; i < n; ++i) CollectInline(parent->GetChild(i), items, cb_w, depth);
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

// Border-box width an atomic inline box gets: its own width or shrink-to-fit.
float ShrinkToFit(Element* e, float avail) {
  const auto& cv = e->GetComputedValues();
  if (!cv.width.IsAuto() || IsReplaced(e)) return -1.f;
  float mn, mx;
  LayoutEngine::IntrinsicWidths(e, mn, mx);
  Edges ed = ComputeEdges(cv, avail);
  return std::max(0.f, std::min(std::max(mn, avail - ed.MW()), mx));
}

// Baseline of a formatted box measured from its margin-box top.
float AtomicAscent(Element* e) {
  const Box& b = e->GetBox();
  return b.GetSize(BoxArea::Margin).y - b.GetEdge(BoxArea::Margin, BoxEdge::Bottom);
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

// Lays out inline content in lines starting at y (content coordinates of the container).
// Positions are stored relative to each element's parent. Returns the height used.
// `self`: the container is itself a text element taking part as a block.
float LayoutInline(Element* container, float content_w, float start_y, const Vector2f content_origin, bool self,
                   float* first_baseline, int begin = 0, int end = -1) {
  const auto& ccv = container->GetComputedValues();
  Vector<InlineItem> items;
  if (self) {
    Data(container).fragments.clear();
    CollectText(container, items);
  }
  else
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
          split.push_back({InlineItem::Space, it.element, 0.f, String()});  // a break opportunity
          piece = it.text.substr(at, i - at);
        } else {
          piece = std::move(next);
        }
      }
      if (!piece.empty()) split.push_back({InlineItem::Word, it.element, WordWidth(it.element, piece), piece});
    }
    items = std::move(split);
  }

  // Line breaking: greedy, breaking at spaces (whole words move to the next line).
  Vector<Line> lines(1);
  float x = 0.f;
  size_t i = 0;
  bool line_has_content = false;
  auto new_line = [&] {
    // Trailing spaces hang and take no room.
    Line& l = lines.back();
    while (!l.items.empty() && l.items.back().item->kind == InlineItem::Space) l.items.pop_back();
    l.width = 0.f;
    for (auto& li : l.items) l.width = std::max(l.width, li.x + li.item->width);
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
      ++i;  // collapsible spaces at the start of a line vanish
      continue;
    }
    if (it.kind == InlineItem::Word || it.kind == InlineItem::Atomic) {
      // The unbreakable run: this item plus adjoining start/end markers and words.
      float run = it.width;
      size_t j = i + 1;
      while (j < items.size() && (items[j].kind == InlineItem::End || items[j].kind == InlineItem::Start ||
                                  (items[j].kind == InlineItem::Word && items[j - 1].kind != InlineItem::Atomic))) {
        run += items[j].width;
        ++j;
      }
      if (wrap && line_has_content && x + run > content_w + 0.01f) new_line();
      line_has_content = true;
    }
    lines.back().items.push_back({&it, x});
    x += it.width;
    ++i;
  }
  {
    Line& l = lines.back();
    while (!l.items.empty() && l.items.back().item->kind == InlineItem::Space) l.items.pop_back();
    l.width = 0.f;
    for (auto& li : l.items) l.width = std::max(l.width, li.x + li.item->width);
  }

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
      if (it.kind == InlineItem::Absolute) Data(it.element).static_position = content_origin + Vector2f(0.f, start_y);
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
        const auto& cv = it.element->GetComputedValues();
        float h = it.element->GetBox().GetSize(BoxArea::Margin).y;
        if (cv.vertical_align.type == VerticalAlign::Type::Middle) {
          float mid = strut.face ? strut.face->GetXHeight() * 0.5f : strut.ascent * 0.25f;
          above = std::max(above, h * 0.5f + mid);
          below = std::max(below, h * 0.5f - mid);
        } else {
          above = std::max(above, AtomicAscent(it.element));
        }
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
    if (ccv.text_align == TextAlign::Right) shift = content_w - line.width;
    else if (ccv.text_align == TextAlign::Center) shift = (content_w - line.width) * 0.5f;
    if (shift != 0.f)
      for (auto& li : line.items) li.x += shift;
  }

  // Results, in content coordinates first. Text fragments are rebuilt.
  struct Placed {
    Element* element;
    ElementRect rect;
  };
  Vector<Element*> texts;
  UnorderedMap<Element*, ElementRect> rects;  // text and inline elements
  auto clear_text = [&](Element* t) {
    if (std::find(texts.begin(), texts.end(), t) == texts.end()) {
      texts.push_back(t);
      Data(t).fragments.clear();
    }
  };
  Vector<Element*> open;  // inline elements open at this point
  for (auto& line : lines) {
    const float baseline = line.top + line.baseline;
    // Inline elements open from an earlier line continue on this one.
    for (Element* o : open) {
      TextMetrics m = Metrics(o);
      float lx = line.items.empty() ? 0.f : line.items.front().x;
      rects[o].Add(lx, baseline - m.ascent, lx, baseline + m.descent);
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
              g.face->GetGlyph(g.glyph);  // into the atlas now, not while drawing
              frag->glyphs.push_back({g.face, g.glyph, Vector2f(li.x + g.x, baseline + g.y_offset)});
            }
          }
          rects[t].Add(frag->position.x, frag->position.y, frag->position.x + frag->width,
                       frag->position.y + frag->height);
          for (Element* o : open) rects[o].Add(li.x, baseline - m.ascent, li.x + it.width, baseline + m.descent);
          break;
        }
        case InlineItem::Atomic: {
          frag_owner = nullptr;
          Element* a = it.element;
          const Box& b = a->GetBox();
          const auto& cv = a->GetComputedValues();
          float h = b.GetSize(BoxArea::Margin).y;
          float top;
          if (cv.vertical_align.type == VerticalAlign::Type::Middle) {
            float mid = strut.face ? strut.face->GetXHeight() * 0.5f : strut.ascent * 0.25f;
            top = baseline - mid - h * 0.5f;
          } else {
            top = baseline - AtomicAscent(a);
          }
          Vector2f pos(li.x + b.GetEdge(BoxArea::Margin, BoxEdge::Left), top + b.GetEdge(BoxArea::Margin, BoxEdge::Top));
          Data(a).static_position = pos;  // content coordinates for now
          Vector2f size = b.GetSize(BoxArea::Border);
          for (Element* o : open) rects[o].Add(pos.x, pos.y, pos.x + size.x, pos.y + size.y);
          rects[a].Add(pos.x, pos.y, pos.x + size.x, pos.y + size.y);
          break;
        }
        case InlineItem::Start: {
          frag_owner = nullptr;
          TextMetrics m = Metrics(it.element);
          rects[it.element].Add(li.x + it.element->GetBox().GetEdge(BoxArea::Margin, BoxEdge::Left) * 0.f, baseline - m.ascent,
                                li.x, baseline + m.descent);
          open.push_back(it.element);
          for (Element* o : open) rects[o].Add(li.x, baseline - m.ascent, li.x + it.width, baseline + m.descent);
          break;
        }
        case InlineItem::End: {
          frag_owner = nullptr;
          TextMetrics m = Metrics(it.element);
          for (Element* o : open) rects[o].Add(li.x, baseline - m.ascent, li.x + it.width, baseline + m.descent);
          open.erase(std::remove(open.begin(), open.end(), it.element), open.end());
          break;
        }
        case InlineItem::Absolute: {
          Data(it.element).static_position = Vector2f(li.x, line.top);
          rects[it.element].Add(li.x, line.top, li.x, line.top);
          break;
        }
        case InlineItem::Break: break;
      }
    }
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
        for (auto& g : f.glyphs) g.position -= pos;
      }
    } else if (cv.display == Display::Inline && !IsReplaced(e) && !IsOutOfFlow(cv)) {
      Edges ed = ComputeEdges(cv, content_w);
      ed.m[0] = ed.m[2] = 0.f;
      // The rectangle spans the border box horizontally (start and end markers hold the edges
      // and margins) and the content area vertically.
      float l = r.left + ed.m[3], rgt = r.right - ed.m[1];
      Box box(Vector2f(std::max(0.f, rgt - l - ed.W()), r.bottom - r.top));
      ApplyEdges(box, ed);
      e->box_ = box;
      pos = Vector2f(l, r.top - ed.b[0] - ed.p[0]);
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
    if (self) continue;  // the text element is the container itself
    Vector2f rel = pos - parent_pos;
    const auto& cv = e->GetComputedValues();
    if (IsOutOfFlow(cv)) {
      Data(e).static_position = rel;
      continue;
    }
    if (cv.position == Position::Relative) {
      const Box& b = parent->GetBox();
      float cb_w = b.GetSize().x;
      float dx = !cv.left.IsAuto() ? cv.left.Resolve(cb_w) : !cv.right.IsAuto() ? -cv.right.Resolve(cb_w) : 0.f;
      float dy = !cv.top.IsAuto() ? cv.top.Resolve(-1.f) : !cv.bottom.IsAuto() ? -cv.bottom.Resolve(-1.f) : 0.f;
      rel += Vector2f(Finite(dx), Finite(dy));
    }
    e->offset_ = rel;
    e->offset_parent_ = nullptr;
  }
  return y - start_y;
}

// ------------------------------------------------------------------ block formatting

void PlaceRelative(Element* child, const ComputedValues& cv, float cb_w, float cb_h) {
  if (cv.position != Position::Relative) return;
  float dx = !cv.left.IsAuto() ? cv.left.Resolve(cb_w) : !cv.right.IsAuto() ? -cv.right.Resolve(cb_w) : 0.f;
  float dy = 0.f;
  if (!cv.top.IsAuto() && (cv.top.type != LengthPercentageAuto::Type::Percentage || cb_h >= 0)) dy = cv.top.Resolve(cb_h);
  else if (!cv.bottom.IsAuto() && (cv.bottom.type != LengthPercentageAuto::Type::Percentage || cb_h >= 0))
    dy = -cv.bottom.Resolve(cb_h);
  child->offset_ += Vector2f(Finite(dx), Finite(dy));
}

float LayoutFlex(Element* e, float content_w, float content_h, Vector2f origin, float* first_baseline);

// Lays the children of a block container out; returns the content height.
float LayoutFlow(Element* e, float content_w, float content_h, Vector2f origin, float* first_baseline) {
  float y = 0.f;
  bool in_inline = false;
  bool baseline_set = false;
  const int n = e->GetNumChildren(true);
  auto flush_inline = [&] {
    if (!in_inline) return;
    in_inline = false;
    float baseline = -1.f;
    float h = LayoutInline(e, content_w, y, origin, false, &baseline);
    if (!baseline_set && h > 0.f && first_baseline) {
      *first_baseline = baseline;
      baseline_set = true;
    }
    y += h;
  };
  // Inline runs are formatted together: collect which children are inline.
  for (int i = 0; i < n; ++i) {
    Element* c = e->GetChild(i);
    if (Data(c).is_scrollbar_part || e->PlacesChild(c)) continue;
    const auto& cv = c->GetComputedValues();
    if (cv.display == Display::None) continue;
    if (c->layout_pinned_) {
      LayoutEngine::FormatBox(c, content_w, content_h, c->box_.GetSize(BoxArea::Border).x,
                              c->box_.GetSize(BoxArea::Border).y);
      continue;
    }
    if (IsOutOfFlow(cv)) {
      if (!in_inline) Data(c).static_position = origin + Vector2f(0.f, y);
      continue;
    }
    if (IsText(c) || !IsBlockLevel(cv.display)) {
      in_inline = true;
      continue;
    }
  }
  // Second pass in order: inline runs are laid out as a whole by LayoutInline, which walks all
  // inline children; block children interleave. To keep the order, split at block children.
  in_inline = false;
  y = 0.f;
  bool has_block = false;
  for (int i = 0; i < n; ++i) {
    Element* c = e->GetChild(i);
    const auto& cv = c->GetComputedValues();
    if (!IsText(c) && cv.display != Display::None && IsBlockLevel(cv.display) && !IsOutOfFlow(cv) &&
        !c->layout_pinned_ && !Data(c).is_scrollbar_part && !e->PlacesChild(c))
      has_block = true;
  }
  if (!has_block) {
    in_inline = true;
    flush_inline();
    return y;
  }
  // Mixed content: each run of inline children between block children forms its own lines.
  // A temporary anonymous container is not needed: LayoutInline walks a range through a proxy.
  int run_begin = -1;
  auto run_inline = [&](int begin, int end) {
    float baseline = -1.f;
    float h = LayoutInline(e, content_w, y, origin, false, &baseline, begin, end);
    if (!baseline_set && h > 0.f && first_baseline) {
      *first_baseline = baseline;
      baseline_set = true;
    }
    y += h;
  };
  for (int i = 0; i <= n; ++i) {
    Element* c = i < n ? e->GetChild(i) : nullptr;
    bool block = false;
    if (c) {
      const auto& cv = c->GetComputedValues();
      if (Data(c).is_scrollbar_part || e->PlacesChild(c) || cv.display == Display::None || c->layout_pinned_) continue;
      if (IsOutOfFlow(cv)) {
        if (run_begin < 0) Data(c).static_position = origin + Vector2f(0.f, y);
        continue;
      }
      block = !IsText(c) && IsBlockLevel(cv.display);
      if (!block) {
        if (run_begin < 0) run_begin = i;
        continue;
      }
    }
    if (run_begin >= 0) {
      run_inline(run_begin, i);
      run_begin = -1;
    }
    if (!c) break;
    // A block-level child.
    const auto& cv = c->GetComputedValues();
    LayoutEngine::FormatBox(c, content_w, content_h);
    const Box& b = c->box_;
    float x = b.GetEdge(BoxArea::Margin, BoxEdge::Left);
    Edges ed = ComputeEdges(cv, content_w);
    if (ed.auto_margin[1] || ed.auto_margin[3]) {
      float free = content_w - b.GetSize(BoxArea::Border).x;
      if (ed.auto_margin[1] && ed.auto_margin[3]) x = std::max(0.f, free * 0.5f);
      else if (ed.auto_margin[3]) x = free - ed.m[1];
    }
    c->offset_ = origin + Vector2f(x, y + b.GetEdge(BoxArea::Margin, BoxEdge::Top));
    c->offset_parent_ = nullptr;
    if (!baseline_set && first_baseline && Data(c).baseline >= 0) {
      *first_baseline = c->offset_.y - origin.y + Data(c).baseline;
      baseline_set = true;
    }
    PlaceRelative(c, cv, content_w, content_h);
    y += b.GetSize(BoxArea::Margin).y;
  }
  return y;
}

// ------------------------------------------------------------------ flexible boxes

struct FlexItem {
  Element* e;
  Edges ed;
  float base = 0.f;        // flex base size (content box, main axis)
  float hypo = 0.f;        // hypothetical main size (content box)
  float target = 0.f;      // resolved main size (content box)
  float min_main = 0.f, max_main = kNoMaximum;
  float cross = 0.f;       // border-box cross size
  bool frozen = false;
  float main_margin_start = 0.f, main_margin_end = 0.f;
  bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
  float cross_margin_start = 0.f, cross_margin_end = 0.f;
  float main_edges = 0.f, cross_edges = 0.f;  // padding + border
  float OuterHypo() const { return hypo + main_edges + main_margin_start + main_margin_end; }
  float OuterTarget() const { return target + main_edges + main_margin_start + main_margin_end; }
  float OuterCross() const { return cross + cross_margin_start + cross_margin_end; }
};

struct FlexLine {
  size_t begin, end;
  float cross = 0.f;
  float pos = 0.f;
};

float LayoutFlex(Element* e, float content_w, float content_h, Vector2f origin, float* first_baseline) {
  const auto& cv = e->GetComputedValues();
  const bool row = cv.flex_direction == FlexDirection::Row || cv.flex_direction == FlexDirection::RowReverse;
  const bool reverse = cv.flex_direction == FlexDirection::RowReverse || cv.flex_direction == FlexDirection::ColumnReverse;
  const float avail_main = row ? content_w : content_h;  // < 0: indefinite
  const float avail_cross = row ? content_h : content_w;
  const float main_gap = std::max(0.f, Finite((row ? cv.column_gap : cv.row_gap).Resolve(std::max(0.f, avail_main))));
  const float cross_gap = std::max(0.f, Finite((row ? cv.row_gap : cv.column_gap).Resolve(std::max(0.f, avail_cross))));

  Vector<FlexItem> items;
  const int n = e->GetNumChildren(true);
  for (int i = 0; i < n; ++i) {
    Element* c = e->GetChild(i);
    if (Data(c).is_scrollbar_part || e->PlacesChild(c)) continue;
    const auto& ccv = c->GetComputedValues();
    if (ccv.display == Display::None) continue;
    if (c->layout_pinned_) {
      LayoutEngine::FormatBox(c, content_w, content_h, c->box_.GetSize(BoxArea::Border).x,
                              c->box_.GetSize(BoxArea::Border).y);
      continue;
    }
    if (IsOutOfFlow(ccv)) {
      Data(c).static_position = origin;
      continue;
    }
    if (IsText(c)) {
      // Text directly in a flex container is an item of its own; whitespace-only text is dropped.
      const String& t = static_cast<ElementText*>(c)->GetText();
      if (t.find_first_not_of(" \t\r\n") == String::npos) {
        c->box_ = Box();
        c->offset_ = origin;
        Data(c).fragments.clear();
        continue;
      }
    }
    FlexItem it;
    it.e = c;
    it.ed = ComputeEdges(ccv, content_w);
    // Main axis: start = left/top.
    int ms = row ? 3 : 0, me = row ? 1 : 2, cs = row ? 0 : 3, ce = row ? 2 : 1;
    it.main_margin_start = it.ed.m[ms];
    it.main_margin_end = it.ed.m[me];
    it.auto_main_start = it.ed.auto_margin[ms];
    it.auto_main_end = it.ed.auto_margin[me];
    it.cross_margin_start = it.ed.m[cs];
    it.cross_margin_end = it.ed.m[ce];
    it.auto_cross_start = it.ed.auto_margin[cs];
    it.auto_cross_end = it.ed.auto_margin[ce];
    it.main_edges = row ? it.ed.W() : it.ed.H();
    it.cross_edges = row ? it.ed.H() : it.ed.W();
    // Flex base size.
    float basis = -1.f;
    if (!ccv.flex_basis.IsAuto()) basis = ResolveSize(ccv.flex_basis, avail_main);
    if (basis >= 0) {
      basis = ToContent(basis, ccv, it.main_edges);
    } else {
      float specified = ResolveSize(row ? ccv.width : ccv.height, avail_main);
      if (specified >= 0) {
        basis = ToContent(specified, ccv, it.main_edges);
      } else if (row) {
        float mn, mx;
        LayoutEngine::IntrinsicWidths(c, mn, mx);
        basis = std::max(0.f, mx - it.main_edges);
      } else {
        // Column: the height the item takes at its cross size.
        float w = -1.f;
        if (ResolveSize(ccv.width, content_w) < 0) {
          AlignSelf as = ccv.align_self == AlignSelf::Auto ? static_cast<AlignSelf>(static_cast<int>(cv.align_items) + 1)
                                                           : ccv.align_self;
          if (as != AlignSelf::Stretch || it.auto_cross_start || it.auto_cross_end) w = ShrinkToFit(c, content_w);
          else w = std::max(0.f, content_w - it.ed.MW());
        }
        LayoutEngine::FormatBox(c, content_w, -1.f, w, -1.f);
        basis = std::max(0.f, c->box_.GetSize(BoxArea::Border).y - it.main_edges);
      }
    }
    it.base = basis;
    const float ref_main = avail_main;
    if (row) {
      it.min_main = ToContent(ResolveMin(ccv.min_width, ref_main), ccv, it.main_edges);
      float mx = ResolveMax(ccv.max_width, ref_main);
      it.max_main = mx < kNoMaximum ? ToContent(mx, ccv, it.main_edges) : kNoMaximum;
    } else {
      it.min_main = ToContent(ResolveMin(ccv.min_height, ref_main), ccv, it.main_edges);
      float mx = ResolveMax(ccv.max_height, ref_main);
      it.max_main = mx < kNoMaximum ? ToContent(mx, ccv, it.main_edges) : kNoMaximum;
    }
    it.hypo = std::clamp(basis, it.min_main, std::max(it.min_main, it.max_main));
    items.push_back(it);
  }

  // Lines.
  Vector<FlexLine> lines;
  {
    size_t begin = 0;
    float used = 0.f;
    for (size_t i = 0; i < items.size(); ++i) {
      float outer = items[i].OuterHypo();
      if (cv.flex_wrap != FlexWrap::Nowrap && avail_main >= 0 && i > begin && used + main_gap + outer > avail_main + 0.01f) {
        lines.push_back({begin, i});
        begin = i;
        used = 0.f;
      }
      used += (i > begin ? main_gap : 0.f) + outer;
    }
    lines.push_back({begin, items.size()});
  }

  // Resolve flexible lengths per line.
  float used_main_max = 0.f;
  for (auto& line : lines) {
    const size_t count = line.end - line.begin;
    float gaps = count > 1 ? main_gap * static_cast<float>(count - 1) : 0.f;
    float sum_hypo = gaps;
    for (size_t i = line.begin; i < line.end; ++i) sum_hypo += items[i].OuterHypo();
    float container_main = avail_main >= 0 ? avail_main : sum_hypo;
    bool grow = sum_hypo < container_main;
    for (size_t i = line.begin; i < line.end; ++i) {
      FlexItem& it = items[i];
      const auto& ccv = it.e->GetComputedValues();
      float factor = grow ? ccv.flex_grow : ccv.flex_shrink;
      it.target = it.hypo;
      it.frozen = factor == 0.f || (grow && it.base > it.hypo) || (!grow && it.base < it.hypo);
    }
    for (int guard = 0; guard < 64; ++guard) {
      bool any = false;
      float free = container_main - gaps;
      float sum_factor = 0.f, sum_scaled = 0.f;
      for (size_t i = line.begin; i < line.end; ++i) {
        FlexItem& it = items[i];
        const auto& ccv = it.e->GetComputedValues();
        if (it.frozen) {
          free -= it.OuterTarget();
        } else {
          free -= it.base + it.main_edges + it.main_margin_start + it.main_margin_end;
          any = true;
          sum_factor += grow ? ccv.flex_grow : ccv.flex_shrink;
          sum_scaled += ccv.flex_shrink * it.base;
        }
      }
      if (!any) break;
      if (sum_factor < 1.f && grow) {
        float initial = container_main - sum_hypo;
        if (std::fabs(initial * sum_factor) < std::fabs(free)) free = initial * sum_factor;
      }
      float total_violation = 0.f;
      for (size_t i = line.begin; i < line.end; ++i) {
        FlexItem& it = items[i];
        if (it.frozen) continue;
        const auto& ccv = it.e->GetComputedValues();
        float t = it.base;
        if (grow && sum_factor > 0.f) t = it.base + free * ccv.flex_grow / sum_factor;
        else if (!grow && sum_scaled > 0.f) t = it.base + free * (ccv.flex_shrink * it.base) / sum_scaled;
        float clamped = std::clamp(t, it.min_main, std::max(it.min_main, it.max_main));
        clamped = std::max(0.f, clamped);
        total_violation += clamped - t;
        it.target = clamped;
      }
      // Freeze: all when no violation, else the violating ones of the sign of the total.
      for (size_t i = line.begin; i < line.end; ++i) {
        FlexItem& it = items[i];
        if (it.frozen) continue;
        const auto& ccv = it.e->GetComputedValues();
        float t = it.base;
        if (grow && sum_factor > 0.f) t = it.base + free * ccv.flex_grow / sum_factor;
        else if (!grow && sum_scaled > 0.f) t = it.base + free * (ccv.flex_shrink * it.base) / sum_scaled;
        if (std::fabs(total_violation) < 0.001f) it.frozen = true;
        else if (total_violation > 0 && it.target > t) it.frozen = true;
        else if (total_violation < 0 && it.target < t) it.frozen = true;
      }
    }
    float used = gaps;
    for (size_t i = line.begin; i < line.end; ++i) used += items[i].OuterTarget();
    used_main_max = std::max(used_main_max, used);
  }

  // Cross sizes: format each item at its main size.
  for (auto& it : items) {
    const auto& ccv = it.e->GetComputedValues();
    float main_border = it.target + it.main_edges;
    if (row) {
      LayoutEngine::FormatBox(it.e, content_w, content_h, main_border, -1.f);
      it.cross = it.e->box_.GetSize(BoxArea::Border).y;
    } else {
      float w = -1.f;
      if (ResolveSize(ccv.width, content_w) < 0) {
        AlignSelf as = ccv.align_self == AlignSelf::Auto ? static_cast<AlignSelf>(static_cast<int>(cv.align_items) + 1)
                                                         : ccv.align_self;
        if (as != AlignSelf::Stretch || it.auto_cross_start || it.auto_cross_end) w = ShrinkToFit(it.e, content_w);
        else w = std::max(0.f, content_w - it.ed.MW());
      }
      LayoutEngine::FormatBox(it.e, content_w, content_h, w, main_border);
      it.cross = it.e->box_.GetSize(BoxArea::Border).x;
    }
  }
  // Baseline alignment (rows): items share the line's largest distance from the cross start to
  // their first baseline (the bottom edge for boxes without text).
  auto aligns_baseline = [&](const FlexItem& it) {
    const auto& ccv = it.e->GetComputedValues();
    AlignSelf as = ccv.align_self == AlignSelf::Auto ? static_cast<AlignSelf>(static_cast<int>(cv.align_items) + 1)
                                                     : ccv.align_self;
    return row && as == AlignSelf::Baseline && !it.auto_cross_start && !it.auto_cross_end;
  };
  auto item_baseline = [&](const FlexItem& it) {
    float b = Data(it.e).baseline;
    return it.cross_margin_start + (b >= 0 ? b : it.cross);
  };
  Vector<float> line_baseline(lines.size(), 0.f);
  for (size_t l = 0; l < lines.size(); ++l) {
    auto& line = lines[l];
    line.cross = 0.f;
    float above = 0.f, below = 0.f;
    for (size_t i = line.begin; i < line.end; ++i) {
      line.cross = std::max(line.cross, items[i].OuterCross());
      if (aligns_baseline(items[i])) {
        float a = item_baseline(items[i]);
        above = std::max(above, a);
        below = std::max(below, items[i].OuterCross() - a);
      }
    }
    line_baseline[l] = above;
    line.cross = std::max(line.cross, above + below);
  }
  if (lines.size() == 1 && avail_cross >= 0 && (row ? content_h >= 0 : true)) lines[0].cross = avail_cross;

  // align-content distributes the free cross space between lines.
  float total_cross = 0.f;
  for (auto& l : lines) total_cross += l.cross;
  total_cross += cross_gap * static_cast<float>(lines.size() - 1);
  float cross_free = avail_cross >= 0 && lines.size() > 1 ? avail_cross - total_cross : 0.f;
  float cpos = 0.f, cspace = 0.f;
  if (lines.size() > 1 && avail_cross >= 0) {
    switch (cv.align_content) {
      case AlignContent::FlexEnd: cpos = cross_free; break;
      case AlignContent::Center: cpos = cross_free * 0.5f; break;
      case AlignContent::SpaceBetween: cspace = lines.size() > 1 && cross_free > 0 ? cross_free / static_cast<float>(lines.size() - 1) : 0.f; break;
      case AlignContent::SpaceAround: cspace = cross_free / static_cast<float>(lines.size()); cpos = cspace * 0.5f; break;
      case AlignContent::SpaceEvenly: cspace = cross_free / static_cast<float>(lines.size() + 1); cpos = cspace; break;
      case AlignContent::Stretch:
        if (cross_free > 0)
          for (auto& l : lines) l.cross += cross_free / static_cast<float>(lines.size());
        break;
      default: break;
    }
  }
  for (auto& l : lines) {
    l.pos = cpos;
    cpos += l.cross + cross_gap + cspace;
  }
  if (cv.flex_wrap == FlexWrap::WrapReverse) {
    float total = cpos - cross_gap - cspace;
    for (auto& l : lines) l.pos = total - l.pos - l.cross;
  }

  // Place the items.
  bool baseline_set = false;
  for (size_t l = 0; l < lines.size(); ++l) {
    auto& line = lines[l];
    const size_t count = line.end - line.begin;
    float container_main = avail_main >= 0 ? avail_main : used_main_max;
    float used = count > 1 ? main_gap * static_cast<float>(count - 1) : 0.f;
    int auto_margins = 0;
    for (size_t i = line.begin; i < line.end; ++i) {
      used += items[i].OuterTarget();
      auto_margins += items[i].auto_main_start + items[i].auto_main_end;
    }
    float free = container_main - used;
    float pos = 0.f, space = 0.f, per_auto = 0.f;
    if (auto_margins > 0 && free > 0) {
      per_auto = free / static_cast<float>(auto_margins);
    } else {
      switch (cv.justify_content) {
        case JustifyContent::FlexEnd: pos = free; break;
        case JustifyContent::Center: pos = free * 0.5f; break;
        case JustifyContent::SpaceBetween: space = count > 1 && free > 0 ? free / static_cast<float>(count - 1) : 0.f; break;
        case JustifyContent::SpaceAround:
          if (free > 0) {
            space = free / static_cast<float>(count);
            pos = space * 0.5f;
          } else {
            pos = free * 0.5f;
          }
          break;
        case JustifyContent::SpaceEvenly:
          if (free > 0) {
            space = free / static_cast<float>(count + 1);
            pos = space;
          } else {
            pos = free * 0.5f;
          }
          break;
        default: break;
      }
    }
    for (size_t k = 0; k < count; ++k) {
      FlexItem& it = items[line.begin + k];
      const auto& ccv = it.e->GetComputedValues();
      float start = pos + it.main_margin_start + (it.auto_main_start ? per_auto : 0.f);
      float main_size = it.target + it.main_edges;
      pos = start + main_size + it.main_margin_end + (it.auto_main_end ? per_auto : 0.f) + main_gap + space;
      float main_coord = reverse ? container_main - start - main_size : start;
      // Cross axis.
      AlignSelf as = ccv.align_self == AlignSelf::Auto ? static_cast<AlignSelf>(static_cast<int>(cv.align_items) + 1)
                                                       : ccv.align_self;
      float cross_size = it.cross;
      bool cross_auto = ResolveSize(row ? ccv.height : ccv.width, row ? content_h : content_w) < 0;
      if (as == AlignSelf::Stretch && cross_auto && !it.auto_cross_start && !it.auto_cross_end) {
        float stretched = std::max(0.f, line.cross - it.cross_margin_start - it.cross_margin_end);
        // Respect the cross-axis limits.
        float cross_edges = it.cross_edges;
        float inner = stretched - cross_edges;
        if (row) inner = ClampContentHeight(inner, ccv, content_h, it.ed);
        else inner = ClampContentWidth(inner, ccv, content_w, it.ed);
        stretched = std::max(0.f, inner) + cross_edges;
        if (std::fabs(stretched - cross_size) > 0.001f) {
          if (row) LayoutEngine::FormatBox(it.e, content_w, content_h, main_size, stretched);
          else LayoutEngine::FormatBox(it.e, content_w, content_h, stretched, main_size);
          cross_size = stretched;
        }
      }
      float cfree = line.cross - cross_size - it.cross_margin_start - it.cross_margin_end;
      float cross_coord = it.cross_margin_start;
      if (it.auto_cross_start || it.auto_cross_end) {
        if (cfree > 0) {
          if (it.auto_cross_start && it.auto_cross_end) cross_coord += cfree * 0.5f;
          else if (it.auto_cross_start) cross_coord += cfree;
        }
      } else if (aligns_baseline(it)) {
        cross_coord = line_baseline[l] - (item_baseline(it) - it.cross_margin_start);
      } else if (as == AlignSelf::FlexEnd) {
        cross_coord += cfree;
      } else if (as == AlignSelf::Center) {
        cross_coord += cfree * 0.5f;
      }
      cross_coord += line.pos;
      Vector2f off = row ? Vector2f(main_coord, cross_coord) : Vector2f(cross_coord, main_coord);
      it.e->offset_ = origin + off;
      it.e->offset_parent_ = nullptr;
      PlaceRelative(it.e, ccv, content_w, content_h);
      if (!baseline_set && first_baseline && Data(it.e).baseline >= 0) {
        *first_baseline = off.y + Data(it.e).baseline;
        baseline_set = true;
      }
    }
  }
  if (row) {
    float total = 0.f;
    for (auto& l : lines) total = std::max(total, l.pos + l.cross);
    return total;
  }
  return used_main_max;
}

// ------------------------------------------------------------------ absolute placement

void LayoutAbsolute(Element* cb, Element* abs) {
  const auto& cv = abs->GetComputedValues();
  const Box& cbb = cb->box_;
  Vector2f pad = cbb.GetSize(BoxArea::Padding);
  Vector2f pad_pos = cbb.GetPosition(BoxArea::Padding);
  // Static position in the containing block's padding-box coordinates.
  Vector2f stat = Data(abs).static_position;
  for (Element* p = abs->GetParentNode(); p && p != cb; p = p->GetParentNode()) stat += p->offset_;
  stat -= pad_pos;
  Edges ed = ComputeEdges(cv, pad.x);
  float left = ResolveSize(cv.left, pad.x), right = ResolveSize(cv.right, pad.x);
  float top = ResolveSize(cv.top, pad.y), bottom = ResolveSize(cv.bottom, pad.y);
  if (!cv.left.IsAuto() && left < 0) left = -1.f;
  // Insets may be negative: ResolveSize clamps at 0, so resolve them directly.
  auto inset = [](const LengthPercentageAuto& v, float ref) -> float {
    return v.IsAuto() ? NAN : Finite(v.Resolve(ref));
  };
  float L = inset(cv.left, pad.x), R = inset(cv.right, pad.x), T = inset(cv.top, pad.y), B = inset(cv.bottom, pad.y);
  (void)left; (void)right; (void)top; (void)bottom;
  float forced_w = -1.f, forced_h = -1.f;
  const bool replaced = IsReplaced(abs);
  if (cv.width.IsAuto() && !replaced) {
    if (!std::isnan(L) && !std::isnan(R)) forced_w = std::max(0.f, pad.x - L - R - ed.MW());
    else {
      float avail = std::max(0.f, pad.x - (std::isnan(L) ? stat.x : L) - (std::isnan(R) ? 0.f : R));
      forced_w = ShrinkToFit(abs, avail);
    }
  }
  if (cv.height.IsAuto() && !replaced && !std::isnan(T) && !std::isnan(B))
    forced_h = std::max(0.f, pad.y - T - B - ed.MH());
  LayoutEngine::FormatBox(abs, pad.x, pad.y, forced_w, forced_h);
  Vector2f size = abs->box_.GetSize(BoxArea::Border);
  float x, y;
  if (!std::isnan(L)) {
    x = L + ed.m[3];
    if (ed.auto_margin[3] && ed.auto_margin[1] && !std::isnan(R)) x = L + std::max(0.f, (pad.x - L - R - size.x) * 0.5f);
  } else if (!std::isnan(R)) {
    x = pad.x - R - ed.m[1] - size.x;
  } else {
    x = stat.x + ed.m[3];
  }
  if (!std::isnan(T)) {
    y = T + ed.m[0];
    if (ed.auto_margin[0] && ed.auto_margin[2] && !std::isnan(B)) y = T + std::max(0.f, (pad.y - T - B - size.y) * 0.5f);
  } else if (!std::isnan(B)) {
    y = pad.y - B - ed.m[2] - size.y;
  } else {
    y = stat.y + ed.m[0];
  }
  abs->offset_ = pad_pos + Vector2f(x, y);
  abs->offset_parent_ = cb;
}

bool IsContainingBlock(Element* e, const ComputedValues& cv) {
  return cv.position != Position::Static || e->GetParentNode() == nullptr ||
         dynamic_cast<ElementDocument*>(e) != nullptr || cv.transform != nullptr;
}

// Finds the absolutely placed descendants whose containing block is cb and places them.
void LayoutAbsolutes(Element* cb) {
  Vector<Element*> stack;
  for (int i = cb->GetNumChildren(true) - 1; i >= 0; --i) stack.push_back(cb->GetChild(i));
  Vector<Element*> found;
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    if (IsText(e) || e->layout_pinned_) continue;
    const auto& cv = e->GetComputedValues();
    if (cv.display == Display::None) continue;
    if (IsOutOfFlow(cv) && !Data(e).is_scrollbar_part) found.push_back(e);
    if (IsContainingBlock(e, cv)) continue;  // it places its own
    for (int i = e->GetNumChildren(true) - 1; i >= 0; --i) stack.push_back(e->GetChild(i));
  }
  for (Element* a : found) LayoutAbsolute(cb, a);
}

// ------------------------------------------------------------------ scroll bars

const char* kBarTags[2] = {"scrollbarvertical", "scrollbarhorizontal"};

Element* EnsureScrollbar(Element* e, int axis) {
  LayoutData& d = Data(e);
  if (d.scrollbar[axis]) return d.scrollbar[axis];
  ElementDocument* doc = e->GetOwnerDocument();
  auto make = [&](const char* tag) {
    ElementPtr p = Factory::InstanceElement(nullptr, tag, tag, XMLAttributes());
    Data(p.get()).is_scrollbar_part = true;
    return p;
  };
  ElementPtr bar = make(kBarTags[axis]);
  for (const char* part : {"slidertrack", "sliderbar", "sliderarrowdec", "sliderarrowinc"}) {
    ElementPtr c = make(part);
    bar->AppendChild(std::move(c));
  }
  (void)doc;
  d.scrollbar[axis] = e->AppendChild(std::move(bar), false);
  return d.scrollbar[axis];
}

float PartSize(Element* part, bool vertical, float fallback) {
  const auto& cv = part->GetComputedValues();
  float v = ResolveSize(vertical ? cv.height : cv.width, -1.f);
  return v < 0 ? fallback : v;
}

}  // namespace

bool IsScrollContainer(const ComputedValues& cv) {
  return cv.overflow_x == Overflow::Auto || cv.overflow_x == Overflow::Scroll || cv.overflow_y == Overflow::Auto ||
         cv.overflow_y == Overflow::Scroll;
}

void LayoutEngine::PlaceScrollbars(Element* e) {
  if (!e->layout_) return;
  LayoutData& d = *e->layout_;
  const Box& b = e->box_;
  Vector2f pad_pos = b.GetPosition(BoxArea::Padding);
  Vector2f pad = b.GetSize(BoxArea::Padding);
  for (int axis = 0; axis < 2; ++axis) {
    Element* bar = d.scrollbar[axis];
    if (!bar) continue;
    const bool vertical = axis == 0;
    Box bar_box;
    if (!d.scrollbar_shown[axis]) {
      bar->box_ = Box();
      bar->offset_ = Vector2f();
      for (int i = 0; i < bar->GetNumChildren(true); ++i) bar->GetChild(i)->box_ = Box();
      continue;
    }
    float thick = d.scrollbar_width[axis];
    float other = d.scrollbar_shown[1 - axis] ? d.scrollbar_width[1 - axis] : 0.f;
    float length = std::max(0.f, (vertical ? pad.y : pad.x) - other);
    bar->box_ = Box(vertical ? Vector2f(thick, length) : Vector2f(length, thick));
    // The bar sits at the far edge of the padding box; scrolling does not move it.
    bar->offset_ = vertical ? Vector2f(pad_pos.x + pad.x - thick, pad_pos.y) + e->scroll_
                            : Vector2f(pad_pos.x, pad_pos.y + pad.y - thick) + e->scroll_;
    bar->offset_parent_ = nullptr;
    Element* track = bar->GetChild(0);
    Element* slider = bar->GetChild(1);
    Element* dec = bar->GetChild(2);
    Element* inc = bar->GetChild(3);
    float dec_len = PartSize(dec, vertical, 0.f), inc_len = PartSize(inc, vertical, 0.f);
    auto set = [&](Element* p, float start, float len) {
      p->box_ = Box(vertical ? Vector2f(thick, std::max(0.f, len)) : Vector2f(std::max(0.f, len), thick));
      p->offset_ = vertical ? Vector2f(0.f, start) : Vector2f(start, 0.f);
      p->offset_parent_ = nullptr;
    };
    set(dec, 0.f, dec_len);
    set(inc, length - inc_len, inc_len);
    float track_len = std::max(0.f, length - dec_len - inc_len);
    set(track, dec_len, track_len);
    float client = vertical ? e->GetClientHeight() - other : e->GetClientWidth() - other;
    float total = vertical ? e->GetScrollHeight() : e->GetScrollWidth();
    float ratio = total > 0 ? std::clamp(client / total, 0.f, 1.f) : 1.f;
    const auto& scv = slider->GetComputedValues();
    float min_len = ResolveMin(vertical ? scv.min_height : scv.min_width, -1.f);
    float bar_len = std::max(std::max(min_len, 12.f), track_len * ratio);
    bar_len = std::min(bar_len, track_len);
    float max_scroll = std::max(0.f, total - client);
    float pos = vertical ? e->scroll_.y : e->scroll_.x;
    float t = max_scroll > 0 ? pos / max_scroll : 0.f;
    set(slider, dec_len + (track_len - bar_len) * t, bar_len);
  }
}

uint64_t& LayoutEngine::FormattedCount() { return g_formatted; }

void LayoutEngine::IntrinsicWidths(Element* e, float& min_content, float& max_content) {
  LayoutData& d = Data(e);
  if (d.intrinsic_valid && !e->layout_dirty_ && !e->layout_child_dirty_ &&
      d.cache_font_generation == GetFontGeneration()) {
    min_content = d.min_content;
    max_content = d.max_content;
    return;
  }
  min_content = max_content = 0.f;
  if (g_depth > kMaxDepth) return;
  ++g_depth;
  const auto& cv = e->GetComputedValues();
  Edges ed = ComputeEdges(cv, -1.f);
  float mn = 0.f, mx = 0.f;
  Vector2f dims;
  float ratio = 0.f;
  float specified = cv.width.IsAuto() || cv.width.type == LengthPercentageAuto::Type::Percentage ? -1.f : cv.width.value;
  if (specified >= 0) {
    mn = mx = ToContent(specified, cv, ed.W());
  } else if (!IsText(e) && e->GetIntrinsicDimensions(dims, ratio)) {
    float h = ResolveSize(cv.height, -1.f);
    mn = mx = (h >= 0 && ratio > 0) ? ToContent(h, cv, ed.H()) * ratio : dims.x;
  } else if (IsText(e)) {
    Vector<InlineItem> items;
    CollectText(e, items);
    float line = 0.f;
    for (auto& it : items) {
      if (it.kind == InlineItem::Break) {
        mx = std::max(mx, line);
        line = 0.f;
        continue;
      }
      line += it.width;
      if (it.kind == InlineItem::Word) mn = std::max(mn, it.width);
    }
    mx = std::max(mx, line);
    if (cv.white_space == WhiteSpace::Nowrap || cv.white_space == WhiteSpace::Pre) mn = mx;
  } else if (IsFlex(cv.display)) {
    const bool row = cv.flex_direction == FlexDirection::Row || cv.flex_direction == FlexDirection::RowReverse;
    float gap = row ? std::max(0.f, cv.column_gap.type == LengthPercentage::Type::Length ? cv.column_gap.value : 0.f) : 0.f;
    int count = 0;
    for (int i = 0; i < e->GetNumChildren(true); ++i) {
      Element* c = e->GetChild(i);
      if (Data(c).is_scrollbar_part || c->layout_pinned_ || e->PlacesChild(c)) continue;
      const auto& ccv = c->GetComputedValues();
      if (ccv.display == Display::None || IsOutOfFlow(ccv)) continue;
      float cmn, cmx;
      IntrinsicWidths(c, cmn, cmx);
      Edges ced = ComputeEdges(ccv, -1.f);
      cmn += ced.MW();
      cmx += ced.MW();
      if (row) {
        mx += cmx + (count ? gap : 0.f);
        mn = cv.flex_wrap == FlexWrap::Nowrap ? mn + cmn + (count ? gap : 0.f) : std::max(mn, cmn);
      } else {
        mx = std::max(mx, cmx);
        mn = std::max(mn, cmn);
      }
      ++count;
    }
  } else {
    // Block container: block children stack, inline children share lines.
    float line_max = 0.f;
    Vector<Element*> stack;
    for (int i = e->GetNumChildren(true) - 1; i >= 0; --i) stack.push_back(e->GetChild(i));
    while (!stack.empty()) {
      Element* c = stack.back();
      stack.pop_back();
      if (Data(c).is_scrollbar_part || c->layout_pinned_) continue;
      if (c->GetParentNode() && c->GetParentNode()->PlacesChild(c)) continue;
      const auto& ccv = c->GetComputedValues();
      if (ccv.display == Display::None || IsOutOfFlow(ccv)) continue;
      if (IsText(c)) {
        Vector<InlineItem> items;
        CollectText(c, items);
        for (auto& it : items) {
          if (it.kind == InlineItem::Break) {
            mx = std::max(mx, line_max);
            line_max = 0.f;
            continue;
          }
          line_max += it.width;
          if (it.kind == InlineItem::Word) mn = std::max(mn, it.width);
        }
        if (ccv.white_space == WhiteSpace::Nowrap || ccv.white_space == WhiteSpace::Pre) mn = std::max(mn, line_max);
        continue;
      }
      float cmn, cmx;
      if (ccv.display == Display::Inline && !IsReplaced(c) && c->GetTagName() != "br") {
        Edges ced = ComputeEdges(ccv, -1.f);
        line_max += ced.MW() + ced.W();
        for (int i = c->GetNumChildren(true) - 1; i >= 0; --i) stack.push_back(c->GetChild(i));
        continue;
      }
      if (c->GetTagName() == "br") {
        mx = std::max(mx, line_max);
        line_max = 0.f;
        continue;
      }
      IntrinsicWidths(c, cmn, cmx);
      Edges ced = ComputeEdges(ccv, -1.f);
      if (IsBlockLevel(ccv.display)) {
        mx = std::max(mx, line_max);
        line_max = 0.f;
        mx = std::max(mx, cmx + ced.MW());
        mn = std::max(mn, cmn + ced.MW());
      } else {
        line_max += cmx + ced.MW();
        mn = std::max(mn, cmn + ced.MW());
      }
    }
    mx = std::max(mx, line_max);
  }
  // Limits of the element itself (lengths only; percentages do not constrain intrinsic sizes).
  if (cv.max_width.type == LengthPercentage::Type::Length && cv.max_width.value < kNoMaximum) {
    float lim = ToContent(cv.max_width.value, cv, ed.W());
    mx = std::min(mx, lim);
    mn = std::min(mn, lim);
  }
  if (cv.min_width.type == LengthPercentage::Type::Length) {
    float lim = ToContent(cv.min_width.value, cv, ed.W());
    mx = std::max(mx, lim);
    mn = std::max(mn, lim);
  }
  if (IsScrollContainer(cv)) mn = 0.f;
  mn = std::min(mn, mx);
  min_content = mn + ed.W();
  max_content = mx + ed.W();
  d.min_content = min_content;
  d.max_content = max_content;
  d.intrinsic_valid = true;
  --g_depth;
}

void LayoutEngine::FormatBox(Element* e, float cb_w, float cb_h, float forced_w, float forced_h) {
  LayoutData& d = Data(e);
  const uint32_t gen = GetFontGeneration();
  if (d.valid && !e->layout_dirty_ && !e->layout_child_dirty_ && d.cache_cb_w == cb_w && d.cache_cb_h == cb_h &&
      d.cache_forced_w == forced_w && d.cache_forced_h == forced_h && d.cache_font_generation == gen)
    return;
  if (g_depth > kMaxDepth) {
    if (!e->layout_pinned_) e->box_ = Box();
    return;
  }
  ++g_depth;
  ++g_formatted;
  const auto& cv = e->GetComputedValues();
  cb_w = Finite(cb_w, 0.f);
  Edges ed = ComputeEdges(cv, cb_w);
  if (e->layout_pinned_) {
    // Geometry from code: keep it, lay the content out inside.
    for (int i = 0; i < 4; ++i) {
      ed.m[i] = e->box_.GetEdge(BoxArea::Margin, static_cast<BoxEdge>(i));
      ed.b[i] = e->box_.GetEdge(BoxArea::Border, static_cast<BoxEdge>(i));
      ed.p[i] = e->box_.GetEdge(BoxArea::Padding, static_cast<BoxEdge>(i));
    }
  }
  const bool text = IsText(e);
  Vector2f dims;
  float ratio = 0.f;
  const bool replaced = !text && e->GetIntrinsicDimensions(dims, ratio);

  // Height given in advance (content box), or -1 for auto.
  float spec_h = -1.f;
  if (forced_h >= 0) spec_h = std::max(0.f, forced_h - ed.H());
  else if (float h = ResolveSize(cv.height, cb_h); h >= 0) spec_h = ToContent(h, cv, ed.H());
  if (spec_h >= 0 && !e->layout_pinned_) spec_h = ClampContentHeight(spec_h, cv, cb_h, ed);
  if (e->layout_pinned_) spec_h = e->box_.GetSize().y;

  float content_w;
  if (e->layout_pinned_) {
    content_w = e->box_.GetSize().x;
  } else {
    if (forced_w >= 0) {
      content_w = std::max(0.f, forced_w - ed.W());
    } else if (float w = ResolveSize(cv.width, cb_w); w >= 0) {
      content_w = ToContent(w, cv, ed.W());
    } else if (replaced) {
      content_w = (spec_h >= 0 && ratio > 0) ? spec_h * ratio : dims.x;
    } else if (text) {
      float mn, mx;
      IntrinsicWidths(e, mn, mx);
      content_w = std::min(mx, std::max(0.f, cb_w - ed.MW()));
    } else {
      content_w = std::max(0.f, cb_w - ed.MW() - ed.W());
    }
    if (forced_w < 0) content_w = ClampContentWidth(content_w, cv, cb_w, ed);
  }
  if (replaced && spec_h < 0 && forced_h < 0) {
    float h = ratio > 0 ? content_w / ratio : dims.y;
    spec_h = ClampContentHeight(h, cv, cb_h, ed);
  }

  // Scroll bars take room from the content box (kept in the padding edges).
  const bool scroll_y = cv.overflow_y == Overflow::Auto || cv.overflow_y == Overflow::Scroll;
  const bool scroll_x = cv.overflow_x == Overflow::Auto || cv.overflow_x == Overflow::Scroll;
  float bar_w[2] = {0.f, 0.f};
  if ((scroll_y || scroll_x) && !text) {
    for (int axis = 0; axis < 2; ++axis) {
      bool wanted = axis == 0 ? scroll_y : scroll_x;
      if (!wanted) continue;
      Element* bar = EnsureScrollbar(e, axis);
      bar_w[axis] = ScrollbarWidth(bar, axis == 0);
    }
  }
  d.scrollbar_shown[0] = d.scrollbar_shown[1] = false;
  bool show[2] = {scroll_y && cv.overflow_y == Overflow::Scroll, scroll_x && cv.overflow_x == Overflow::Scroll};

  float content_h = 0.f;
  float first_baseline = -1.f;
  for (int pass = 0; pass < 3; ++pass) {
    float inner_w = std::max(0.f, content_w - (show[0] ? bar_w[0] : 0.f));
    float inner_h = spec_h >= 0 ? std::max(0.f, spec_h - (show[1] ? bar_w[1] : 0.f)) : -1.f;
    Vector2f origin(ed.b[3] + ed.p[3], ed.b[0] + ed.p[0]);
    first_baseline = -1.f;
    if (text) {
      content_h = LayoutInline(e, inner_w, 0.f, origin, true, &first_baseline);
      Vector<TextFragment>& frags = d.fragments;
      (void)frags;
    } else if (IsFlex(cv.display)) {
      content_h = LayoutFlex(e, inner_w, inner_h, origin, &first_baseline);
    } else if (!replaced) {
      content_h = LayoutFlow(e, inner_w, inner_h, origin, &first_baseline);
    }
    if (!scroll_y && !scroll_x) break;
    // Overflow check against the space available.
    float avail_h = spec_h >= 0 ? spec_h - (show[1] ? bar_w[1] : 0.f) : -1.f;
    float extent_x = 0.f;
    for (int i = 0; i < e->GetNumChildren(true); ++i) {
      Element* c = e->GetChild(i);
      if (Data(c).is_scrollbar_part) continue;
      extent_x = std::max(extent_x, c->offset_.x - origin.x + c->box_.GetSize(BoxArea::Border).x);
    }
    bool need_y = scroll_y && !show[0] && avail_h >= 0 && content_h > avail_h + 0.5f;
    bool need_x = scroll_x && !show[1] && extent_x > inner_w + 0.5f;
    if (!need_y && !need_x) break;
    if (need_y) show[0] = true;
    if (need_x) show[1] = true;
  }
  if (text) content_w = std::max(0.f, content_w);
  float final_h = spec_h >= 0 ? spec_h : ClampContentHeight(content_h + (show[1] ? bar_w[1] : 0.f), cv, cb_h, ed);
  if (dynamic_cast<ElementDocument*>(e) && spec_h < 0 && cb_h >= 0)
    final_h = std::max(final_h, cb_h - ed.MH() - ed.H());  // a document covers the context at least

  Box box(Vector2f(std::max(0.f, content_w - (show[0] ? bar_w[0] : 0.f)),
                   std::max(0.f, final_h - (show[1] ? bar_w[1] : 0.f))));
  Edges boxed = ed;
  if (show[0]) boxed.p[1] += bar_w[0];
  if (show[1]) boxed.p[2] += bar_w[1];
  if (!(ed.auto_margin[1] || ed.auto_margin[3]) || true) ApplyEdges(box, boxed);
  if (!e->layout_pinned_) e->box_ = box;
  else e->box_ = box;  // same outer size; padding may now hold a scroll bar
  d.scrollbar_shown[0] = show[0];
  d.scrollbar_shown[1] = show[1];
  d.scrollbar_width[0] = bar_w[0];
  d.scrollbar_width[1] = bar_w[1];
  // Layout reports the first baseline in content coordinates; kept from the border box top.
  d.baseline = first_baseline >= 0 ? first_baseline + ed.b[0] + ed.p[0] : -1.f;

  // Scrollable overflow: the children's border boxes (and text) in padding-box coordinates,
  // plus the padding at the far edges.
  Vector2f pad_pos = box.GetPosition(BoxArea::Padding);
  Vector2f extent = box.GetSize(BoxArea::Padding);
  float right = 0.f, bottom = 0.f;
  for (int i = 0; i < e->GetNumChildren(true); ++i) {
    Element* c = e->GetChild(i);
    if (Data(c).is_scrollbar_part) continue;
    Vector2f o = c->offset_ - pad_pos;
    Vector2f s = c->box_.GetSize(BoxArea::Border);
    if (c->GetComputedValues().display == Display::None) continue;
    right = std::max(right, o.x + s.x + c->box_.GetEdge(BoxArea::Margin, BoxEdge::Right));
    bottom = std::max(bottom, o.y + s.y + c->box_.GetEdge(BoxArea::Margin, BoxEdge::Bottom));
  }
  right += ed.p[1];
  bottom += ed.p[2];
  if (!e->scrollable_overflow_pinned_)
    e->scrollable_overflow_ = Vector2f(std::max(extent.x - (show[0] ? bar_w[0] : 0.f), right),
                                     std::max(extent.y - (show[1] ? bar_w[1] : 0.f), bottom));

  if (IsContainingBlock(e, cv)) LayoutAbsolutes(e);
  // Keep the scroll offsets within the new range.
  float max_x = std::max(0.f, e->scrollable_overflow_.x - e->GetClientWidth() + (show[0] ? bar_w[0] : 0.f));
  float max_y = std::max(0.f, e->scrollable_overflow_.y - e->GetClientHeight() + (show[1] ? bar_w[1] : 0.f));
  e->scroll_.x = std::clamp(e->scroll_.x, 0.f, max_x);
  e->scroll_.y = std::clamp(e->scroll_.y, 0.f, max_y);
  if (d.scrollbar[0] || d.scrollbar[1]) PlaceScrollbars(e);

  d.valid = true;
  d.cache_cb_w = cb_w;
  d.cache_cb_h = cb_h;
  d.cache_forced_w = forced_w;
  d.cache_forced_h = forced_h;
  d.cache_font_generation = gen;
  e->layout_dirty_ = false;
  e->layout_child_dirty_ = false;
  --g_depth;
  e->OnLayout();
}

void LayoutEngine::LayoutDocument(ElementDocument* document, Vector2f viewport) {
  Element* e = document;
  if (!e->layout_dirty_ && !e->layout_child_dirty_ && Data(e).valid && Data(e).cache_cb_w == viewport.x &&
      Data(e).cache_cb_h == viewport.y && Data(e).cache_font_generation == GetFontGeneration())
    return;
  g_depth = 0;
  const auto& cv = e->GetComputedValues();
  FormatBox(e, viewport.x, viewport.y);
  if (!e->layout_pinned_) {
    Vector2f off(e->box_.GetEdge(BoxArea::Margin, BoxEdge::Left), e->box_.GetEdge(BoxArea::Margin, BoxEdge::Top));
    // Auto margins on both sides centre a document that is narrower than the context.
    if (cv.margin_left.IsAuto() && cv.margin_right.IsAuto())
      off.x = std::max(0.f, (viewport.x - e->box_.GetSize(BoxArea::Border).x) * 0.5f);
    // Documents are placed like absolutely positioned boxes in the context.
    auto inset = [](const LengthPercentageAuto& v, float ref) { return v.IsAuto() ? 0.f : Finite(v.Resolve(ref)); };
    if (cv.position != Position::Static) {
      if (!cv.left.IsAuto()) off.x += inset(cv.left, viewport.x);
      else if (!cv.right.IsAuto())
        off.x = viewport.x - inset(cv.right, viewport.x) - e->box_.GetSize(BoxArea::Border).x -
                e->box_.GetEdge(BoxArea::Margin, BoxEdge::Right);
      if (!cv.top.IsAuto()) off.y += inset(cv.top, viewport.y);
      else if (!cv.bottom.IsAuto())
        off.y = viewport.y - inset(cv.bottom, viewport.y) - e->box_.GetSize(BoxArea::Border).y -
                e->box_.GetEdge(BoxArea::Margin, BoxEdge::Bottom);
    }
    e->offset_ = off;
  }
}

}  // namespace Rml::detail

namespace Rml {
LayoutStatistics GetLayoutStatistics() { return {detail::LayoutEngine::FormattedCount()}; }
void ResetLayoutStatistics() { detail::LayoutEngine::FormattedCount() = 0; }
}  // namespace Rml
