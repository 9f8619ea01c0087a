/*
 * Plays the renderer for the service threads and writes down what they ask of it. The callback
 * record creates a FakeRendererContext, whose work methods turn their arguments into a
 * RendererCall, and RendererLog keeps these in order for tests to wait on and copy out. Answers
 * such as the setup result come from one process-wide options object. That object is read without
 * a lock, so it has to be set before the thread that uses it gets there.
 */
#include "fake_renderer.hpp"

#include <algorithm>
#include <thread>

namespace vireomodern::testing {

namespace {
RendererCall named(const char* slot) {
    RendererCall call;
    call.slot = slot;
    return call;
}
} // namespace

RendererLog& RendererLog::get() {
    static RendererLog instance;
    return instance;
}

void RendererLog::record(RendererCall call) {
    // The time is taken before the lock, so waiting for the mutex does not add to it. With several
    // recording threads the order of the log may then differ from the order of the times.
    call.at = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        log.push_back(std::move(call));
    }
    changed.notify_all();
}

// Hands out a copy, so a test can walk the result while the threads keep recording.
std::vector<RendererCall> RendererLog::calls() const {
    std::lock_guard lock(mutex);
    return log;
}

std::vector<RendererCall> RendererLog::calls_of(const std::string& slot) const {
    std::lock_guard lock(mutex);
    std::vector<RendererCall> out;
    for (const auto& c : log)
        if (c.slot == slot) out.push_back(c);
    return out;
}

size_t RendererLog::count(const std::string& slot) const {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const auto& c) { return c.slot == slot; }));
}

void RendererLog::clear() {
    std::lock_guard lock(mutex);
    log.clear();
}

// Counts from the start of the log, so n is a total since the last clear. A call recorded before
// the wait began counts as well; false means the limit passed first.
bool RendererLog::wait_for(const std::string& slot, size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
        return static_cast<size_t>(
                   std::count_if(log.begin(), log.end(), [&](const auto& c) { return c.slot == slot; })) >= n;
    });
}

FakeRendererOptions& fake_renderer_options() {
    static FakeRendererOptions options;
    return options;
}

FakeRendererContext::FakeRendererContext(uint8_t*, bool developer_mode) {
    RendererCall call;
    call.slot = "create";
    call.developer_mode = developer_mode;
    RendererLog::get().record(std::move(call));
}

FakeRendererContext::~FakeRendererContext() {
    RendererLog::get().record(named("destroy"));
}

bool FakeRendererContext::valid() {
    return fake_renderer_options().valid;
}
renderer::SetupResult FakeRendererContext::get_setup_result() const {
    return fake_renderer_options().setup_result;
}
renderer::GraphicsApi FakeRendererContext::get_chosen_api() const {
    return fake_renderer_options().api;
}

bool FakeRendererContext::update_config(const renderer::GraphicsConfig& old_config,
                                        const renderer::GraphicsConfig& new_config) {
    const bool accept = fake_renderer_options().accept_config; // read before the call is visible
    RendererCall call;
    call.slot = "update_config";
    call.old_config = old_config;
    call.new_config = new_config;
    RendererLog::get().record(std::move(call));
    return accept;
}

void FakeRendererContext::enable_present_early() {
    RendererLog::get().record(named("enable_present_early"));
}

void FakeRendererContext::send_dl(const OSTask* task) {
    // The hook runs before the call is recorded, so a test that has waited for send_dl knows the
    // hook has finished.
    if (fake_renderer_options().on_send_dl) fake_renderer_options().on_send_dl(*task);
    RendererCall call;
    call.slot = "send_dl";
    call.task = *task;
    RendererLog::get().record(std::move(call));
}

void FakeRendererContext::send_dummy_workload(uint32_t fb_address) {
    RendererCall call;
    call.slot = "send_dummy_workload";
    call.value = fb_address;
    RendererLog::get().record(std::move(call));
}

void FakeRendererContext::update_screen() {
    // The delay comes before the record, so a slow update appears in the log only once its time is
    // over.
    if (fake_renderer_options().update_screen_time.count() > 0)
        std::this_thread::sleep_for(fake_renderer_options().update_screen_time);
    RendererCall call;
    call.slot = "update_screen";
    // Copies the registers at this moment, so later changes to them don't alter the logged
    // snapshot.
    call.registers = *renderer::get_vi_registers();
    RendererLog::get().record(std::move(call));
}

void FakeRendererContext::shutdown() {
    RendererLog::get().record(named("shutdown"));
}
uint32_t FakeRendererContext::get_display_framerate() const {
    return fake_renderer_options().display_framerate;
}
float FakeRendererContext::get_resolution_scale() const {
    return fake_renderer_options().resolution_scale;
}

renderer::callbacks_t fake_renderer_callbacks() {
    renderer::callbacks_t record;
    record.create_render_context = [](uint8_t* rdram, SDL_Window*,
                                      bool developer_mode) -> std::unique_ptr<renderer::RendererContext> {
        return std::make_unique<FakeRendererContext>(rdram, developer_mode);
    };
    return record;
}

} // namespace vireomodern::testing
