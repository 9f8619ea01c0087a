// The PNG reader of the fixture tool's comparison (the single-file library's code).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
