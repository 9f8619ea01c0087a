#include "Lumo/inspector.h"

// The loader's header first: the vk* names are its function-pointer variables.
#include "varnel/vulkan_command_list.h"
#include "varnel/vulkan_descriptor_set.h"
#include "varnel/vulkan_device.h"
#include "varnel/vulkan_framebuffer.h"
#include "varnel/vulkan_swap_chain.h"

#define IMGUI_IMPL_VULKAN_NO_PROTOTYPES
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>

#include <cfloat>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "Lumo/gizmo.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/plot.h"

namespace Lumo {

namespace {

// The settings file name ImGui points at; it outlives every context.
std::string& iniPathText() {
    static std::string path;
    return path;
}

void checkResult(VkResult result) {
    Inspector::checkVulkanResult(int32_t(result));
}

} // namespace

Inspector::VulkanObjects::~VulkanObjects() {
    VkDevice vkDevice = static_cast<VkDevice>(device);
    if (vkDevice == VK_NULL_HANDLE) return;
    if (renderPass != nullptr) vkDestroyRenderPass(vkDevice, static_cast<VkRenderPass>(renderPass), nullptr);
    if (descriptorPool != nullptr) {
        vkDestroyDescriptorPool(vkDevice, static_cast<VkDescriptorPool>(descriptorPool), nullptr);
    }
}

void (*Inspector::loadVulkanFunction(const char* name, void* instance))() {
    return vkGetInstanceProcAddr(static_cast<VkInstance>(instance), name);
}

Inspector::Inspector(varnel::RenderDevice* device, varnel::RenderSwapChain* swapChain, uint32_t graphicsAPI,
                     SDL_Window* window)
    : device_(dynamic_cast<varnel::VulkanDevice*>(device)),
      swapChain_(dynamic_cast<varnel::VulkanSwapChain*>(swapChain)), graphicsAPI_(graphicsAPI),
      window_(window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    Plot::createContext();
    Gizmo::createContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    if (!iniPathText().empty()) io.IniFilename = iniPathText().c_str();
    // The SDL back end's frame start runs on the frame-building thread: it must not also change
    // the cursor from there.
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // The SDL back end queries the video subsystem: a window handle without it is not one SDL
    // knows, and the inspector then takes no input. (The application starts video with
    // SDL_VideoInit, which SDL_WasInit does not count: ask for the running driver.)
    if (window_ != nullptr && SDL_GetCurrentVideoDriver() == nullptr) window_ = nullptr;
    if (window_ != nullptr) {
        ImGui_ImplSDL2_InitForVulkan(window_);
        // Where the mouse is now, as SDL's events left it (F1 runs on the event thread).
        if (SDL_GetMouseFocus() == window_) {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            mouse_.x = float(x);
            mouse_.y = float(y);
            mouse_.valid = true;
        }
    } else {
        io.DisplaySize = ImVec2(0, 0);
    }
    if (graphicsAPI_ == GraphicsAPIVulkan && device_ != nullptr && swapChain_ != nullptr) {
        setUpVulkan();
    }
    if (!vulkanReady_) {
        // No renderer back end builds the font atlas: build it here so frames can be built.
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
}

void Inspector::setUpVulkan() {
    VkInstance instance = device_->renderInterface->instance;
    ImGui_ImplVulkan_LoadFunctions(
        [](const char* name, void* user) { return loadVulkanFunction(name, user); }, instance);
    const std::unordered_map<VkDescriptorType, uint32_t> counts = {
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
    vulkanObjects_ = std::make_unique<VulkanObjects>();
    vulkanObjects_->device = device_->vk;
    const VkFormat format = swapChain_->pickedSurfaceFormat.format;
    VkRenderPass renderPass =
        varnel::createRenderPass(device_, &format, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
    VkDescriptorPool pool = varnel::createDescriptorPool(device_, counts, false);
    vulkanObjects_->renderPass = renderPass;
    vulkanObjects_->descriptorPool = pool;
    if (renderPass == VK_NULL_HANDLE || pool == VK_NULL_HANDLE) return; // inert: the error was printed

    varnel::VulkanCommandQueue* queue = swapChain_->commandQueue;
    ImGui_ImplVulkan_InitInfo info = {};
    info.Instance = instance;
    info.PhysicalDevice = device_->physicalDevice;
    info.Device = device_->vk;
    info.QueueFamily = queue->familyIndex;
    info.Queue = queue->queue->vk;
    info.PipelineCache = VK_NULL_HANDLE;
    info.DescriptorPool = pool;
    info.Subpass = 0;
    info.MinImageCount = 2;
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.Allocator = nullptr;
    info.CheckVkResultFn = checkResult;
    if (!ImGui_ImplVulkan_Init(&info, renderPass)) return;
    vulkanReady_ = true;

    // The font texture, uploaded through a list of the swap chain's queue (which holds the hardware
    // queue's lock while it submits).
    std::unique_ptr<varnel::RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<varnel::RenderCommandFence> fence = device_->createCommandFence();
    list->begin();
    ImGui_ImplVulkan_CreateFontsTexture(static_cast<varnel::VulkanCommandList*>(list.get())->vk);
    list->end();
    const varnel::RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    ImGui_ImplVulkan_DestroyFontUploadObjects();
}

Inspector::~Inspector() {
    if (vulkanReady_) {
        ImGui_ImplVulkan_Shutdown();
    }
    vulkanObjects_.reset();
    if (window_ != nullptr) {
        ImGui_ImplSDL2_Shutdown();
    }
    Gizmo::destroyContext(Gizmo::currentContext());
    Plot::destroyContext(Plot::currentContext());
    ImGui::DestroyContext();
}

void Inspector::checkVulkanResult(int32_t result) {
    if (result == 0) return;
    std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", unsigned(result));
}

void Inspector::setIniPath(const std::filesystem::path& path) {
    iniPathText() = path.string();
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui::GetIO().IniFilename = iniPathText().c_str();
    }
}

std::filesystem::path Inspector::iniPath() {
    return iniPathText();
}

void Inspector::newFrame() {
    mutex_.lock();
    if (window_ != nullptr) {
        platformFrame();
    }
    if (vulkanReady_) {
        ImGui_ImplVulkan_NewFrame();
    }
    ImGui::NewFrame();
    Gizmo::newFrame(Gizmo::frameData());
}

void Inspector::endFrame() {
    // The gizmo layer draws through ImGui's background list, so it ends before ImGui renders.
    Gizmo::endFrame();
    ImGui::Render();
    LayoutRecorder::endFrame();
    mutex_.unlock();
}

// The SDL back end's own frame start is not used on this thread: it grabs the X pointer
// (SDL_CaptureMouse) and queries the global mouse state, whose cached value SDL refreshes only on
// raw input events, from a thread that is not the event thread. The window size comes from SDL's
// window record, the mouse from the events handleEvent saw (all under the frame mutex).
void Inspector::platformFrame() {
    ImGuiIO& io = ImGui::GetIO();
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) width = height = 0;
    int pixelWidth = width, pixelHeight = height;
    SDL_GetWindowSizeInPixels(window_, &pixelWidth, &pixelHeight);
    io.DisplaySize = ImVec2(float(width), float(height));
    if (width > 0 && height > 0) {
        io.DisplayFramebufferScale =
            ImVec2(float(pixelWidth) / float(width), float(pixelHeight) / float(height));
    }
    const uint64_t now = SDL_GetPerformanceCounter();
    io.DeltaTime = lastFrameTime_ != 0 && now > lastFrameTime_
                       ? float(double(now - lastFrameTime_) / double(SDL_GetPerformanceFrequency()))
                       : 1.0f / 60.0f;
    lastFrameTime_ = now;
    io.MousePos = mouse_.valid ? ImVec2(mouse_.x, mouse_.y) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < 3; ++i) {
        // A press shorter than a frame still counts as held for one frame.
        io.MouseDown[i] = mouse_.pressed[i] || mouse_.held[i];
        mouse_.pressed[i] = false;
    }
}

void Inspector::draw(varnel::RenderCommandList* commandList) {
    std::lock_guard<std::mutex> lock(mutex_);
    ImDrawData* data = ImGui::GetDrawData();
    if (!vulkanReady_ || commandList == nullptr || data == nullptr) return;
    ImGui_ImplVulkan_RenderDrawData(data, static_cast<varnel::VulkanCommandList*>(commandList)->vk);
}

bool Inspector::handleEvent(const SDL_Event* event) {
    if (window_ == nullptr || event == nullptr) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    trackMouse(*event);
    const bool handled = ImGui_ImplSDL2_ProcessEvent(event);
    const ImGuiIO& io = ImGui::GetIO();
    switch (event->type) {
    // The 1.86 back end reports motion and button releases as not handled (it polls the mouse
    // at frame start); all four mouse types answer the wants-mouse flag.
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return handled && io.WantCaptureKeyboard;
    default:
        return false;
    }
}

void Inspector::trackMouse(const SDL_Event& event) {
    const SDL_Window* window = window_;
    auto fromWindow = [window](uint32_t windowId) { return SDL_GetWindowFromID(windowId) == window; };
    auto buttonIndex = [](uint8_t button) {
        return button == SDL_BUTTON_LEFT     ? 0
               : button == SDL_BUTTON_RIGHT  ? 1
               : button == SDL_BUTTON_MIDDLE ? 2
                                             : -1;
    };
    auto setMouse = [this](int x, int y) {
        mouse_.x = float(x);
        mouse_.y = float(y);
        mouse_.valid = true;
    };
    switch (event.type) {
    case SDL_MOUSEMOTION:
        if (fromWindow(event.motion.windowID)) setMouse(event.motion.x, event.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (!fromWindow(event.button.windowID)) break;
        setMouse(event.button.x, event.button.y);
        const int index = buttonIndex(event.button.button);
        if (index < 0) break;
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        mouse_.held[index] = down;
        if (down) mouse_.pressed[index] = true;
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE && fromWindow(event.window.windowID)) {
            // While a button is held the mouse stays ImGui's (a drag out of the window).
            if (!mouse_.held[0] && !mouse_.held[1] && !mouse_.held[2]) mouse_.valid = false;
        }
        break;
    default:
        break;
    }
}

} // namespace Lumo
