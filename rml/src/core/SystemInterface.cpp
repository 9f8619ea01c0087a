/*
 * Supplies a host's default services: a clock, untranslated text, path joining, messages on stderr
 * and an in-memory clipboard. JoinPath decides whether a path stands alone; if not, it appends it
 * to the document's directory and has NormalisePath fold the dots. The clipboard calls share
 * clipboard_, so copied text stays inside this object.
 */
#include "RmlUi/Core/SystemInterface.h"

#include <chrono>
#include <cstdio>

namespace Rml {

namespace {
// Resolves "." and ".." segments of a slash-separated path, keeping a leading "/" and "scheme://".
String NormalisePath(const String& path) {
    String prefix;
    String rest = path;
    // The root is set aside so that ".." cannot pop it: "/../a" becomes "/a".
    if (auto scheme = rest.find("://"); scheme != String::npos) {
        prefix = rest.substr(0, scheme + 3);
        rest = rest.substr(scheme + 3);
    } else if (!rest.empty() && rest[0] == '/') {
        prefix.assign(1, '/');
        rest = rest.substr(1);
    }
    Vector<String> parts;
    size_t start = 0;
    bool trailing_slash = !rest.empty() && rest.back() == '/';
    // With <= an empty rest or the end of the text gets one harmless empty segment; start then
    // passes the size and ends the loop.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == String::npos) end = rest.size();
        String part = rest.substr(start, end - start);
        if (part == "..") {
            // Only a path without a root keeps an unmatched "..": "a/../../b" becomes "../b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (prefix.empty())
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    String out = prefix;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    // Without the parts check "./" would turn into "/", the root.
    if (trailing_slash && !parts.empty()) out += '/';
    return out;
}
} // namespace

SystemInterface::SystemInterface() = default;
SystemInterface::~SystemInterface() = default;

double SystemInterface::GetElapsedTime() {
    // Set on the first call and shared by all instances, so time counts from that call.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int SystemInterface::TranslateString(String& translated, const String& input) {
    translated = input;
    return 0;
}

void SystemInterface::JoinPath(String& translated_path, const String& document_path, const String& path) {
    if (path.empty()) {
        translated_path = document_path;
        return;
    }
    if (path[0] == '/' || path.find("://") != String::npos || path.rfind("?/", 0) == 0) {
        translated_path = path;
        return;
    }
    String base = document_path;
    auto slash = base.rfind('/');
    // Cuts the file name but keeps the slash: "ui/menu.rml" with "../img/a.png" gives
    // "ui/../img/a.png", then "img/a.png".
    base = slash == String::npos ? String() : base.substr(0, slash + 1);
    translated_path = NormalisePath(base + path);
}

bool SystemInterface::LogMessage(Log::Type type, const String& message) {
    const char* prefix = "";
    switch (type) {
    case Log::LT_ERROR:
    case Log::LT_ASSERT:
        prefix = "[rml] error: ";
        break;
    case Log::LT_WARNING:
        prefix = "[rml] warning: ";
        break;
    default:
        return true; // info and debug stay quiet by default
    }
    std::fprintf(stderr, "%s%s\n", prefix, message.c_str());
    return true;
}

void SystemInterface::SetMouseCursor(const String&) {}
void SystemInterface::SetClipboardText(const String& text) {
    clipboard_ = text;
}
void SystemInterface::GetClipboardText(String& text) {
    text = clipboard_;
}
void SystemInterface::ActivateKeyboard(Vector2f, float) {}
void SystemInterface::DeactivateKeyboard() {}

} // namespace Rml
