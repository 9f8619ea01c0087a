/*
 * Creates and destroys elements through one interface, so that the class which allocates an
 * element also frees it; the generic version pairs new with delete.
 */
#pragma once
#include "Element.h"

namespace Rml {

class ElementInstancer {
public:
    virtual ~ElementInstancer();
    virtual ElementPtr InstanceElement(Element* parent, const String& tag,
                                       const XMLAttributes& attributes) = 0;
    virtual void ReleaseElement(Element* element) = 0;
};

// Makes elements of type T, constructed with their tag.
template <typename T> class ElementInstancerGeneric : public ElementInstancer {
public:
    ~ElementInstancerGeneric() override = default;
    ElementPtr InstanceElement(Element* /*parent*/, const String& tag,
                               const XMLAttributes& /*attributes*/) override {
        return ElementPtr(new T(tag));
    }
    // Mirrors the new in InstanceElement; an instancer that allocates differently must change both
    // together.
    void ReleaseElement(Element* element) override { delete element; }
};

} // namespace Rml
