/*
 * Turns property text into typed values and typed values into computed style, driven by two
 * constant tables. ParseProperty lower-cases the name, looks it up among the plain properties
 * first and the shorthands second, and has ParseOne convert each piece of the value. Keywords
 * travel as their index in the table's comma-separated list, and ApplyComputedValue later casts
 * that index to the matching style enum. The order of words in a list, the enum values and the
 * range limits in ApplyComputedValue therefore have to change together.
 */
#include "PropertyTable.h"

#include <algorithm>
#include <cstring>

namespace Rml::detail {

namespace {

// Selects the branch in ParseOne: Keyword accepts only listed words, Nav accepts a listed word or
// a '#id' string, String accepts any text.
enum class Kind { Keyword, Nav, String };

// One plain property. The keywords pointer is null for Kind::String, so it may reach KeywordIndex
// only for the other two kinds.
struct Spec {
  const char* name;
  PropertyId id;
  Kind kind;
  const char* keywords;  // comma-separated, index = keyword value
};

// Names and keywords are written in lower case because lookups compare them exactly against
// lowered input. New keywords belong at the end of a list unless the enums are renumbered too: in
// "none,block,inline", inline is 2.
const Spec kSpecs[] = {
    {"display", PropertyId::Display, Kind::Keyword,
     "none,block,inline,inline-block,flow-root,flex,inline-flex,table,inline-table,table-row,table-row-group,"
     "table-column,table-column-group,table-cell"},
    {"visibility", PropertyId::Visibility, Kind::Keyword, "visible,hidden"},
    {"overflow-x", PropertyId::OverflowX, Kind::Keyword, "visible,hidden,auto,scroll"},
    {"overflow-y", PropertyId::OverflowY, Kind::Keyword, "visible,hidden,auto,scroll"},
    {"focus", PropertyId::Focus, Kind::Keyword, "none,auto"},
    {"tab-index", PropertyId::TabIndex, Kind::Keyword, "none,auto"},
    {"drag", PropertyId::Drag, Kind::Keyword, "none,drag,drag-drop,block,clone"},
    {"pointer-events", PropertyId::PointerEvents, Kind::Keyword, "none,auto"},
    {"cursor", PropertyId::Cursor, Kind::String, nullptr},
    {"nav-up", PropertyId::NavUp, Kind::Nav, "none,auto,horizontal,vertical"},
    {"nav-right", PropertyId::NavRight, Kind::Nav, "none,auto,horizontal,vertical"},
    {"nav-down", PropertyId::NavDown, Kind::Nav, "none,auto,horizontal,vertical"},
    {"nav-left", PropertyId::NavLeft, Kind::Nav, "none,auto,horizontal,vertical"},
};

// A name that expands to several plain properties. Only the first count entries of ids are
// meaningful, and each of them needs its own row in kSpecs, because ParseProperty dereferences the
// lookup without a check.
struct Shorthand {
  const char* name;
  PropertyId ids[4];
  int count;
};
const Shorthand kShorthands[] = {
    {"overflow", {PropertyId::OverflowX, PropertyId::OverflowY}, 2},
    {"nav", {PropertyId::NavUp, PropertyId::NavRight, PropertyId::NavDown, PropertyId::NavLeft}, 4},
};

const Spec* FindSpec(const String& name) {
  for (const Spec& s : kSpecs)
    if (name == s.name) return &s;
  return nullptr;
}
const Spec* FindSpec(PropertyId id) {
  for (const Spec& s : kSpecs)
    if (id == s.id) return &s;
  return nullptr;
}

// Walks the comma-separated list without copying it and returns the position of the whole word
// that equals value, or -1. For "visible,hidden" and "hidden", the first word has length 7 and
// differs, index becomes 1, and the second word matches. Comparing lengths first keeps "in" from
// matching "inline".
int KeywordIndex(const char* keywords, const String& value) {
  int index = 0;
  const char* p = keywords;
  while (*p) {
    const char* end = std::strchr(p, ',');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (value.size() == len && value.compare(0, len, p, len) == 0) return index;
    ++index;
    if (!end) break;
    p = end + 1;
  }
  return -1;
}

String Lower(String s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Strips one pair of matching quotes. The length test keeps a lone quote character from being
// taken as both the opening and the closing one.
String Unquote(const String& s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) return s.substr(1, s.size() - 2);
  return s;
}

// Converts one value by the rules of its spec and leaves out untouched when it returns false. Case
// is ignored for keywords only; strings keep theirs, so ids and cursor names stay exact.
bool ParseOne(const Spec& spec, const String& raw, Property& out) {
  switch (spec.kind) {
    case Kind::Keyword: {
      int k = KeywordIndex(spec.keywords, Lower(raw));
      if (k < 0) return false;
      out = Property(k, Unit::KEYWORD);
      return true;
    }
    case Kind::Nav: {
      int k = KeywordIndex(spec.keywords, Lower(raw));
      if (k >= 0) {
        out = Property(k, Unit::KEYWORD);
        return true;
      }
      String v = Unquote(raw);
      // A target needs '#' and at least one more character. The '#' stays in the stored string and
      // is removed in ApplyComputedValue.
      if (v.size() < 2 || v[0] != '#') return false;
      out = Property(v, Unit::STRING);
      return true;
    }
    case Kind::String:
      out = Property(Unquote(raw), Unit::STRING);
      return true;
  }
  return false;
}

}  // namespace

bool ParseProperty(const String& name_in, const String& value, Vector<std::pair<PropertyId, Property>>& out) {
  String name = Lower(name_in);
  if (const Spec* spec = FindSpec(name)) {
    Property p;
    if (!ParseOne(*spec, value, p)) return false;
    out.emplace_back(spec->id, std::move(p));
    return true;
  }
  for (const Shorthand& sh : kShorthands) {
    if (name != sh.name) continue;
    // Whitespace-separated values; fewer values than sides repeat as in CSS.
    StringList parts;
    size_t i = 0;
    while (i < value.size()) {
      while (i < value.size() && value[i] == ' ') ++i;
      size_t start = i;
      while (i < value.size() && value[i] != ' ') ++i;
      if (i > start) parts.push_back(value.substr(start, i - start));
    }
    if (parts.empty() || static_cast<int>(parts.size()) > sh.count) return false;
    // Spreads the given values over the sides. For nav, "a b" gives up and down a, right and left
    // b; with "a b c" the fourth side, left, reuses index 1, which is b. For overflow, "hidden
    // auto" sets x to hidden and y to auto.
    for (int k = 0; k < sh.count; ++k) {
      size_t idx = parts.size() == 1 ? 0 : parts.size() == 2 ? static_cast<size_t>(k % 2)
                 : parts.size() == 3 ? static_cast<size_t>(k == 3 ? 1 : k) : static_cast<size_t>(k);
      Property p;
      if (!ParseOne(*FindSpec(sh.ids[k]), parts[idx], p)) return false;
      out.emplace_back(sh.ids[k], std::move(p));
    }
    return true;
  }
  return false;
}

// Uses the same lookup order as ParseProperty, so a name resolves to the same ids in both. An
// unknown name appends nothing.
void PropertyIdsForName(const String& name_in, Vector<PropertyId>& out) {
  String name = Lower(name_in);
  if (const Spec* spec = FindSpec(name)) {
    out.push_back(spec->id);
    return;
  }
  for (const Shorthand& sh : kShorthands)
    if (name == sh.name) out.insert(out.end(), sh.ids, sh.ids + sh.count);
}

const char* PropertyName(PropertyId id) {
  const Spec* s = FindSpec(id);
  return s ? s->name : nullptr;
}

// Writes only the field that belongs to id. A null property, a wrong unit or an index out of range
// falls back to a default instead of failing, so the casts below only see values from the tables'
// ranges.
void ApplyComputedValue(Style::ComputedValues& cv, PropertyId id, const Property* p, bool is_document) {
  // The second argument is the highest valid index, not the number of keywords: overflow has four
  // words and passes 3.
  auto keyword = [&](int fallback, int max) {
    if (!p || p->unit != Unit::KEYWORD) return fallback;
    int k = p->value.Get<int>(fallback);
    return k < 0 || k > max ? fallback : k;
  };
  auto nav = [&](Style::Nav& n) {
    // Resetting first drops an id left from an earlier value when the new one is a keyword or
    // null.
    n = Style::Nav{};
    if (!p) return;
    if (p->unit == Unit::KEYWORD) {
      n.type = static_cast<Style::Nav::Type>(keyword(0, 3));
    } else if (p->unit == Unit::STRING) {
      String v = p->value.Get<String>();
      if (v == "auto") n.type = Style::Nav::Type::Auto;
      else if (v.size() > 1 && v[0] == '#') {
        n.type = Style::Nav::Type::Id;
        n.id = v.substr(1);
      }
    }
  };
  switch (id) {
    case PropertyId::Display:
      // Without a usable value a document becomes block (1) and any other element inline (2). The
      // limit 13 is table-cell, the last word in the display list.
      cv.display = static_cast<Style::Display>(keyword(is_document ? 1 : 2, 13));
      break;
    case PropertyId::Visibility: cv.visibility = static_cast<Style::Visibility>(keyword(0, 1)); break;
    case PropertyId::OverflowX: cv.overflow_x = static_cast<Style::Overflow>(keyword(0, 3)); break;
    case PropertyId::OverflowY: cv.overflow_y = static_cast<Style::Overflow>(keyword(0, 3)); break;
    case PropertyId::Focus: cv.focus = static_cast<Style::Focus>(keyword(1, 1)); break;
    case PropertyId::TabIndex: cv.tab_index = static_cast<Style::TabIndex>(keyword(0, 1)); break;
    case PropertyId::Drag: cv.drag = static_cast<Style::Drag>(keyword(0, 4)); break;
    case PropertyId::PointerEvents: cv.pointer_events = static_cast<Style::PointerEvents>(keyword(1, 1)); break;
    case PropertyId::Cursor: cv.cursor = p ? p->value.Get<String>() : String(); break;
    case PropertyId::NavUp: nav(cv.nav_up); break;
    case PropertyId::NavRight: nav(cv.nav_right); break;
    case PropertyId::NavDown: nav(cv.nav_down); break;
    case PropertyId::NavLeft: nav(cv.nav_left); break;
    default: break;
  }
}

}  // namespace Rml::detail
