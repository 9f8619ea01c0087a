// Layout and text elements: tags, type names, fixed properties and the page frame.
#include "tavrinui/widgets.hpp"
#include "widget_test_support.hpp"

namespace {

using namespace tavrinui;
using P = Rml::PropertyId;
using widget_tests::WidgetTest;

class Layout : public WidgetTest {};

TEST_F(Layout, TypeNamesTagsAndIds) {
    // The elements are held as Element pointers so that widgets of different classes fit in one
    // table.
    struct Case {
        Element* element;
        const char* type;
        const char* tag;
    };
    // The order matters: the checks after the loop pick the Container, the Span and the Image by
    // their indices 0, 2 and 3.
    const Case cases[] = {
        {id.create_element<Container>(root(), FlexDirection::Column, JustifyContent::Center, 0u), "Container",
         "div"},
        {id.create_element<Label>(root(), LabelStyle::Normal), "Label", "div"},
        {id.create_element<Span>(root()), "Span", "span"},
        {id.create_element<Image>(root(), "pic.png"), "ImageView", "img"},
        {id.create_element<ScrollContainer>(root(), ScrollDirection::Vertical), "ScrollContainer", "div"},
        {id.create_element<ConfigHeaderFooter>(root(), true), "ConfigHeaderFooter", "div"},
        {id.create_element<ConfigBody>(root()), "ConfigBody", "div"},
        {id.create_element<ConfigPage>(root(), 0u), "ConfigPage", "div"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.element->get_type_name(), c.type);
        EXPECT_EQ(c.element->get_base()->GetTagName(), c.tag);
        // An id is the type name, a hyphen and the resource key, so a Label with key 7 is
        // "Label-7". The key keeps two widgets of one type apart.
        EXPECT_EQ(c.element->get_id(),
                  std::string(c.type) + "-" + std::to_string(c.element->get_resource_id().key));
    }
    EXPECT_EQ(cases[3].element->get_base()->GetAttribute<std::string>("src", ""), "pic.png");
    EXPECT_EQ(keyword(cases[0].element, P::FlexDirection), 2); // column
    // RmlUi numbers these keywords flex-start 0, flex-end 1 and center 2.
    EXPECT_EQ(keyword(cases[0].element, P::JustifyContent), 2);
    EXPECT_EQ(keyword(cases[2].element, P::FontStyle), 0);
}

TEST_F(Layout, LabelStylesPickTheirTypographies) {
    struct Case {
        LabelStyle style;
        float font_size; // -12345: none set
    };
    // The last row casts a number that is no named style: such a label must still be created, just
    // without a font size.
    const Case cases[] = {{LabelStyle::Small, 18},
                          {LabelStyle::Normal, 20},
                          {LabelStyle::Large, 28},
                          {LabelStyle::Header, 36},
                          {LabelStyle(7), -12345.f}};
    for (const Case& c : cases) {
        Label* label = id.create_element<Label>(root(), std::string("a < b"), c.style);
        EXPECT_EQ(length(label, P::FontSize), c.font_size) << uint32_t(c.style);
        // Label text is escaped before it is queued, so a "<" in it is shown and not parsed as
        // markup. The newest entry of the queue belongs to the label just created.
        EXPECT_EQ(opened_context_data->queued_texts.back().text, "a &lt; b");
    }
    // This overload takes a typography directly and is compared with the theme's table, so a theme
    // change does not break it.
    Label* typed = id.create_element<Label>(root(), std::string_view("x"), theme::Typography::Header1);
    EXPECT_EQ(length(typed, P::FontSize), theme::get_typography(theme::Typography::Header1).font_size);
    EXPECT_EQ(length(id.create_element<Label>(root(), theme::Typography::Body), P::FontSize), 20.f);
}

// The third container gets a direction that is neither axis. It must keep the common size but
// receive no overflow setting.
TEST_F(Layout, ScrollContainersScrollOnlyAlongTheirDirection) {
    auto* horizontal = id.create_element<ScrollContainer>(root(), ScrollDirection::Horizontal);
    auto* vertical = id.create_element<ScrollContainer>(root(), ScrollDirection::Vertical);
    auto* neither = id.create_element<ScrollContainer>(root(), ScrollDirection(2));
    // Keyword 2 is auto in RmlUi's order visible, hidden, auto, scroll.
    EXPECT_EQ(keyword(horizontal, P::OverflowX), 2);
    // The other axis is left unset instead of being given a value of its own.
    EXPECT_EQ(local(horizontal, P::OverflowY), nullptr);
    EXPECT_EQ(length(horizontal, P::MaxWidth), 100.f);
    EXPECT_EQ(keyword(vertical, P::OverflowY), 2);
    EXPECT_EQ(local(vertical, P::MaxWidth), nullptr);
    // The casts give the list one element type, without which the loop's initialiser list could
    // not be deduced.
    for (Element* e : {static_cast<Element*>(horizontal), static_cast<Element*>(vertical),
                       static_cast<Element*>(neither)}) {
        EXPECT_EQ(length(e, P::Width), 100.f);
        EXPECT_EQ(length(e, P::Height), 100.f);
        EXPECT_EQ(length(e, P::FlexBasis), 100.f);
    }
    EXPECT_EQ(local(neither, P::OverflowX), nullptr);
    EXPECT_EQ(local(neither, P::OverflowY), nullptr);
}

TEST_F(Layout, ThePageFrame) {
    ConfigPage* page = id.create_element<ConfigPage>(root(), 0u);
    // The header, body and footer exist from the start, in this order. Adding and removing only
    // switches their display, so pointers to them stay usable.
    EXPECT_EQ(page->get_children(), (std::vector<Element*>{page->header, page->body, page->footer}));
    // In RmlUi's Display keywords 0 is none and 5, expected further down, is flex.
    EXPECT_EQ(keyword(page->header, P::Display), 0);
    EXPECT_EQ(keyword(page->footer, P::Display), 0);
    EXPECT_EQ(length(page, P::BorderBottomLeftRadius), 16.f);
    page->remove_footer(); // never shown: the corners stay
    EXPECT_EQ(length(page, P::BorderBottomRightRadius), 16.f);
    // Showing the footer returns the element built with the page, not a new one.
    EXPECT_EQ(page->add_footer(), page->footer);
    EXPECT_EQ(keyword(page->footer, P::Display), 5);
    // With a footer at the bottom the page gives up its own rounded corners; the footer carries
    // the 16 radius itself, as checked below. Hiding it hands the rounding back to the page.
    EXPECT_EQ(length(page, P::BorderBottomLeftRadius), 0.f);
    EXPECT_EQ(length(page, P::BorderBottomRightRadius), 0.f);
    page->remove_footer();
    EXPECT_EQ(keyword(page->footer, P::Display), 0);
    EXPECT_EQ(length(page, P::BorderBottomLeftRadius), 16.f);
    EXPECT_EQ(page->add_header(), page->header);
    EXPECT_EQ(keyword(page->header, P::Display), 5);
    page->remove_header();
    EXPECT_EQ(keyword(page->header, P::Display), 0);

    ConfigHeaderFooter* header = page->header;
    EXPECT_EQ(length(header, P::PaddingTop), 20.f);
    // The dividing line is on the side that faces the body: below the header and above the footer.
    // The header's top border must stay unset, or it would draw a second line.
    EXPECT_EQ(length(header, P::BorderBottomWidth), theme::border::width);
    EXPECT_EQ(local(header, P::BorderTopWidth), nullptr);
    EXPECT_EQ(length(page->footer, P::BorderTopWidth), theme::border::width);
    EXPECT_EQ(length(page->footer, P::BorderBottomLeftRadius), 16.f);
    EXPECT_TRUE(header->is_nav_container());
    EXPECT_EQ(header->get_nav_type(), NavigationType::Horizontal);
    EXPECT_EQ(header->get_children(), (std::vector<Element*>{header->left, header->right}));
    EXPECT_EQ(keyword(header->left, P::JustifyContent), 0);
    // Keyword 1 is flex-end, which pushes the right group to the outer edge while the left one
    // keeps flex-start.
    EXPECT_EQ(keyword(header->right, P::JustifyContent), 1);
    EXPECT_EQ(length(header->right, P::ColumnGap), 8.f);
    EXPECT_EQ(header->right->get_nav_type(), NavigationType::Horizontal);
    EXPECT_EQ(length(page->body->left, P::PaddingLeft), 16.f);
    EXPECT_EQ(length(page->body->right, P::FlexBasis), 100.f);
}

} // namespace
