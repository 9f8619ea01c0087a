#pragma once
#include "../Element.h"

namespace Rml {

// A form control: a name, a value and a disabled state. A disabled control is inert: it takes
// no focus and ignores input.
class ElementFormControl : public Element {
public:
    explicit ElementFormControl(const String& tag);
    ~ElementFormControl() override;
    String GetName() const { return GetAttribute<String>("name", ""); }
    void SetName(const String& name) { SetAttribute("name", name); }
    virtual String GetValue() const { return GetAttribute<String>("value", ""); }
    virtual void SetValue(const String& value) { SetAttribute("value", value); }
    bool IsDisabled() const { return HasAttribute("disabled"); }
    void SetDisabled(bool disable);

protected:
    void OnAttributeChange(const ElementAttributes& changed) override;
};

} // namespace Rml
