// The native-UI thread and its GTK dialogs.
#include "tavrinui/native_ui.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

namespace tavrinui::native_ui {

namespace {

struct Job {
    const std::function<void()>* body;
    bool done = false;
};

struct State {
    std::mutex mutex;                 // guards everything below but the atomics
    std::condition_variable wake;     // the thread: a job arrived or the end was asked for
    std::condition_variable finished; // callers: a job is done
    std::deque<Job*> jobs;
    bool ending = false;
    bool held = false; // GTK's start waits for release_start (or for something that needs GTK)
    int references = 0;
    std::thread thread;
    std::mutex lifecycle; // serialises start and stop
    DialogProvider provider;
    // Its own lock: a forked child reads it while the parent's thread may hold `mutex`.
    std::mutex toolkitStartMutex;
    ToolkitStart toolkitStart; // empty: gtk_init_check
    // Set by the thread once GTK's start was tried (whether it came up).
    std::promise<bool> started;
    std::shared_future<bool> startedResult;
};

State& state() {
    static State value;
    return value;
}

// The pid that owns the running thread; 0 when there is none. A forked child sees its
// parent's pid here and therefore knows that the thread is not its own.
std::atomic<pid_t> thread_pid{0};
std::atomic<bool> gtk_ready{false};
thread_local bool is_native_thread = false;

bool have_thread() {
    return thread_pid.load() == getpid();
}

void pump_gtk_events() {
    if (!gtk_ready.load()) return;
    while (gtk_events_pending())
        gtk_main_iteration();
}

void thread_main(std::promise<bool>* started, ToolkitStart toolkit_start) {
    is_native_thread = true;
    pthread_setname_np(pthread_self(), "Native UI");
    // The program's number formatting and parsing stay in the C locale. gtk_init would
    // end the process without a display; the check form reports it instead.
    gtk_disable_setlocale();
    State& s = state();
    bool skip = false;
    {
        // A held start waits until it is released, a job arrives, or the thread is stopped (then
        // GTK is never started).
        std::unique_lock lock(s.mutex);
        s.wake.wait(lock, [&] { return !s.held || s.ending || !s.jobs.empty(); });
        skip = s.held && s.ending && s.jobs.empty();
    }
    const bool ready = !skip && (toolkit_start ? toolkit_start() : gtk_init_check(nullptr, nullptr));
    gtk_ready.store(ready);
    started->set_value(ready);

    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.ending || !s.jobs.empty(); });
        if (s.jobs.empty()) break; // ending, and nothing left to do
        Job* job = s.jobs.front();
        s.jobs.pop_front();
        lock.unlock();
        (*job->body)();
        lock.lock();
        job->done = true;
        s.finished.notify_all();
    }
    lock.unlock();
    pump_gtk_events();
}

std::vector<std::string> take_filenames(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item != nullptr; item = item->next) {
        auto* name = static_cast<char*>(item->data);
        gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
        if (utf8 != nullptr) {
            paths.emplace_back(utf8);
            g_free(utf8);
        }
        g_free(name);
    }
    g_slist_free(names);
    return paths;
}

const char* dialog_title(DialogKind kind) {
    switch (kind) {
    case DialogKind::OpenFiles:
        return "Open Files";
    case DialogKind::SaveFile:
        return "Save File";
    case DialogKind::PickFolder:
        return "Select Folder";
    case DialogKind::OpenFile:
        break;
    }
    return "Open File";
}

DialogAnswer gtk_dialog(const DialogRequest& request) {
    DialogAnswer answer;
    if (!gtk_ready.load()) return answer;
    const bool multiple = request.kind == DialogKind::OpenFiles;
    const bool save = request.kind == DialogKind::SaveFile;
    const bool folder = request.kind == DialogKind::PickFolder;
    const GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        dialog_title(request.kind), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
        save ? "_Save" : (folder ? "_Select" : "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
    if (dialog == nullptr) return answer;
    // Return in the location field chooses what it names (a folder too, not only a file).
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!folder) {
        for (const DialogFilter& f : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const std::string& pattern : filter_patterns(f.extensions))
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter); // the chooser owns it
        }
    }
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_ACCEPT) {
        answer.paths = take_filenames(GTK_FILE_CHOOSER(dialog));
        answer.result = answer.paths.empty() ? DialogResult::Error : DialogResult::Okay;
    } else {
        answer.result = DialogResult::Cancel;
    }
    gtk_widget_destroy(dialog);
    // Let the dialog disappear before the caller goes on.
    pump_gtk_events();
    return answer;
}

} // namespace

