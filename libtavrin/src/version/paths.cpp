/*
 * Keeps one process-wide configuration path behind a mutex; reads return a copy, made while the
 * lock is held.
 */
#include "tavrin/paths.hpp"

#include <mutex>

namespace tavrin {

namespace {
std::mutex path_mutex;
std::filesystem::path config_path;
} // namespace

void set_config_path(const std::filesystem::path& path) {
    std::lock_guard lock(path_mutex);
    config_path = path;
}

std::filesystem::path get_config_path() {
    std::lock_guard lock(path_mutex);
    return config_path;
}

} // namespace tavrin
