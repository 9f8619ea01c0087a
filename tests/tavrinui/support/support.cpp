/*
 * Gives the tests of one process a shared headless document context, and checks fatal errors in
 * child processes. The context is made once and kept in a file-level pointer, so a test empties it
 * and leaves it in place. A failure expected by a test runs through run_fatal, and
 * expect_context_error then compares its exit status and texts.
 */
#include "tavrinui_testing.hpp"

#include <cstdlib>

#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui::testing {

namespace {
Rml::Context* context = nullptr;
}

void HeadlessUiTest::SetUp() {
    if (!Rml::IsInitialised()) Rml::Initialise();
    if (context == nullptr) context = Rml::CreateContext("main", {640, 480});
    ASSERT_NE(context, nullptr);
    set_ui_document_context(context);
    destroy_all_contexts();
}

void HeadlessUiTest::TearDown() {
    try_close_current_context();
    destroy_all_contexts();
    context->UnloadAllDocuments();
    // The library releases unloaded documents during an update, so this frees them before the next
    // test.
    context->Update();
}

Rml::Context* HeadlessUiTest::rml_context() const {
    return context;
}

ChildResult run_fatal(const std::function<void()>& body) {
    return tavrin::testing::run_in_child([&] {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        body();
    });
}

std::string context_error_output(int index) {
    return std::string("[ERROR] Fatal error in mod - ") + context_error_message(index) + ".\n";
}

void expect_context_error(const ChildResult& result, int index) {
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, context_error_output(index));
    // rfind from position 0 matches a prefix only; the file and line that follow may vary.
    EXPECT_EQ(result.err.rfind("Exiting with exit status '1'. Function context_error, at file ", 0), 0u)
        << result.err;
}

} // namespace tavrinui::testing