std::vector<std::string> filter_patterns(const std::string& extensions) {
    std::vector<std::string> patterns;
    size_t begin = 0;
    while (begin <= extensions.size()) {
        size_t end = extensions.find(',', begin);
        if (end == std::string::npos) end = extensions.size();
        if (end > begin) patterns.push_back("*." + extensions.substr(begin, end - begin));
        begin = end + 1;
    }
    return patterns;
}

namespace {

void release_held_start() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.held) return;
        s.held = false;
    }
    s.wake.notify_all();
}

// Starts the thread (or counts one more start) and returns what tells whether GTK came up. A held
// start leaves GTK's start waiting; a start that is not held releases one that was.
std::shared_future<bool> begin_start(bool held) {
    State& s = state();
    std::lock_guard lifecycle(s.lifecycle);
    if (have_thread()) {
        s.references++;
        if (!held) release_held_start();
        return s.startedResult;
    }
    // A child of a process with a thread starts over with one of its own.
    s.references = 1;
    s.ending = false;
    s.held = held;
    s.jobs.clear();
    s.started = std::promise<bool>();
    s.startedResult = s.started.get_future().share();
    ToolkitStart toolkit_start;
    {
        std::lock_guard lock(s.toolkitStartMutex);
        toolkit_start = s.toolkitStart;
    }
    s.thread = std::thread(thread_main, &s.started, std::move(toolkit_start));
    thread_pid.store(getpid());
    return s.startedResult;
}

} // namespace

bool start() {
    return begin_start(false).get();
}

void start_in_background() {
    begin_start(false);
}

void start_held() {
    begin_start(true);
}

void release_start() {
    if (have_thread()) release_held_start();
}

void stop() {
    State& s = state();
    std::lock_guard lifecycle(s.lifecycle);
    if (!have_thread() || s.references == 0) return;
    if (--s.references > 0) return;
    {
        std::lock_guard lock(s.mutex);
        s.ending = true;
    }
    s.wake.notify_all();
    s.thread.join();
    thread_pid.store(0);
    gtk_ready.store(false);
}

bool gtk_available() {
    if (!have_thread()) return false;
    std::shared_future<bool> started;
    {
        std::lock_guard lifecycle(state().lifecycle);
        started = state().startedResult;
    }
    // A start in the background may still be bringing GTK up; a held one is needed now.
    release_start();
    if (started.valid()) started.wait();
    return have_thread() && gtk_ready.load();
}

bool thread_running() {
    return have_thread();
}

bool on_native_thread() {
    return is_native_thread && have_thread();
}

void run(const std::function<void()>& body) {
    if (on_native_thread() || !have_thread()) {
        body();
        return;
    }
    State& s = state();
    Job job{&body};
    std::unique_lock lock(s.mutex);
    if (s.ending) {
        // The thread is being stopped: it takes no new work.
        lock.unlock();
        body();
        return;
    }
    s.jobs.push_back(&job);
    s.wake.notify_one();
    s.finished.wait(lock, [&] { return job.done; });
}

DialogAnswer run_dialog(const DialogRequest& request) {
    if (!have_thread()) return DialogAnswer{};
    DialogAnswer answer;
    run([&] {
        DialogProvider provider;
        {
            std::lock_guard lock(state().mutex);
            provider = state().provider;
        }
        answer = provider ? provider(request) : gtk_dialog(request);
    });
    return answer;
}

void set_dialog_provider(DialogProvider provider) {
    std::lock_guard lock(state().mutex);
    state().provider = std::move(provider);
}

void set_toolkit_start(ToolkitStart start) {
    std::lock_guard lock(state().toolkitStartMutex);
    state().toolkitStart = std::move(start);
}

} // namespace tavrinui::native_ui
