#pragma once
#include "ElementInstancer.h"
#include "StyleSheetContainer.h"

namespace Rml {

class Factory {
public:
    // Registrations made before Initialise are kept; Shutdown forgets them. The instancers
    // are not owned and must outlive their registration.
    static void RegisterElementInstancer(const String& name, ElementInstancer* instancer);
    static ElementInstancer* GetElementInstancer(const String& tag);
    // Builds an element for a tag (unknown tags give a plain element) and gives it the attributes.
    static ElementPtr InstanceElement(Element* parent, const String& instancer, const String& tag,
                                      const XMLAttributes& attributes);
    static void RegisterEventListenerInstancer(EventListenerInstancer* instancer);
    static EventListener* InstanceEventListener(const String& value, Element* element);

    // Parse RCSS into a new container; bad parts are skipped with log messages. Null only when
    // the source cannot be read (a missing file).
    static SharedPtr<StyleSheetContainer> InstanceStyleSheetString(const String& string);
    static SharedPtr<StyleSheetContainer> InstanceStyleSheetFile(const String& file_name);
    static SharedPtr<StyleSheetContainer> InstanceStyleSheetStream(Stream* stream);
};

} // namespace Rml
