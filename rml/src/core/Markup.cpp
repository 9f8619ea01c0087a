// Inner markup: a forgiving parser and a serialiser. Malformed input never throws: stray '<'
// and unknown entities stay as text, unclosed tags close at the end, stray closing tags are
// skipped. Neither direction recurses, so nesting depth is bounded only by memory.

#include <cstring>

#include "CoreState.h"

namespace Rml::detail {

namespace {

// Plain ASCII ranges, so the result does not depend on the locale and bytes of multi-byte UTF-8
// characters are refused.
bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.';
}
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Expects a lower-case name. The parser uses it to leave such elements unopened, the serialiser to
// write them without a closing tag.
bool IsVoidTag(const String& tag) {
    return tag == "br" || tag == "img" || tag == "input" || tag == "hr" || tag == "link" || tag == "meta";
}

// The caller must have ruled out surrogates and values above 0x10FFFF; nothing is checked here.
void AppendUtf8(String& out, uint32_t cp) {
    if (cp < 0x80)
        out += static_cast<char>(cp);
    else if (cp < 0x800) {
        // U+00E9 gives 0xC3 0xA9: the top bits 3 go into the lead byte, the low six bits 0x29 into
        // the continuation byte.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives 0xE2 0x82 0xAC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// At text[i] == '&': appends the decoded entity and returns the index after it, or appends '&'
// and returns i + 1 when the entity is not one we know.
size_t DecodeEntity(const String& text, size_t i, String& out) {
    // The distance limit allows names of up to 11 characters, so an '&' in running text does not
    // pair with a semicolon far behind it.
    size_t semi = text.find(';', i + 1);
    if (semi == String::npos || semi - i > 12) {
        out += '&';
        return i + 1;
    }
    String name = text.substr(i + 1, semi - i - 1);
    static const struct {
        const char* name;
        const char* value;
    } kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
    };
    for (auto& n : kNamed) {
        if (name == n.name) {
            out += n.value;
            return semi + 1;
        }
    }
    // Both "&#65;" and "&#x41;" give 'A'. The size check makes reading name[1] valid.
    if (name.size() >= 2 && name[0] == '#') {
        uint32_t cp = 0;
        bool hex = name[1] == 'x' || name[1] == 'X';
        size_t start = hex ? 2 : 1;
        // "&#;" and "&#x;" have no digits and are refused here; otherwise they would pass the loop
        // with a value of 0.
        bool ok = start < name.size();
        for (size_t k = start; ok && k < name.size(); ++k) {
            char c = name[k];
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = static_cast<uint32_t>(c - 'A' + 10);
            else {
                ok = false;
                break;
            }
            cp = cp * (hex ? 16 : 10) + d;
            // Tested after each digit: cp is at most 0x10FFFF before the next multiplication, so
            // the 32-bit value cannot wrap round to a valid one.
            if (cp > 0x10FFFF) ok = false;
        }
        // Zero and surrogates have no usable encoding here, so such a reference stays in the text
        // as it was written.
        if (ok && cp != 0 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            AppendUtf8(out, cp);
            return semi + 1;
        }
    }
    out += '&';
    return i + 1;
}

// Used for attribute values. DecodeEntity returns an index beyond i in both outcomes, so the loop
// ends.
String DecodeText(const String& s) {
    if (s.find('&') == String::npos) return s;
    String out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '&')
            i = DecodeEntity(s, i, out);
        else
            out += s[i++];
    }
    return out;
}

// Filled in as ParseOpenTag goes along; after a failure it may be half filled and must not be
// used.
struct Tag {
    String name;
    XMLAttributes attributes;
    bool self_closing = false;
};

// At text[i] == '<' followed by a name start: parses the tag. Returns the index after '>', or
// 0 when the tag is malformed (then the '<' is text).
size_t ParseOpenTag(const String& text, size_t i, Tag& tag) {
    size_t p = i + 1;
    size_t start = p;
    while (p < text.size() && IsNameChar(text[p]))
        ++p;
    tag.name = text.substr(start, p - start);
    // Tag names are folded to lower case for matching against closing tags and IsVoidTag;
    // attribute names keep their case.
    for (char& c : tag.name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Each round either returns or consumes at least one character of an attribute name.
    while (true) {
        while (p < text.size() && IsSpace(text[p]))
            ++p;
        if (p >= text.size()) return 0;
        if (text[p] == '>') return p + 1;
        if (text[p] == '/') {
            if (p + 1 < text.size() && text[p + 1] == '>') {
                tag.self_closing = true;
                return p + 2;
            }
            // A slash counts only directly before '>', so "<a / b>" is malformed.
            return 0;
        }
        size_t name_start = p;
        while (p < text.size() && !IsSpace(text[p]) && text[p] != '=' && text[p] != '>' && text[p] != '/' &&
               text[p] != '"' && text[p] != '\'' && text[p] != '<')
            ++p;
        // A stray quote or '<' yields an empty name. Without this return the loop would stay on
        // that character for ever.
        if (p == name_start) return 0;
        String name = text.substr(name_start, p - name_start);
        while (p < text.size() && IsSpace(text[p]))
            ++p;
        // An attribute without '=' keeps this empty string as its value.
        String value;
        if (p < text.size() && text[p] == '=') {
            ++p;
            while (p < text.size() && IsSpace(text[p]))
                ++p;
            if (p >= text.size()) return 0;
            if (text[p] == '"' || text[p] == '\'') {
                char q = text[p];
                // The search looks only for the matching quote, so a quoted value may contain '>',
                // line breaks and the other kind of quote.
                size_t end = text.find(q, p + 1);
                if (end == String::npos) return 0;
                value = DecodeText(text.substr(p + 1, end - p - 1));
                p = end + 1;
            } else {
                size_t vs = p;
                // A slash ends an unquoted value only before '>': src=a/b keeps its slash, while
                // src=a/> closes the tag.
                while (p < text.size() && !IsSpace(text[p]) && text[p] != '>' &&
                       !(text[p] == '/' && p + 1 < text.size() && text[p + 1] == '>'))
                    ++p;
                value = DecodeText(text.substr(vs, p - vs));
            }
        }
        // When a name is repeated the last value wins.
        tag.attributes[name] = Variant(value);
    }
}

} // namespace

