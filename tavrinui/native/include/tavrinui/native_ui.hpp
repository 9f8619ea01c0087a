#pragma once
// The native-UI thread: the one thread on which every GTK call of the process runs.
//
// GTK may only be used from one thread, while the program asks for file dialogs from
// the present thread (launcher, mod menu) and the renderer's inspector from the
// "Gfx Thread". Every such request is handed to this thread and the caller blocks until
// it is answered, so dialogs stay blocking for their callers. The thread is not the main
// thread: a dialog keeps it inside GTK's loop for as long as it is up, while the main
// thread keeps pumping SDL.
//
// The thread is started and stopped with a reference count (`main` starts it; the
// inspector may too). Without a thread in this process (before the first start, after
// the last stop, or in a forked child, where the parent's thread does not exist) a job
// runs on the caller and a GTK dialog answers "error" at once.
#include <functional>
#include <string>
#include <vector>

namespace tavrinui::native_ui {

// Starts the thread on the first call (it runs gtk_disable_setlocale and gtk_init_check)
// and returns whether GTK came up. Later calls only count.
bool start();
// The same without waiting for GTK: the program's start-up goes on while GTK comes up.
// Jobs, dialogs and gtk_available wait for it.
void start_in_background();
// The same, but GTK's start also waits until release_start, a start that is not held, a job, a
// dialog or gtk_available asks for it (the program's first frame goes first); a stop before
// then ends the thread without starting GTK.
void start_held();
void release_start();
// The last stop pumps pending GTK events on the thread, ends it and joins it.
void stop();
// Whether GTK came up on the thread (false without a thread).
bool gtk_available();
// Whether this process has the thread running.
bool thread_running();
// Whether the caller is the native-UI thread.
bool on_native_thread();

// Runs the job on the native-UI thread, one job at a time in arrival order, and waits
// for it. On the thread itself the job runs in place; without a thread, on the caller.
void run(const std::function<void()>& job);

enum class DialogKind { OpenFile, OpenFiles, SaveFile, PickFolder };
enum class DialogResult { Okay, Cancel, Error };

// A named filter of a file dialog: its display name and its comma-separated extensions
// without dots ("Image Files", "dds,png").
struct DialogFilter {
    std::string name;
    std::string extensions;
};

struct DialogRequest {
    DialogKind kind = DialogKind::OpenFile;
    std::vector<DialogFilter> filters; // offered in order; none: no filter
};

// The GTK patterns of a filter's extension list: "*.ext" for each non-empty entry.
std::vector<std::string> filter_patterns(const std::string& extensions);

struct DialogAnswer {
    DialogResult result = DialogResult::Error;
    std::vector<std::string> paths; // UTF-8; empty unless the result is okay
};

// Shows a dialog on the native-UI thread and waits for the answer. Error at once
// without a thread, or when GTK is not available and no provider is installed.
DialogAnswer run_dialog(const DialogRequest& request);

// Test seam: a provider answers dialog requests in place of GTK, on the native-UI thread
// (an empty function removes it).
using DialogProvider = std::function<DialogAnswer(const DialogRequest&)>;
void set_dialog_provider(DialogProvider provider);

// Test seam: runs on the thread in place of GTK's start (after gtk_disable_setlocale) and says
// whether GTK came up; an empty function puts GTK's own start back. Read when a thread starts.
using ToolkitStart = std::function<bool()>;
void set_toolkit_start(ToolkitStart start);

} // namespace tavrinui::native_ui
