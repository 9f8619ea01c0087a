// Reads a PNG into R8G8B8A8 pixels (empty on failure).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::test {
std::vector<uint8_t> readPng(const std::string& path, uint32_t& width, uint32_t& height);
}
