// The back end of the renderer's developer inspector: it owns the Dear ImGui context and the
// contexts of the plot and gizmo layers, connects ImGui to the program's SDL2 window for input,
// and brackets one ImGui frame at a time (the mutex is held from newFrame to endFrame and
// during draw). Dear ImGui 1.86 from the system.
//
// With Vulkan, ImGui's Vulkan renderer back end (built from the system's example sources without
// prototypes, its functions loaded through `loadVulkanFunction`) draws into a render pass in the
// swap chain's format. When the render pass or the descriptor pool cannot be created, or without
// Vulkan, the inspector still builds frames but `draw` records nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

struct SDL_Window;
union SDL_Event;

namespace varnel {
class RenderDevice;
class RenderSwapChain;
class RenderCommandList;
class VulkanDevice;
class VulkanSwapChain;
} // namespace varnel

namespace Lumo {

class Inspector {
public:
    static constexpr uint32_t GraphicsAPIVulkan = 1;

    // Vulkan objects of the renderer back end; destroying the record destroys the render pass, then
    // the pool (null handles are skipped).
    struct VulkanObjects {
        void* device = nullptr;         // VkDevice
        void* renderPass = nullptr;     // VkRenderPass
        void* descriptorPool = nullptr; // VkDescriptorPool
        ~VulkanObjects();
    };

    // With `GraphicsAPIVulkan`, a Vulkan device and swap chain get the renderer back end; any other
    // device (or none) leaves the inspector building frames that `draw` does not record.
    Inspector(varnel::RenderDevice* device, varnel::RenderSwapChain* swapChain, uint32_t graphicsAPI,
              SDL_Window* window);
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // Reports a non-zero result of ImGui's Vulkan back end on standard error.
    static void checkVulkanResult(int32_t result);
    // The instance-level entry point `name` of the Vulkan instance `instance` (a VkInstance).
    static void (*loadVulkanFunction(const char* name, void* instance))();
    // The settings file of every later ImGui context too (the text outlives the contexts).
    static void setIniPath(const std::filesystem::path& path);
    // The path last set; empty while ImGui keeps its default file name.
    static std::filesystem::path iniPath();

    // Locks the mutex and starts a frame (window size and the mouse from the events handled, ImGui,
    // gizmo layer); the lock is kept.
    void newFrame();
    // Ends the gizmo frame and ImGui's (its draw data stays until the next newFrame), unlocks.
    void endFrame();
    void draw(varnel::RenderCommandList* commandList);
    // Under the mutex: gives the event to ImGui and answers whether ImGui wants it: the mouse flag
    // for mouse motion, buttons and wheel, the keyboard flag for keys the back end took; false for
    // everything else.
    bool handleEvent(const SDL_Event* event);

    std::mutex& frameMutex() { return mutex_; }
    // Whether the Vulkan renderer back end is up (draw records).
    bool drawsWithVulkan() const { return vulkanReady_; }

private:
    // What SDL's events said of the mouse since the last frame.
    struct MouseState {
        float x = 0, y = 0;
        bool valid = false;
        bool held[3] = {false, false, false};
        bool pressed[3] = {false, false, false};
    };

    void setUpVulkan();
    // The platform side of a frame: display size, time step, mouse.
    void platformFrame();
    void trackMouse(const SDL_Event& event);

    varnel::VulkanDevice* device_ = nullptr;
    varnel::VulkanSwapChain* swapChain_ = nullptr;
    uint32_t graphicsAPI_ = 0;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<VulkanObjects> vulkanObjects_;
    bool vulkanReady_ = false;
    MouseState mouse_;
    uint64_t lastFrameTime_ = 0;
    std::mutex mutex_;
};

} // namespace Lumo
