#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

// Version of the program, a mod or a manifest: major.minor.patch with an optional
// suffix that keeps its leading '-' or '+' ("0.1.0-beta.1").
struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string suffix;

    // Parses the text form; on failure returns false and leaves `out` unchanged.
    static bool from_string(const std::string& text, Version& out);
    std::string to_string() const;

    friend bool operator==(const Version&, const Version&) = default;
};

// The program's version, as handed to the runtime at start-up.
const Version& get_project_version();
void set_project_version(const Version& version);

} // namespace tavrin