// Appends to the children root already has. open and open_tags are parallel stacks and must change
// together; entry 0 is root with an empty name, which no closing tag can match.
void ParseInnerRML(Element* root, const String& rml) {
    Vector<Element*> open{root};
    Vector<String> open_tags{String()};
    String text;
    // Characters and decoded entities gather in one string, so "a&amp;b" becomes a single text
    // node. It must be flushed before the stack or the tree changes, or the text would land under
    // the wrong parent or after the wrong sibling.
    auto flush_text = [&]() {
        if (text.empty()) return;
        ElementPtr node = Factory::InstanceElement(open.back(), "#text", "#text", XMLAttributes());
        if (auto* t = dynamic_cast<ElementText*>(node.get())) t->SetText(text);
        open.back()->AppendChild(std::move(node));
        text.clear();
    };

    size_t i = 0;
    const size_t n = rml.size();
    while (i < n) {
        char c = rml[i];
        if (c == '&') {
            i = DecodeEntity(rml, i, text);
            continue;
        }
        if (c != '<') {
            text += c;
            ++i;
            continue;
        }
        // Comments.
        if (rml.compare(i, 4, "<!--") == 0) {
            // An unterminated comment swallows the rest of the input. Comments do not flush, so
            // the text on both sides ends up in one node.
            size_t end = rml.find("-->", i + 4);
            i = end == String::npos ? n : end + 3;
            continue;
        }
        // Closing tags.
        if (i + 1 < n && rml[i + 1] == '/') {
            size_t p = i + 2;
            size_t start = p;
            while (p < n && IsNameChar(rml[p]))
                ++p;
            String name = rml.substr(start, p - start);
            for (char& ch : name)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            while (p < n && IsSpace(rml[p]))
                ++p;
            // Only the '<' is taken as text; scanning resumes at the slash, so the remaining
            // characters follow as ordinary text.
            if (name.empty() || p >= n || rml[p] != '>') {
                text += '<';
                ++i;
                continue;
            }
            flush_text();
            // Searches from the innermost element outwards and stops before root. Closing an outer
            // element closes those inside it too: in "<a><b>x</a>" the last tag ends both. Without
            // a match the stack stays as it is.
            for (size_t k = open.size(); k-- > 1;) {
                if (open_tags[k] == name) {
                    open.resize(k);
                    open_tags.resize(k);
                    break;
                }
            }
            i = p + 1;
            continue;
        }
        if (i + 1 < n && IsNameStart(rml[i + 1])) {
            Tag tag;
            size_t next = ParseOpenTag(rml, i, tag);
            // A parsed tag ends beyond i, so 0 is free to mean failure.
            if (next == 0) {
                text += '<';
                ++i;
                continue;
            }
            flush_text();
            ElementPtr element = Factory::InstanceElement(open.back(), tag.name, tag.name, tag.attributes);
            Element* raw = open.back()->AppendChild(std::move(element));
            // Elements that are not pushed take no children: the markup after them becomes their
            // sibling.
            if (!tag.self_closing && !IsVoidTag(tag.name) && raw) {
                open.push_back(raw);
                open_tags.push_back(tag.name);
            }
            i = next;
            continue;
        }
        text += '<';
        ++i;
    }
    flush_text();
}

// Serves both text and attribute values. Apostrophes can stay because SerialiseInnerRML puts
// values in double quotes, and DecodeEntity reverses the four replacements.
String EscapeRML(const String& text) {
    String out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

String SerialiseInnerRML(const Element* root) {
    String out;
    // An element whose start tag is written, with the index of its next child to write.
    struct Frame {
        const Element* element;
        int next;
    };
    Vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        // This reference dangles once the stack grows or shrinks, so next has to be advanced
        // before the push below.
        Frame& f = stack.back();
        if (f.next >= f.element->GetNumChildren()) {
            // The bottom frame is root, whose own tags are not part of its inner markup.
            if (stack.size() > 1) out += "</" + f.element->GetTagName() + ">";
            stack.pop_back();
            continue;
        }
        const Element* child = f.element->GetChild(f.next++);
        if (auto* t = dynamic_cast<const ElementText*>(child)) {
            out += EscapeRML(t->GetText());
            continue;
        }
        out += "<" + child->GetTagName();
        // Attributes in name order so that the text is stable.
        std::map<String, String> sorted;
        for (auto& [k, v] : child->GetAttributes())
            sorted[k] = v.Get<String>();
        for (auto& [k, v] : sorted)
            out += " " + k + "=\"" + EscapeRML(v) + "\"";
        // A void element that does have children is written with a closing tag like others, so
        // that the children are not lost.
        if (child->GetNumChildren() == 0 && IsVoidTag(child->GetTagName())) {
            out += " />";
            continue;
        }
        out += ">";
        stack.push_back({child, 0});
    }
    return out;
}

} // namespace Rml::detail
