// Keyboard and text input.
#include "RmlUi/Core/Context.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ContextInternal.h"
#include "CoreState.h"
#include "EventDispatcher.h"
#include "LayoutData.h"
#include "LayoutEngine.h"
#include "Painter.h"

namespace Rml {

using detail::AddModifiers;
using detail::Chain;

namespace {

// Sends key and text input to the focused element, or to the root when there is none, and applies
// the context's own key behaviour afterwards. ProcessKeyDown dispatches the event first; if no
// handler stops it, Tab goes to FindNextTabElement, the arrows to Navigate, and Enter clicks the
// focused control unless IsTextField claims it. The character overload of ProcessTextInput encodes
// to UTF-8 and passes on to the string overload. The methods return true when the input was left
// unused.
bool IsTextField(const Element* e) {
    if (e->GetTagName() == "textarea") return true;
    if (e->GetTagName() != "input") return false;
    // An input without a type attribute counts as text.
    String type = e->GetAttribute<String>("type", "text");
    return type == "text" || type == "password";
}

} // namespace

bool Context::ProcessKeyDown(Input::KeyIdentifier key, int mods) {
    Element* target = focus_ ? focus_ : root_.get();
    Dictionary params;
    params["key_identifier"] = Variant(static_cast<int>(key));
    AddModifiers(params, mods);
    if (!target->DispatchEvent(EventId::Keydown, params)) return false;

    // Default behaviour of the context, only when no handler stopped the key.
    Element* focus = focus_;
    // focus was read after the dispatch, so Tab starts from wherever a handler may have moved it.
    if (key == Input::KI_TAB) {
        Element* start = focus && focus != root_.get() ? focus : nullptr;
        if (!start) {
            // With nothing focused, Tab starts from the last visible child of the root. If there
            // is none, start stays null, which FindNextTabElement accepts.
            for (int i = root_->GetNumChildren() - 1; i >= 0 && !start; --i)
                if (root_->GetChild(i)->IsVisible()) start = root_->GetChild(i);
        }
        if (Element* next = FindNextTabElement(start, !(mods & Input::KM_SHIFT))) {
            next->Focus(true);
            return false;
        }
        return true;
    }
    if (key == Input::KI_UP || key == Input::KI_DOWN || key == Input::KI_LEFT || key == Input::KI_RIGHT)
        return !Navigate(key);
    if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) {
        // Enter on a focused control acts as a click on it; the '\n' text input that follows the
        // key-down does not click a second time.
        if (focus && focus != root_.get() && !dynamic_cast<ElementDocument*>(focus) && !IsTextField(focus)) {
            focus->Click();
            return false;
        }
    }
    // Also reached by Enter in a text field or on a document, so the caller learns that the key is
    // still free.
    return true;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int mods) {
    Element* target = focus_ ? focus_ : root_.get();
    Dictionary params;
    params["key_identifier"] = Variant(static_cast<int>(key));
    AddModifiers(params, mods);
    return target->DispatchEvent(EventId::Keyup, params);
}

bool Context::ProcessTextInput(const String& text) {
    Element* target = focus_ ? focus_ : root_.get();
    Dictionary params;
    params["text"] = Variant(text);
    return target->DispatchEvent(EventId::Textinput, params);
}

bool Context::ProcessTextInput(char32_t c) {
    String s;
    if (c < 0x80)
        s += static_cast<char>(c);
    else if (c < 0x800) {
        // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Beyond the Unicode range nothing is dispatched, and the input is reported as unused.
        return true;
    }
    return ProcessTextInput(s);
}

} // namespace Rml
