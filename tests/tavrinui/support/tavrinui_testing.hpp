#pragma once
// Test support of the UI: a headless document-library context installed as the UI's
// document context, and fatal paths run in a child process without a display.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"

namespace Rml {
class Context;
}

namespace tavrinui::testing {

using tavrin::testing::ChildResult;

// Starts the document library once per process (no window, no render interface) and
// installs a context "main" as the UI's document context. Every context of the store
// is destroyed before and after each test.
class HeadlessUiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    Rml::Context* rml_context() const;
};

// Runs the body in a forked child with DISPLAY and WAYLAND_DISPLAY unset, so that the
// error message box fails at once and only its text on standard output remains.
ChildResult run_fatal(const std::function<void()>& body);

// The standard output of the context error with this index.
std::string context_error_output(int index);

// Checks a child that ended through the context error path with this index.
void expect_context_error(const ChildResult& result, int index);

} // namespace tavrinui::testing
