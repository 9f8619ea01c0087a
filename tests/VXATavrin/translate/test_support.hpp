// Running the driver under a recording generator, with the console output captured.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VXATavrin/translate.hpp"
#include "mips_asm.hpp"
#include "recording_generator.hpp"

namespace vxa_test {

// Runs the driver once over one function and gathers what it produces: operations from a new
// recording generator, text from a string stream, and both console streams through gtest's
// capture. The capture surrounds just the driver call, so test output made before or after it is
// not swallowed. Failure is reported through ok, leaving the caller to decide what to expect.
struct TranslateRun {
    bool ok = false;
    std::vector<std::string> ops;
    std::string text; // what the driver wrote to the output stream
    std::string out;  // standard output
    std::string err;  // standard error
    std::vector<std::vector<uint32_t>> statics;
};

struct RunOptions {
    bool comments = false;
    bool static_lists = true;
    bool tag_reference_relocs = false;
};

inline TranslateRun run_translation(const VXATavrin::Context& context, size_t function_index,
                                    RunOptions options = {}) {
    TranslateRun run;
    RecordingGenerator gen(options.comments);
    std::ostringstream text;
    if (options.static_lists) {
        // One list per section of the context; without this option the driver is handed an empty
        // vector.
        run.statics.resize(context.sections.size());
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.ok = VXATavrin::translate_function_with(gen, context, function_index, &text, run.statics,
                                                options.tag_reference_relocs);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    run.ops = std::move(gen.ops);
    run.text = text.str();
    return run;
}

// The newline behind each line keeps {"a b"} and {"a", "b"} apart.
inline std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) {
        s += l;
        s += '\n';
    }
    return s;
}

} // namespace vxa_test
