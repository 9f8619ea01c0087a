// Start and end of the native file dialogs' toolkit (GTK 3). The dialogs themselves
// arrive with the UI; this only brings the toolkit up the way they need it.
#include <atomic>

#include <gtk/gtk.h>

#include "tavrinui/tavrinui.hpp"

namespace tavrinui {
namespace {
std::atomic<bool> gtk_ready{false};
} // namespace

bool init_file_dialogs() {
    if (gtk_ready.load()) return true;
    // The program's number formatting and parsing stay in the C locale.
    gtk_disable_setlocale();
    // gtk_init would end the process without a display; the check form lets start-up
    // reach SDL's own report instead.
    const bool ready = gtk_init_check(nullptr, nullptr);
    gtk_ready.store(ready);
    return ready;
}

void quit_file_dialogs() {
    if (!gtk_ready.exchange(false)) return;
    while (gtk_events_pending()) gtk_main_iteration();
}

bool file_dialogs_available() {
    return gtk_ready.load();
}

} // namespace tavrinui
