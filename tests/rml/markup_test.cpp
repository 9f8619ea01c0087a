// Inner markup: entities, line breaks, nesting, custom elements and malformed input.

#include <random>

#include "support.h"

using namespace rmltest;

namespace {

// A compact picture of a subtree: text as 'text', elements as tag[attr=value,...](children).
std::string Describe(const Rml::Element* e) {
    // Siblings are joined by one space outside the quotes, so a space inside quotes is real text:
    // 'a ' b('x') is a text node ending in a space, then an element. An element with no children
    // yields an empty string.
    std::string out;
    for (int i = 0; i < e->GetNumChildren(); ++i) {
        const Rml::Element* c = e->GetChild(i);
        if (i) out += " ";
        // Text nodes are told apart by their type, not their tag name, and the continue skips the
        // tag, attribute and child output below.
        if (auto* t = dynamic_cast<const Rml::ElementText*>(c)) {
            out += "'" + t->GetText() + "'";
            continue;
        }
        out += c->GetTagName();
        if (c->GetNumAttributes()) {
            // The sorted map makes the output independent of the attribute container's order:
            // id='x' class="a b" comes out with class first.
            std::map<std::string, std::string> sorted;
            for (auto& [k, v] : c->GetAttributes())
                sorted[k] = v.Get<std::string>();
            out += "[";
            bool first = true;
            for (auto& [k, v] : sorted) {
                out += (first ? "" : ",") + k + "=" + v;
                first = false;
            }
            out += "]";
        }
        if (c->GetNumChildren()) out += "(" + Describe(c) + ")";
    }
    return out;
}

// Adds nothing to LibraryTest; the derived name only gives these tests a suite of their own.
class MarkupTest : public LibraryTest {};

TEST_F(MarkupTest, ParsesTheMarkupThePartsWrite) {
    struct Case {
        const char* rml;
        const char* tree;
    };
    // Text keeps its outer spaces, as in ' and ', and an attribute without a value is stored as an
    // empty string, printed as primary= with nothing after it. The code point 1F600 becomes four
    // UTF-8 bytes.
    const Case cases[] = {
        {"plain text", "'plain text'"},
        {"a &amp; b &lt;c&gt; &quot;q&quot; &apos;", "'a & b <c> \"q\" ''"},
        {"line<br/>next<br />last", "'line' br 'next' br 'last'"},
        {"<b>bold</b> and <i>it<b>both</b></i>", "b('bold') ' and ' i('it' b('both'))"},
        {"Use <tavrin-color primary>this</tavrin-color> colour",
         "'Use ' tavrin-color[primary=]('this') ' colour'"},
        {"<div id='x' class=\"a b\" data=1 flag>t</div>", "div[class=a b,data=1,flag=,id=x]('t')"},
        {"&#65;&#x42;&#x1F600;", "'AB\xF0\x9F\x98\x80'"},
        {"<!-- note -->kept", "'kept'"},
        {"<SPAN>upper</SPAN>", "span('upper')"},
        {"<img src=\"icons/a.svg\">after", "img[src=icons/a.svg] 'after'"},
        {"<p title=\"a &amp; b\">x</p>", "p[title=a & b]('x')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rml);
        // A fresh host for each case keeps the children of one case out of the next tree.
        Rml::Element* e = Add(document, "host");
        e->SetInnerRML(c.rml);
        EXPECT_EQ(Describe(e), c.tree);
        document->RemoveChild(e);
    }
}

TEST_F(MarkupTest, MalformedMarkupIsTextOrSkipped) {
    struct Case {
        const char* rml;
        const char* tree;
    };
    // A '<' that starts no complete tag stays as text, while an unclosed comment swallows the
    // rest. A stray end tag yields no element but still splits the text around it into two nodes.
    // Zero, surrogate and too large character references (99999999 is above 0x10FFFF) are kept
    // literally.
    const Case cases[] = {
        {"a < b", "'a < b'"},
        {"x <", "'x <'"},
        {"&unknown; & &amp", "'&unknown; & &amp'"},
        {"&#0; &#xD800; &#99999999;", "'&#0; &#xD800; &#99999999;'"},
        {"<b>never closed", "b('never closed')"},
        {"stray</i>end", "'stray' 'end'"},
        {"<b><i>x</b>y", "b(i('x')) 'y'"}, // closing an outer tag closes the inner ones
        {"<b", "'<b'"},
        {"<div a=\"unterminated>t", "'<div a=\"unterminated>t'"},
        {"<!-- open comment", ""},
        {"</>", "'</>'"},
        {"<1a>", "'<1a>'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rml);
        Rml::Element* e = Add(document, "host");
        e->SetInnerRML(c.rml);
        EXPECT_EQ(Describe(e), c.tree);
        document->RemoveChild(e);
    }
}

TEST_F(MarkupTest, SerialisesBackToEquivalentMarkup) {
    Rml::Element* e = Add(document, "host");
    // The comparison below is exact, so this string must already have the writer's form: double
    // quotes, a space in <br />, and escaped & and <.
    const char* rml = "<div class=\"c\" id=\"d\">a &amp; b<br /><span>&lt;x&gt;</span></div>tail";
    e->SetInnerRML(rml);
    EXPECT_EQ(e->GetInnerRML(), rml);
    Rml::Element* copy = Add(document, "copy");
    copy->SetInnerRML(e->GetInnerRML());
    EXPECT_EQ(Describe(copy), Describe(e));
}

TEST_F(MarkupTest, ReplacingInnerMarkupDropsOldChildren) {
    Rml::Element* e = Add(document, "host", 0, 0, 100, 100);
    e->SetInnerRML("<button id=\"b\">x</button>");
    Rml::Element* b = e->GetElementById("b");
    ASSERT_NE(b, nullptr);
    b->Focus();
    // Drops the button while it has focus, so b must not be used from here on.
    e->SetInnerRML("new");
    EXPECT_EQ(Describe(e), "'new'");
    // Focus passes to the host whose content was replaced and does not stay on the removed button.
    EXPECT_EQ(context->GetFocusElement(), e);
}

TEST_F(MarkupTest, DeepAndNoisyMarkupTerminates) {
    std::string deep;
    for (int i = 0; i < 10000; ++i)
        deep += "<div>";
    deep += "core";
    Rml::Element* e = Add(document, "host");
    e->SetInnerRML(deep);
    Rml::Element* d = e;
    int depth = 0;
    // Walks down in a loop, without recursion. The child count is tested first so that GetChild(0)
    // is asked only of an element with children; the walk ends at the text "core".
    while (d->GetNumChildren() && d->GetChild(0)->GetTagName() == "div") {
        d = d->GetChild(0);
        ++depth;
    }
    EXPECT_EQ(depth, 10000);
    std::string text = e->GetInnerRML();
    // Each level writes <div> (5) and </div> (6), and "core" adds 4: 110004 characters, so the
    // missing end tags are supplied.
    EXPECT_EQ(text.size(), 10000 * (5 + 6) + 4u);

    // Random bytes drawn from markup's own alphabet: whatever comes out, parsing ends cleanly.
    std::mt19937 rng(1234);
    const char alphabet[] = "<>/&;#x=\"' abdiv!-\n";
    for (int round = 0; round < 200; ++round) {
        std::string noise;
        // Lengths run from 0 to 199, so empty input can occur. Plain modulo on the fixed-seed
        // generator gives the same noise on every run.
        int len = static_cast<int>(rng() % 200);
        // The - 1 leaves the string's terminating null out of the choice.
        for (int i = 0; i < len; ++i)
            noise += alphabet[rng() % (sizeof alphabet - 1)];
        Rml::Element* host = Add(document, "noise");
        host->SetInnerRML(noise);
        // Feeds the writer's own output back through the parser; no tree is compared, only
        // completion counts.
        host->SetInnerRML(host->GetInnerRML());
        document->RemoveChild(host);
    }
}

// A custom element in the manner of the UI's colour tag.
class ColourTag : public Rml::Element {
public:
    explicit ColourTag(const Rml::String& tag) : Rml::Element(tag) {
        // Keyword 2 is the value that the test below reads back as Display::Inline.
        SetProperty(Rml::PropertyId::Display, Rml::Property(2, Rml::Unit::KEYWORD));
    }
    // Shared by all instances, so a test must clear it before counting on its contents.
    static inline std::vector<std::string> seen;

protected:
    // A changed name that the element no longer has was removed and gets a "-" suffix. Names are
    // sorted within one call only, so the order of calls stays visible in seen.
    void OnAttributeChange(const Rml::ElementAttributes& changed) override {
        Rml::Element::OnAttributeChange(changed);
        std::vector<std::string> names;
        for (auto& [k, v] : changed)
            names.push_back(k + (HasAttribute(k) ? "" : "-"));
        std::sort(names.begin(), names.end());
        for (auto& n : names)
            seen.push_back(n);
    }
};

TEST_F(MarkupTest, CustomInstancerSeesParsedAndLaterAttributes) {
    // Static because the factory is given its address and the registration is not undone when the
    // test ends.
    static Rml::ElementInstancerGeneric<ColourTag> instancer;
    Rml::Factory::RegisterElementInstancer("tavrin-color", &instancer);
    ColourTag::seen.clear();
    Rml::Element* host = Add(document, "host");
    host->SetInnerRML(
        "a <tavrin-color warning id=\"w\">word</tavrin-color> b <unknown-tag odd=\"1\">u</unknown-tag>");
    auto* tag = dynamic_cast<ColourTag*>(host->GetElementById("w"));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->GetComputedValues().display, Rml::Style::Display::Inline);
    // The markup has warning before id; the sorted result shows that both arrived in one call.
    EXPECT_EQ(ColourTag::seen, (std::vector<std::string>{"id", "warning"}));
    tag->SetAttribute("primary", "");
    tag->RemoveAttribute("warning");
    EXPECT_EQ(ColourTag::seen, (std::vector<std::string>{"id", "warning", "primary", "warning-"}));
    // Unknown tags are plain elements that keep their attributes.
    Rml::Element* unknown = host->GetChild(3);
    // Text nodes count as children: 'a ', the colour tag, ' b ', then this element at index 3.
    EXPECT_EQ(unknown->GetTagName(), "unknown-tag");
    EXPECT_EQ(unknown->GetAttribute<std::string>("odd", ""), "1");
    // Compares the exact dynamic type, so a subclass would fail here.
    EXPECT_EQ(typeid(*unknown), typeid(Rml::Element));
    // A created element goes through the same instancer.
    EXPECT_NE(dynamic_cast<ColourTag*>(document->CreateElement("tavrin-color").get()), nullptr);
}

TEST_F(MarkupTest, InlineStyleAndEventAttributes) {
    struct Instancer : Rml::EventListenerInstancer {
        struct L : Rml::EventListener {
            std::string value;
            std::vector<std::string>* log;
            void ProcessEvent(Rml::Event& e) override { log->push_back(value + "@" + e.GetType()); }
        };
        // Owns the listeners; the elements get raw pointers. Holding them by unique_ptr keeps
        // their addresses valid when the vector grows.
        std::vector<std::unique_ptr<L>> made;
        std::vector<std::string> log;
        Rml::EventListener* InstanceEventListener(const Rml::String& value, Rml::Element*) override {
            // Covers an instancer that declines: onkeydown="none" must be accepted without a
            // listener.
            if (value == "none") return nullptr;
            made.push_back(std::make_unique<L>());
            made.back()->value = value;
            made.back()->log = &log;
            return made.back().get();
        }
    } instancer;
    Rml::Factory::RegisterEventListenerInstancer(&instancer);
    Rml::Element* host = Add(document, "host");
    host->SetInnerRML(
        "<div id=\"a\" style=\"nav-down: #b; tab-index: auto; bogus: 1\" onclick=\"go\" onfrob=\"odd\" "
        "onkeydown=\"none\">x</div>");
    Rml::Element* a = host->GetElementById("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetComputedValues().nav_down.type, Rml::Style::Nav::Type::Id);
    EXPECT_EQ(a->GetComputedValues().nav_down.id, "b");
    EXPECT_EQ(a->GetComputedValues().tab_index, Rml::Style::TabIndex::Auto);
    EXPECT_EQ(system.logs.size(), 1u); // the unknown declaration
    a->Click();
    a->DispatchEvent("frob", {});
    a->SetAttribute("onclick", "again"); // replaces the earlier inline listener
    a->Click();
    // A second "go@click" would appear here if the old listener were still attached. "odd@frob"
    // shows that event names need not be known ones.
    EXPECT_EQ(instancer.log, (std::vector<std::string>{"go@click", "odd@frob", "again@click"}));
    // The instancer is a local, so the factory must let go of it, and the host must leave the
    // document, before it goes out of scope.
    Rml::Factory::RegisterEventListenerInstancer(nullptr);
    document->RemoveChild(host);
}

} // namespace
