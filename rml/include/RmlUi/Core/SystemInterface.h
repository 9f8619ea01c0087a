#pragma once
// The host's services: time, translation, paths, logging, cursor, clipboard and the on-screen keyboard.
// The virtual operations are declared in this order on purpose; hosts override them by slot.

#include "Log.h"
#include "Types.h"

namespace Rml {

class SystemInterface {
public:
    SystemInterface();
    virtual ~SystemInterface();

    // Seconds since an arbitrary start; drives double clicks, smooth scrolling and the caret.
    virtual double GetElapsedTime();
    // Returns the number of substitutions made; the default copies the input.
    virtual int TranslateString(String& translated, const String& input);
    // Joins a path with the document's path (URL style); absolute paths and "scheme:" URLs are kept.
    virtual void JoinPath(String& translated_path, const String& document_path, const String& path);
    // Returns true to continue; the default prints errors and warnings to standard error.
    virtual bool LogMessage(Log::Type type, const String& message);
    // The value of the hovered element's cursor property ("" is the default arrow).
    virtual void SetMouseCursor(const String& cursor_name);
    virtual void SetClipboardText(const String& text);
    virtual void GetClipboardText(String& text);
    virtual void ActivateKeyboard(Vector2f caret_position, float line_height);
    virtual void DeactivateKeyboard();

private:
    String clipboard_;
};

} // namespace Rml
