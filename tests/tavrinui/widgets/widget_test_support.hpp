/*
 * Starts a UI context before each test, closes it afterwards, and reads back the style values set
 * locally on an element. SetUp runs the base class first and then creates, opens and shows the
 * context; TearDown goes the other way, closing the context before the base is torn down.
 */
#pragma once
// A headless UI context, open and shown, for the widget tests.
#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/context.hpp"
#include "tavrinui_testing.hpp"

namespace widget_tests {

class WidgetTest : public tavrinui::testing::HeadlessUiTest {
protected:
    void SetUp() override {
        HeadlessUiTest::SetUp();
        id = tavrinui::create_context();
        id.open();
        id.get_document()->Show();
    }
    void TearDown() override {
        tavrinui::try_close_current_context();
        HeadlessUiTest::TearDown();
    }
    tavrinui::Element* root() const { return id.get_root_element(); }
    // A local property of the element's library element, or null.
    static const Rml::Property* local(const tavrinui::Element* e, Rml::PropertyId property) {
        return e->get_base()->GetLocalProperty(property);
    }
    // Gives -12345 when the property is not set locally, so a comparison with a real length fails
    // instead of dereferencing null. keyword() and colour() do the same with -1 and (1, 2, 3, 4).
    static float length(const tavrinui::Element* e, Rml::PropertyId property) {
        const Rml::Property* p = local(e, property);
        return p == nullptr ? -12345.f : p->Get<float>();
    }
    static int keyword(const tavrinui::Element* e, Rml::PropertyId property) {
        const Rml::Property* p = local(e, property);
        return p == nullptr ? -1 : p->Get<int>();
    }
    static Rml::Colourb colour(const tavrinui::Element* e, Rml::PropertyId property) {
        const Rml::Property* p = local(e, property);
        return p == nullptr ? Rml::Colourb(1, 2, 3, 4) : p->Get<Rml::Colourb>();
    }
    tavrinui::ContextId id;
};

} // namespace widget_tests
