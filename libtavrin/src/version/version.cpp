/*
 * Parses and prints three-part version numbers with an optional suffix, and holds one project-wide
 * version value. Parsing fills a local value and hands it over only once the whole text is
 * accepted, so a refused text leaves the caller's version as it was.
 */
#include "tavrin/version.hpp"

#include <charconv>
#include <mutex>

namespace tavrin {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An unsigned decimal number filling the whole field, at most 65535.
bool parse_field(const std::string& text, size_t begin, size_t end, int32_t& out) {
    if (begin >= end) return false;
    uint32_t value = 0;
    for (size_t i = begin; i < end; i++) {
        if (!is_digit(text[i])) return false;
        value = value * 10 + uint32_t(text[i] - '0');
        // Tested after each digit, so the value never passes 65535 * 10 + 9 and cannot wrap.
        if (value > 65535) return false;
    }
    out = int32_t(value);
    return true;
}

Version project_version{};

} // namespace

bool Version::from_string(const std::string& text, Version& out) {
    if (text.empty()) return false;
    size_t dot1 = text.find('.');
    if (dot1 == std::string::npos || dot1 + 1 >= text.size()) return false;
    size_t dot2 = text.find('.', dot1 + 1);
    if (dot2 == std::string::npos) return false;

    Version v;
    if (!parse_field(text, 0, dot1, v.major)) return false;
    if (!parse_field(text, dot1 + 1, dot2, v.minor)) return false;

    // The patch number ends at the first non-digit: "1.2.3-rc1" gives patch 3 and suffix "-rc1",
    // separator kept, while "1.2.3x" is refused.
    size_t patch_end = dot2 + 1;
    while (patch_end < text.size() && is_digit(text[patch_end]))
        patch_end++;
    if (!parse_field(text, dot2 + 1, patch_end, v.patch)) return false;

    if (patch_end < text.size()) {
        char c = text[patch_end];
        if (c != '-' && c != '+') return false;
        v.suffix = text.substr(patch_end);
    }
    out = std::move(v);
    return true;
}

std::string Version::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

const Version& get_project_version() {
    return project_version;
}

void set_project_version(const Version& version) {
    project_version = version;
}

} // namespace tavrin
