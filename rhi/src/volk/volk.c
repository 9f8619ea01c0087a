// The volk meta-loader, compiled once into the library (Debian ships it as source).
#include <volk.c>
