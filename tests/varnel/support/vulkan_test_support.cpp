/*
 * Turns on Vulkan validation for a test process and ties the errors it logs to the test that
 * caused them. A static object prepares a temporary directory and the environment during static
 * initialisation and deletes the directory at exit. The fixture remembers the log's length in
 * SetUp and, after destroying the device, searches the text added since then. When the setup
 * object is not enabled, the log functions report an empty log, so the fixture finds nothing to
 * fail on.
 */
#include "vulkan_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace varnel::test {

namespace {

struct ValidationSetup {
    bool enabled = false;
    std::filesystem::path logPath;

    ValidationSetup() {
        const char* flag = getenv("VARNEL_TEST_VALIDATION");
        if (flag != nullptr && std::string(flag) == "0") {
            return;
        }
        if (getenv("VK_INSTANCE_LAYERS") != nullptr || getenv("VK_LAYER_SETTINGS_PATH") != nullptr) {
            return; // the developer chose the layers and their settings
        }
        const bool layerInstalled =
            std::filesystem::exists("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json") ||
            std::filesystem::exists("/etc/vulkan/explicit_layer.d/VkLayer_khronos_validation.json");
        if (!layerInstalled) {
            return;
        }
        std::string dirTemplate =
            (std::filesystem::temp_directory_path() / "varnel-validation-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so from here on the string holds the real
        // directory name.
        if (mkdtemp(dirTemplate.data()) == nullptr) {
            return;
        }
        const std::filesystem::path dir = dirTemplate;
        logPath = dir / "validation.log";
        std::ofstream settings(dir / "vk_layer_settings.txt");
        settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                 << "khronos_validation.report_flags = error\n"
                 << "khronos_validation.log_filename = " << logPath.string() << "\n";
        settings.close();
        // Creating an empty log lets its size be read before the layer has written anything.
        std::ofstream(logPath).close();
        setenv("VK_LAYER_SETTINGS_PATH", (dir / "vk_layer_settings.txt").c_str(), 1);
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        // Set last, so that an early return leaves no log to read and no directory for the
        // destructor to remove.
        enabled = true;
    }

    ~ValidationSetup() {
        if (enabled) {
            // The error_code overload reports failure without throwing, which matters in a
            // destructor that runs at process exit.
            std::error_code ignored;
            std::filesystem::remove_all(logPath.parent_path(), ignored);
        }
    }
};

ValidationSetup& setup() {
    // Constructed on first use, so a caller in another file's static initialiser also finds it
    // ready.
    static ValidationSetup instance;
    return instance;
}

// Switch the layer on before any test loads Vulkan.
const bool switchedOn = (setup(), true);

} // namespace

bool validationEnabled() {
    return setup().enabled;
}

size_t validationLogSize() {
    if (!setup().enabled) {
        return 0;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(setup().logPath, error);
    return error ? 0 : static_cast<size_t>(size);
}

std::string validationLogSince(size_t offset) {
    if (!setup().enabled) {
        return {};
    }
    // Binary mode keeps offsets equal to the byte counts from validationLogSize. An offset at the
    // end of the log yields an empty string.
    std::ifstream log(setup().logPath, std::ios::binary);
    log.seekg(static_cast<std::streamoff>(offset));
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

void ValidatedVulkanTest::SetUp() {
    logOffset_ = validationLogSize();
}

void ValidatedVulkanTest::TearDown() {
    // Both are destroyed before the log is read, so errors raised by their destruction, such as
    // leaked objects, count against this test. The device goes first because the interface created
    // it.
    device.reset();
    renderInterface.reset();
    const std::string added = validationLogSince(logOffset_);
    if (added.find("Validation Error") != std::string::npos) {
        ADD_FAILURE() << "Vulkan validation errors:\n" << added;
    }
}

std::string ValidatedVulkanTest::takeValidationLog() {
    const std::string added = validationLogSince(logOffset_);
    // Advances by what was actually read instead of asking for the size again, so text logged in
    // between is not skipped: offset 100 plus 40 bytes read gives 140.
    logOffset_ += added.size();
    return added;
}

void ValidatedVulkanTest::createDevice(const std::string& preferredName) {
    renderInterface = createVulkanInterface(nullptr);
    ASSERT_NE(renderInterface, nullptr);
    device = renderInterface->createDevice(preferredName);
    ASSERT_NE(device, nullptr);
    // A borrowed pointer to the object that `device` owns. The cast relies on the Vulkan interface
    // creating VulkanDevice objects.
    vulkanDevice = static_cast<VulkanDevice*>(device.get());
}

} // namespace varnel::test
