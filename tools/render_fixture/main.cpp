// lumo_render_fixture: renders one synthetic scene with the framebuffer renderer on the machine's
// Vulkan device, reads the colour target back and writes it as a PNG. With --compare it also checks
// the picture against a reference PNG: every channel of at least --min-share of the pixels within
// --tolerance.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readback.h"
#include "render_scenes.h"
#include "varnel/render_interface.h"

#include <stb_image.h>

namespace {

// Returns 2 so that a caller can write "return usage()". Bad arguments thus stay apart from a
// failed run or comparison, which exits with 1. The names come from the list that buildScene
// checks against.
int usage() {
    std::fprintf(stderr,
                 "usage: lumo_render_fixture --scene <name> [--scale <s>] [--ubershaders] [--samples <1|4>]\n"
                 "                           [--compare <reference.png> [--tolerance <n>] [--min-share <f>]] "
                 "<out.png>\n"
                 "scenes:");
    for (const std::string& name : lumo_scenes::sceneNames())
        std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

// Parses the arguments, renders the scene, writes the PNG and then compares it if asked. The
// picture is written before the comparison, so it is there to look at when the comparison fails.
int main(int argc, char** argv) {
    std::string scene, out, reference;
    float scale = 1.0f;
    bool ubershaders = false;
    uint32_t samples = 1;
    int tolerance = 2;
    double minShare = 0.999;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value it returns, so the loop doesn't read that value as an option
        // of its own. When the option is the last argument it returns nullptr and i stays put.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--scene") {
            const char* v = value();
            if (v == nullptr) return usage();
            scene = v;
        } else if (arg == "--scale") {
            const char* v = value();
            if (v == nullptr) return usage();
            // Text that isn't a number gives 0, which the range check after the loop refuses.
            scale = std::strtof(v, nullptr);
        } else if (arg == "--samples") {
            const char* v = value();
            if (v == nullptr) return usage();
            samples = uint32_t(std::strtoul(v, nullptr, 10));
        } else if (arg == "--ubershaders") {
            ubershaders = true;
        } else if (arg == "--compare") {
            const char* v = value();
            if (v == nullptr) return usage();
            reference = v;
        } else if (arg == "--tolerance") {
            const char* v = value();
            if (v == nullptr) return usage();
            tolerance = std::atoi(v);
        } else if (arg == "--min-share") {
            const char* v = value();
            if (v == nullptr) return usage();
            minShare = std::strtod(v, nullptr);
        } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
            // The first argument without a dash is the output path. A second one finds out already
            // set and falls through to usage().
            out = arg;
        } else {
            return usage();
        }
    }
    // The scale test is written as a negated range so that NaN is refused too: a comparison with
    // NaN is false, and the negation makes it an error.
    if (scene.empty() || out.empty() || !(scale >= 0.25f && scale <= 16.0f) ||
        (samples != 1 && samples != 4)) {
        return usage();
    }
    // The interface is declared before the device, so it is destroyed after it.
    std::unique_ptr<varnel::RenderInterface> renderInterface = varnel::createVulkanInterface(nullptr);
    if (!renderInterface) {
        std::fprintf(stderr, "No Vulkan interface.\n");
        return 1;
    }
    std::unique_ptr<varnel::RenderDevice> device = renderInterface->createDevice("");
    if (!device) {
        std::fprintf(stderr, "No Vulkan device.\n");
        return 1;
    }
    // Declared after the device: the workload's buffers go before it.
    lumo_scenes::SceneData data;
    if (!lumo_scenes::buildScene(scene, scale, data)) {
        std::fprintf(stderr, "Unknown scene \"%s\".\n", scene.c_str());
        return usage();
    }
    std::vector<uint8_t> pixels;
    {
        // The renderer lives in this inner block and is gone before the picture is encoded, while
        // pixels, device and data outlive it.
        Lumo::MultisamplingDesc multisampling;
        multisampling.sampleCount = samples;
        multisampling.sampleLocationsEnabled = false;
        lumo_scenes::SceneRenderer renderer(renderInterface.get(), device.get(), multisampling);
        // Waits until the scene's specialised pipelines are built, so the picture doesn't depend
        // on how fast they compile. With --ubershaders they are not used and the wait is skipped.
        if (!ubershaders) renderer.compileSpecialized(data);
        pixels = renderer.render(data, ubershaders);
    }
    if (pixels.empty()) {
        std::fprintf(stderr, "Nothing was read back.\n");
        return 1;
    }
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255; // the PNG shows colour; the alpha channel holds coverage
    if (!lumo_test::writePngFile(out, data.targetWidth, data.targetHeight, pixels.data())) {
        std::fprintf(stderr, "Could not write %s.\n", out.c_str());
        return 1;
    }
    std::printf("%s: %ux%u\n", out.c_str(), data.targetWidth, data.targetHeight);
    if (reference.empty()) return 0;

    int w = 0, h = 0, channels = 0;
    // Asking for four channels gives the reference the same layout as pixels, even when the file
    // has no alpha; stb_image then fills in 255.
    stbi_uc* ref = stbi_load(reference.c_str(), &w, &h, &channels, 4);
    if (ref == nullptr) {
        std::fprintf(stderr, "Could not read the reference %s.\n", reference.c_str());
        return 1;
    }
    // The loop below uses one index for both buffers, so the sizes must agree first.
    if (uint32_t(w) != data.targetWidth || uint32_t(h) != data.targetHeight) {
        std::fprintf(stderr, "The reference is %dx%d, the picture %ux%u.\n", w, h, data.targetWidth,
                     data.targetHeight);
        stbi_image_free(ref);
        return 1;
    }
    size_t matching = 0;
    const size_t count = size_t(w) * size_t(h);
    for (size_t p = 0; p < count; ++p) {
        bool same = true;
        for (int c = 0; c < 4; ++c) {
            // The bytes are widened to int before subtracting, so 100 against 102 gives 2 and
            // passes at tolerance 2, while 100 against 103 fails.
            same = same && std::abs(int(ref[p * 4 + c]) - int(pixels[p * 4 + c])) <= tolerance;
        }
        matching += same;
    }
    stbi_image_free(ref);
    const double share = double(matching) / double(count);
    std::printf("%.5f of the pixels within %d of the reference\n", share, tolerance);
    // With 76800 pixels and the default 0.999, 76 pixels may differ (0.99901) but 77 may not
    // (0.998997).
    if (share < minShare) {
        std::fprintf(stderr, "Too few pixels match the reference (%.5f < %.5f).\n", share, minShare);
        return 1;
    }
    return 0;
}
