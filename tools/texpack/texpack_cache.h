// The commands of texpack_tool that run a texture cache on the machine's device.
#pragma once

#include <string>
#include <vector>

int loadPacks(const std::vector<std::string>& arguments);
int editPack(const std::vector<std::string>& arguments);
