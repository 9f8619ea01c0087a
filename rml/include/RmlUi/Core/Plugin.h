#pragma once
#include "Types.h"

namespace Rml {

// Receives life-cycle notifications. Override the slots of interest; the defaults do nothing.
class Plugin {
public:
    enum EventClass {
        EVT_BASIC = 1 << 0,
        EVT_DOCUMENT = 1 << 1,
        EVT_ELEMENT = 1 << 2,
        EVT_ALL = EVT_BASIC | EVT_DOCUMENT | EVT_ELEMENT
    };

    virtual ~Plugin();
    // Which of the notifications below the plugin wants (EventClass bits).
    virtual int GetEventClasses();
    virtual void OnInitialise();
    virtual void OnShutdown();
    virtual void OnContextCreate(Context* context);
    virtual void OnContextDestroy(Context* context);
    virtual void OnDocumentOpen(Context* context, const String& document_path);
    // Sent for loaded documents and for documents created empty.
    virtual void OnDocumentLoad(ElementDocument* document);
    virtual void OnDocumentUnload(ElementDocument* document);
    virtual void OnElementCreate(Element* element);
    virtual void OnElementDestroy(Element* element);
};

} // namespace Rml
