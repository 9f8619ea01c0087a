// Shows the program's error message box with the text of the first argument from a
// thread other than the main thread; the box is titled with the program name.
#include <thread>

#include "tavrinui/tavrinui.hpp"

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "Message box smoke test";
    tavrinui::programconfig::set_program_name("Tavrin Message Box Smoke");
    tavrinui::programconfig::set_program_id("TavrinMessageBoxSmoke");
    tavrinui::init_file_dialogs();
    std::thread caller([&] { tavrinui::message_box(text); });
    caller.join();
    tavrinui::quit_file_dialogs();
    return 0;
}
