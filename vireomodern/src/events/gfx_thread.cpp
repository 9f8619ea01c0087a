// The Gfx thread: owns the renderer context, runs graphics tasks, screen updates and
// configuration changes in the order they were queued.
#include <semaphore>

#include "internal.hpp"
#include "tavrin/diagnostics.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/renderer_context.hpp"
#include "vireomodern/rsp.hpp"

namespace vireomodern::renderer::detail {
// Kept by the renderer-context component.
void set_vi_registers(const ViRegisters& registers);
void set_display_state(uint32_t refresh_rate, float resolution_scale);
void set_chosen_api(GraphicsApi api);
void set_setup_result(SetupResult result);
} // namespace vireomodern::renderer::detail

namespace vireomodern::events::detail {

// Creates, uses and destroys the renderer context on this one thread. The caller's semaphore is
// released once on either path, after the outcome is settled; then the loop handles actions until
// quitting() turns true.
void gfx_thread_func(uint8_t* rdram, SDL_Window* window, std::atomic<bool>* renderer_failed,
                     std::binary_semaphore* started) {
    name_thread("Gfx Thread");
    tavrin::diagnostics::startup_mark("gfx: thread started");
    // The settings the renderer last accepted, which update_config gets as the old side of the
    // comparison.
    renderer::GraphicsConfig applied = renderer::get_graphics_config();
    std::unique_ptr<renderer::RendererContext> context =
        renderer::create_render_context(rdram, window, applied.developer_mode);
    tavrin::diagnostics::startup_mark("gfx: renderer context created");
    renderer::detail::set_chosen_api(context->get_chosen_api());
    if (!context->valid()) {
        // The reason is stored before the failure flag, and the flag before the release, so a
        // caller woken by the semaphore finds both in place.
        renderer::detail::set_setup_result(context->get_setup_result());
        renderer_failed->store(true);
        started->release();
        context.reset();
        return;
    }
    // Both init callbacks finish before the release, so whoever waits on it can count on them
    // having run.
    if (event_callbacks.gfx_init_callback) event_callbacks.gfx_init_callback();
    if (auto init = rsp::registered_callbacks().init) init();
    tavrin::diagnostics::startup_mark("gfx: started");
    started->release();

    auto& queue = gfx_queue();
    bool first_dummy = true;
    while (!quitting()) {
        GfxAction action;
        // The wait ends after 1 ms so that an empty queue cannot keep the loop from noticing
        // quitting().
        if (!queue.wait_dequeue_timed(action, std::chrono::milliseconds(1))) continue;
        if (auto* task = std::get_if<SpTaskAction>(&action)) {
            {
                // The lock guards the registration only while posting. Holding it through send_dl
                // would stall the VI thread and the video calls for the whole display list.
                std::lock_guard lock(events_mutex);
                post(sp_event, true);
            }
            // Stage 0 goes out before the display list is sent, stages 1 and 2 once send_dl has
            // returned and the DP event is posted.
            fire_task_messages(task->task.data_ptr, 0);
            context->send_dl(&task->task);
            {
                std::lock_guard lock(events_mutex);
                post(dp_event, true);
            }
            fire_task_messages(task->task.data_ptr, 1);
            fire_task_messages(task->task.data_ptr, 2);
        } else if (auto* screen = std::get_if<ScreenUpdateAction>(&action)) {
            // Must come first: it may swap in newer registers, which are then stored for
            // get_vi_registers before update_screen draws.
            take_screen_update(*screen);
            renderer::detail::set_vi_registers(screen->registers);
            context->update_screen();
            renderer::detail::set_display_state(context->get_display_framerate(),
                                                context->get_resolution_scale());
        } else if (std::holds_alternative<UpdateConfigAction>(action)) {
            // The action carries no settings; they are read here, so after several quick changes
            // the first action already picks up the newest. If update_config returns false,
            // applied keeps its old value and the next change is compared with that.
            renderer::GraphicsConfig current = renderer::get_graphics_config();
            if (context->update_config(applied, current)) applied = current;
        } else if (auto* dummy = std::get_if<DummyWorkloadAction>(&action)) {
            if (first_dummy) tavrin::diagnostics::startup_mark("gfx: first frame without a game begins");
            context->send_dummy_workload(dummy->framebuffer);
            if (first_dummy) tavrin::diagnostics::startup_mark("gfx: first frame without a game handed over");
            first_dummy = false;
        }
    }
    if (hooks.wait_for_shutdown) hooks.wait_for_shutdown();
    context->shutdown();
    context.reset();
}

} // namespace vireomodern::events::detail
