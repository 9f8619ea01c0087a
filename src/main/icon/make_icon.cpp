// Draws the program's icon (a baseball: a white ball with two red seams) and writes it
// as a PNG. Run by the build; the PNG is embedded as the game's thumbnail and window icon.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <stb/stb_image_write.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon <out.png>\n");
        return 2;
    }
    constexpr int size = 64;
    constexpr int samples = 4; // per axis, for smooth edges
    std::vector<uint8_t> rgba(size * size * 4, 0);
    const double centre = size / 2.0, radius = size / 2.0 - 2.0;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; sy++) {
                for (int sx = 0; sx < samples; sx++) {
                    const double px = x + (sx + 0.5) / samples - centre;
                    const double py = y + (sy + 0.5) / samples - centre;
                    const double d = std::sqrt(px * px + py * py);
                    if (d > radius) continue;
                    double cr = 0.97, cg = 0.96, cb = 0.93;
                    if (d > radius - 2.0) cr = cg = cb = 0.55; // rim
                    // Two seams: arcs of circles centred outside the ball on either side.
                    for (int side = -1; side <= 1; side += 2) {
                        const double ox = px - side * radius * 1.45;
                        const double seam = std::abs(std::sqrt(ox * ox + py * py) - radius * 1.0);
                        if (seam < 1.6 && d < radius - 2.0) cr = 0.80, cg = 0.12, cb = 0.14;
                    }
                    r += cr, g += cg, b += cb, a += 1;
                }
            }
            const double n = samples * samples;
            uint8_t* p = &rgba[(y * size + x) * 4];
            if (a > 0) {
                p[0] = uint8_t(std::lround(255 * r / a));
                p[1] = uint8_t(std::lround(255 * g / a));
                p[2] = uint8_t(std::lround(255 * b / a));
            }
            p[3] = uint8_t(std::lround(255 * a / n));
        }
    }
    return stbi_write_png(argv[1], size, size, 4, rgba.data(), size * 4) ? 0 : 1;
}
