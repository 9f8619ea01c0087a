/*
 * Stands in for the renderer's application with no graphics work behind it. Methods that act
 * append one line of text to a vector the test supplies, while the getters return public fields
 * and leave no trace, so an expected log lists actions alone. The fields are read afresh on each
 * call, so a test can change an answer between two calls on the same context.
 */
#pragma once
// The renderer context's tests replace the renderer's application with this recorder: it
// logs every call in order and answers with the values a test sets.
#include <cstdio>
#include <string>
#include <vector>

#include "tavrinui/renderer.hpp"

namespace tavrinui_testing {

struct Recorder final : tavrinui::renderer::Application {
    Lumo::UserConfiguration user;
    Lumo::EnhancementConfiguration enhancement;
    uint32_t setup_result = 0;
    uint32_t api = 1;
    uint32_t refresh_rate = 0;
    uint32_t height = 0;
    bool locations = false;
    uint32_t color_counts = 1, depth_counts = 1;
    bool hdr = false;
    Lumo::TextureCache* cache = nullptr;
    // Borrowed, not owned: the vector must outlive the recorder, because every logged action
    // writes through this pointer.
    std::vector<std::string>* calls;

    explicit Recorder(std::vector<std::string>* calls) : calls(calls) {}
    Lumo::UserConfiguration& user_config() override { return user; }
    Lumo::EnhancementConfiguration& enhancement_config() override { return enhancement; }
    uint32_t setup() override {
        calls->push_back("setup");
        return setup_result;
    }
    uint32_t resolved_graphics_api() const override { return api; }
    void set_full_screen(bool f) override { calls->push_back("setFullScreen " + std::to_string(f)); }
    void update_user_config(bool r) override { calls->push_back("updateUserConfig " + std::to_string(r)); }
    void update_multisampling() override { calls->push_back("updateMultisampling"); }
    void update_enhancement_config() override { calls->push_back("updateEnhancementConfig"); }
    void reset_rsp() override { calls->push_back("resetRSP"); }
    // Both arguments are logged in hex without a prefix or padding, so 0x123456 and 0x10 give
    // "loadUCodeGBI 123456 10".
    void load_ucode(uint32_t u, uint32_t d) override {
        char text[64];
        std::snprintf(text, sizeof text, "loadUCodeGBI %x %x", u, d);
        calls->push_back(text);
    }
    void process_display_lists(uint32_t p) override {
        char text[64];
        std::snprintf(text, sizeof text, "processDisplayLists %x", p);
        calls->push_back(text);
    }
    // Logged in decimal, unlike the hex calls above: 0x80700000 appears as 2154823680.
    void run_dummy_workload(uint32_t a) override { calls->push_back("dummy " + std::to_string(a)); }
    void update_screen() override { calls->push_back("updateScreen"); }
    void end() override { calls->push_back("end"); }
    uint32_t display_refresh_rate() const override { return refresh_rate; }
    uint32_t swap_chain_height() const override { return height; }
    bool sample_locations_supported() const override { return locations; }
    // Format 20 gets one mask and every other format the other, so a test can make the two differ.
    uint32_t sample_counts(uint32_t format) const override {
        return format == 20 ? color_counts : depth_counts;
    }
    bool high_color() const override { return hdr; }
    Lumo::TextureCache* texture_cache() override { return cache; }
};

} // namespace tavrinui_testing
