// Builds the prompt font: a small TrueType file with a picture at every code point the input
// module's glyph lookup returns (controller buttons, sticks, triggers, and key caps for keyboard
// keys). The artwork is drawn here from simple shapes: rings, discs, rounded caps, triangles and
// a blocky 5 x 7 letter grid.
//
// Usage: make_promptfont <output.ttf>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// A point in font units, with y pointing up. `on` tells a point on the outline from the control
// point of a quadratic curve; braces with only x and y make an outline point.
struct Point {
    int x, y;
    bool on = true;
};
using Contour = std::vector<Point>;

// Clockwise contours add ink and counter-clockwise ones inside them cut holes, so a ring is a pair
// of contours. The default advance equals the 1000 units per em written to the head table.
struct Glyph {
    std::vector<Contour> contours;
    int advance = 1000;
};

constexpr double kPi = 3.14159265358979323846;

// A circle of 8 quadratic arcs; clockwise for filled shapes, counter-clockwise for holes.
Contour Circle(int cx, int cy, int r, bool clockwise) {
    Contour c;
    // Control points lie where the tangents of neighbouring arc ends meet, at r / cos(22.5°),
    // about 1.082 r. For r = 440 that is a distance of 476.
    const double k = 1.0 / std::cos(kPi / 8.0);
    for (int i = 0; i < 8; ++i) {
        // `a` is an arc's start, at multiples of 45°, and `b` the control point halfway to the
        // next. With y up, negative angles run clockwise.
        double a = (clockwise ? -1 : 1) * (static_cast<double>(i) * kPi / 4.0);
        double b = (clockwise ? -1 : 1) * ((static_cast<double>(i) + 0.5) * kPi / 4.0);
        c.push_back({cx + static_cast<int>(std::lround(r * std::cos(a))),
                     cy + static_cast<int>(std::lround(r * std::sin(a))), true});
        c.push_back({cx + static_cast<int>(std::lround(r * k * std::cos(b))),
                     cy + static_cast<int>(std::lround(r * k * std::sin(b))), false});
    }
    return c;
}

// Needs x0 < x1 and y0 < y1; swapping one pair would turn the orientation round, and ink would
// become a hole.
Contour Rect(int x0, int y0, int x1, int y1, bool clockwise) {
    if (clockwise) return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A rectangle with quarter-circle corners (quadratic).
Contour RoundRect(int x0, int y0, int x1, int y1, int r, bool clockwise) {
    // Each corner is one control point between two outline points. `r` may be at most half the
    // shorter side; at exactly half, as in Pill, the straight part shrinks to nothing. Reversing
    // the list keeps each control point between its neighbours.
    Contour c = {{x0, y0 + r}, {x0, y1 - r}, {x0, y1, false}, {x0 + r, y1}, {x1 - r, y1}, {x1, y1, false},
                 {x1, y1 - r}, {x1, y0 + r}, {x1, y0, false}, {x1 - r, y0}, {x0 + r, y0}, {x0, y0, false}};
    if (!clockwise) std::reverse(c.begin(), c.end());
    return c;
}

// Accepts points in either direction, so callers such as Arrow and Trigger need not care about the
// order in which they list them.
Contour Polygon(std::vector<Point> pts, bool clockwise) {
    // Signed area decides the orientation; TrueType filled contours run clockwise.
    long long area = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const Point& a = pts[i];
        const Point& b = pts[(i + 1) % pts.size()];
        // Adds up to twice the area, positive for counter-clockwise: (0,0), (1,0), (0,1) gives 1.
        // The 64-bit products keep large coordinates from overflowing.
        area += static_cast<long long>(a.x) * b.y - static_cast<long long>(b.x) * a.y;
    }
    bool is_cw = area < 0;
    if (is_cw != clockwise) std::reverse(pts.begin(), pts.end());
    return pts;
}

void Add(Glyph& g, Contour c) {
    g.contours.push_back(std::move(c));
}

// A triangle pointing in a direction (0 up, 1 right, 2 down, 3 left) centred at (cx, cy).
Contour Arrow(int cx, int cy, int s, int dir) {
    // The tip lies `s` from the centre and the base s / 2 behind it, with a half width of `s`: for
    // s = 200 the arrow is 300 long and 400 wide.
    std::vector<Point> p;
    switch (dir) {
    case 0:
        p = {{cx, cy + s}, {cx + s, cy - s / 2}, {cx - s, cy - s / 2}};
        break;
    case 1:
        p = {{cx + s, cy}, {cx - s / 2, cy - s}, {cx - s / 2, cy + s}};
        break;
    case 2:
        p = {{cx, cy - s}, {cx - s, cy + s / 2}, {cx + s, cy + s / 2}};
        break;
    default:
        p = {{cx - s, cy}, {cx + s / 2, cy + s}, {cx + s / 2, cy - s}};
        break;
    }
    return Polygon(p, true);
}

// 5 x 7 letters, top row first; '#' is ink.
const std::map<char, const char*> kLetters = {
    {'A', ".###.#...##...#######...##...##...#"}, {'B', "####.#...#####.#...##...##...#####."},
    {'C', ".####.....#....#....#....#.....####"}, {'D', "####.#...##...##...##...##...#####."},
    {'E', "######....####.#....#....#....#####"}, {'F', "######....####.#....#....#....#...."},
    {'G', ".####.....#....#..###...##...#.####"}, {'H', "#...##...#######...##...##...##...#"},
    {'I', "#####..#....#....#....#....#..#####"}, {'J', "..###...#....#....#....##...#.###."},
    {'K', "#...##..#.###..#..#.#...##...##...#"}, {'L', "#....#....#....#....#....#....#####"},
    {'M', "#...###.###.#.##...##...##...##...#"}, {'N', "#...###..##.#.##..###...##...##...#"},
    {'O', ".###.#...##...##...##...##...#.###."}, {'P', "####.#...##...#####.#....#....#...."},
    {'Q', ".###.#...##...##...##.#.##..#..##.#"}, {'R', "####.#...##...#####.#..#.#...##...#"},
    {'S', ".#####.....#....###.....#....######"}, {'T', "#####..#....#....#....#....#....#.."},
    {'U', "#...##...##...##...##...##...#.###."}, {'V', "#...##...##...##...#.#.#..#.#...#.."},
    {'W', "#...##...##...##...##.#.###.###...#"}, {'X', "#...#.#.#...#...#.#.#...##...##...#"},
    {'Y', "#...#.#.#...#....#....#....#....#.."}, {'Z', "#####....#...#...#...#...#....#####"},
    {'0', ".###.#..###.#.###..#.###...#.###.."},  {'1', "..#...##....#....#....#....#...###."},
    {'2', ".###.#...#....#...#...#...#...#####"}, {'3', "####.....#....#.###.....#....#####."},
    {'4', "...#...##..#.#.#..#.#####...#....#."}, {'5', "######....####.....#....#....#####."},
    {'6', ".###.#....#....####.#...##...#.###."}, {'7', "#####....#...#...#...#....#....#..."},
    {'8', ".###.#...##...#.###.#...##...#.###."}, {'9', ".###.#...##...#.####....#....#.###."},
};

// Draws text in the letter grid with its top-left corner at (x, y) and a cell size.
int Text(Glyph& g, const std::string& s, int x, int y, int cell) {
    // Each ink cell becomes its own square contour, with row 0 directly below `y`. A character
    // without an entry, such as a lower-case letter, draws nothing but still takes up its space.
    for (char ch : s) {
        auto it = kLetters.find(ch);
        if (it != kLetters.end())
            for (int r = 0; r < 7; ++r)
                for (int c = 0; c < 5; ++c)
                    if (it->second[r * 5 + c] == '#')
                        Add(g,
                            Rect(x + c * cell, y - (r + 1) * cell, x + (c + 1) * cell, y - r * cell, true));
        // Five cells of letter and one of gap.
        x += 6 * cell;
    }
    return x;
}

// Leaves out the gap after the last letter: "F1" at cell 60 is 2 * 360 - 60 = 660 wide. An empty
// text would give -cell.
int TextWidth(const std::string& s, int cell) {
    return static_cast<int>(s.size()) * 6 * cell - cell;
}

// A key cap with a label: wide enough for the label.
Glyph KeyCap(const std::string& label, int cell = 60) {
    Glyph g;
    // The cap grows only for long labels: "A" at cell 60 is 300 wide and keeps the minimum of 800,
    // while "SPACE" at cell 45 is 1305 wide and gets 1565.
    int w = std::max(800, TextWidth(label, cell) + 260);
    g.advance = w + 100;
    Add(g, RoundRect(50, -100, 50 + w, 750, 120, true));
    // The counter-clockwise inner outline sits 60 units inside the outer one and leaves a frame of
    // that thickness.
    Add(g, RoundRect(110, -40, 50 + w - 60, 690, 80, false));
    int tw = TextWidth(label, cell);
    // 325 is the middle of the cap's height, -100 to 750. Text wants the top edge, so half of the
    // 7 rows is added: 325 + 210 = 535 at cell 60.
    Text(g, label, 50 + (w - tw) / 2, 325 + 7 * cell / 2, cell);
    return g;
}

// The frame and advance match those of a one-letter KeyCap, so arrows line up with letter keys.
Glyph KeyArrow(int dir) {
    Glyph g;
    Add(g, RoundRect(50, -100, 850, 750, 120, true));
    Add(g, RoundRect(110, -40, 790, 690, 80, false));
    Add(g, Arrow(450, 325, 200, dir));
    g.advance = 900;
    return g;
}

Glyph Circled(const std::string& label) {
    Glyph g;
    Add(g, Circle(500, 325, 440, true));
    Add(g, Circle(500, 325, 380, false));
    // "F10" to "F12" have three characters: cell 45 makes them 765 wide instead of 1020, against a
    // ring 880 across.
    int cell = label.size() > 2 ? 45 : 60;
    Text(g, label, 500 - TextWidth(label, cell) / 2, 325 + 7 * cell / 2, cell);
    return g;
}

// Face buttons: a diamond of four dots, the pressed one filled large.
Glyph FaceButton(int which) { // 0 bottom, 1 right, 2 left, 3 top
    Glyph g;
    const int pos[4][2] = {{500, 0}, {800, 325}, {200, 325}, {500, 650}};
    for (int i = 0; i < 4; ++i) {
        // The pressed button is a solid disc of radius 150; the others are rings from 60 to 110.
        if (i == which) {
            Add(g, Circle(pos[i][0], pos[i][1], 150, true));
        } else {
            Add(g, Circle(pos[i][0], pos[i][1], 110, true));
            Add(g, Circle(pos[i][0], pos[i][1], 60, false));
        }
    }
    return g;
}

// D-pad: a plus with one arm filled.
Glyph DPad(int dir) {
    Glyph g;
    // `c` is the height of the centre, `a` half the width of an arm and `l` its reach from the
    // centre. The arms are listed up, right, down, left, the same numbering Arrow uses.
    const int c = 325, a = 110, l = 400;
    const int arms[4][4] = {{500 - a, c + a, 500 + a, c + l},
                            {500 + a, c - a, 500 + l, c + a},
                            {500 - a, c - l, 500 + a, c - a},
                            {500 - l, c - a, 500 - a, c + a}};
    Add(g, Rect(500 - a, c - a, 500 + a, c + a, true));
    for (int i = 0; i < 4; ++i) {
        const int* r = arms[i];
        Add(g, Rect(r[0], r[1], r[2], r[3], true));
        // The arms not chosen are hollowed with a 40-unit border: the upper arm of 220 x 290 gets
        // a hole of 140 x 210. The middle square stays filled in every glyph.
        if (i != dir) Add(g, Rect(r[0] + 40, r[1] + 40, r[2] - 40, r[3] - 40, false));
    }
    return g;
}

// A stick: a ring with a direction arrow; the right stick has a dot in the middle.
Glyph Stick(int dir, bool right) {
    Glyph g;
    Add(g, Circle(500, 325, 430, true));
    Add(g, Circle(500, 325, 370, false));
    // Indexed by the same direction as Arrow, so the triangle is shifted the way it points.
    const int off[4][2] = {{0, 180}, {180, 0}, {0, -180}, {-180, 0}};
    Add(g, Arrow(500 + off[dir][0], 325 + off[dir][1], 130, dir));
    // The dot reaches 60 from the centre while the arrow's base is 180 - 65 = 115 away, so they do
    // not touch.
    if (right) Add(g, Circle(500, 325, 60, true));
    return g;
}

// A left press is a ring around a solid disc; a right press has a larger disc with a hole cut into
// it, which gives two rings.
Glyph StickPress(bool right) {
    Glyph g;
    Add(g, Circle(500, 325, 430, true));
    Add(g, Circle(500, 325, 370, false));
    Add(g, Circle(500, 325, right ? 250 : 160, true));
    if (right) Add(g, Circle(500, 325, 150, false));
    return g;
}

Glyph Shoulder(bool right) {
    Glyph g;
    Add(g, RoundRect(80, 150, 920, 500, 150, true));
    Add(g, RoundRect(140, 210, 860, 440, 100, false));
    // 75 and 105 are half the width and height of one letter at cell 30, so it is centred on (500,
    // 325).
    Text(g, right ? "R" : "L", 500 - 75, 325 + 105, 30);
    return g;
}

Glyph Trigger(bool right, bool released) {
    Glyph g;
    // Both outlines are listed counter-clockwise; Polygon reverses the outer one into ink and
    // leaves the inner one as the hole.
    Add(g, Polygon({{200, -50}, {800, -50}, {800, 500}, {650, 720}, {350, 720}, {200, 500}}, true));
    Add(g, Polygon({{260, 10}, {740, 10}, {740, 480}, {620, 660}, {380, 660}, {260, 480}}, false));
    Text(g, right ? "R" : "L", 500 - 75, 200 + 105, 30);
    // Released shows an arrow up, pressed an arrow down, both above the letter.
    if (released)
        Add(g, Arrow(500, 520, 90, 0));
    else
        Add(g, Arrow(500, 520, 90, 2));
    return g;
}

Glyph Pill(const std::string& label) {
    Glyph g;
    // The radius is half of the 450-unit height, so both ends are semicircles; the inner outline
    // does the same with 165 of 330.
    Add(g, RoundRect(80, 100, 920, 550, 225, true));
    Add(g, RoundRect(140, 160, 860, 490, 165, false));
    int cell = 40;
    Text(g, label, 500 - TextWidth(label, cell) / 2, 325 + 7 * cell / 2, cell);
    return g;
}

// ------------------------------------------------------------------ TrueType writer

struct Writer {
    std::vector<uint8_t> b;
    // Keeps the low 8 bits. The wider writers build on this and put the high byte first, the order
    // TrueType requires.
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    // Negative values are stored in two's complement: -100 becomes 0xFF9C.
    void i16(int v) { u16(static_cast<uint16_t>(static_cast<int16_t>(v))); }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void pad() {
        while (b.size() % 4)
            u8(0);
    }
};

// Writes one simple glyph: contour count, bounding box, contour ends, flags, then all x and all y
// steps. A glyph without contours gives no bytes and leaves the four bounds as the caller set
// them.
std::vector<uint8_t> EncodeGlyph(const Glyph& g, int& xmin, int& ymin, int& xmax, int& ymax) {
    Writer w;
    if (g.contours.empty()) return {};
    // Start values beyond any coordinate, so the first point replaces them. Control points count
    // too, but in Circle and RoundRect they do not reach past the outline's extremes.
    xmin = ymin = 1 << 30;
    xmax = ymax = -(1 << 30);
    for (auto& c : g.contours)
        for (auto& p : c) {
            xmin = std::min(xmin, p.x);
            ymin = std::min(ymin, p.y);
            xmax = std::max(xmax, p.x);
            ymax = std::max(ymax, p.y);
        }
    w.i16(static_cast<int>(g.contours.size()));
    w.i16(xmin);
    w.i16(ymin);
    w.i16(xmax);
    w.i16(ymax);
    // The format stores the index of each contour's last point, counted through the whole glyph:
    // two circles of 16 points give 15 and 31. Starting at -1 makes the sums come out as indices.
    int end = -1;
    for (auto& c : g.contours) {
        end += static_cast<int>(c.size());
        w.u16(static_cast<uint32_t>(end));
    }
    w.u16(0); // no instructions
    for (auto& c : g.contours)
        for (auto& p : c)
            w.u8(p.on ? 1 : 0); // 16-bit deltas for x and y
    // Steps are relative to the previous point, also from one contour to the next, so `last` is
    // not reset between contours. Only the y pass starts again from 0.
    int last = 0;
    for (auto& c : g.contours)
        for (auto& p : c) {
            w.i16(p.x - last);
            last = p.x;
        }
    last = 0;
    for (auto& c : g.contours)
        for (auto& p : c) {
            w.i16(p.y - last);
            last = p.y;
        }
    return w.b;
}

// Assembles the font in memory from pairs of code point and glyph. Code points must be distinct
// and below 0xFFFF, since the character map stores them in 16 bits and uses 0xFFFF as its end
// mark. A glyph's index is its place after sorting.
std::vector<uint8_t> BuildFont(const std::vector<std::pair<uint32_t, Glyph>>& glyphs_in) {
    // Glyph 0 is .notdef (an empty box).
    std::vector<std::pair<uint32_t, Glyph>> glyphs;
    Glyph notdef;
    Add(notdef, Rect(100, 0, 700, 700, true));
    Add(notdef, Rect(160, 60, 640, 640, false));
    notdef.advance = 800;
    glyphs.push_back({0, notdef});
    for (auto& g : glyphs_in)
        glyphs.push_back(g);
    // The first element is skipped because .notdef must remain glyph 0. The rest are sorted
    // because the character map needs its segments in ascending order.
    std::sort(glyphs.begin() + 1, glyphs.end(), [](auto& a, auto& b) { return a.first < b.first; });
    const int n = static_cast<int>(glyphs.size());

    Writer glyf, loca, hmtx;
    int gxmin = 0, gymin = 0, gxmax = 0, gymax = 0, max_points = 0, max_contours = 0, max_adv = 0;
    for (auto& [cp, g] : glyphs) {
        // The offset is noted before the glyph is appended, and one more follows the loop. A
        // glyph's length is the difference between two neighbours, so n glyphs need n + 1 entries.
        loca.u32(static_cast<uint32_t>(glyf.b.size()));
        // Zeros cover a glyph without contours, for which EncodeGlyph sets nothing.
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        auto data = EncodeGlyph(g, x0, y0, x1, y1);
        glyf.b.insert(glyf.b.end(), data.begin(), data.end());
        // Keeps every glyph offset a multiple of 4; the loca entries count these filler bytes as
        // part of the glyph.
        glyf.pad();
        gxmin = std::min(gxmin, x0);
        gymin = std::min(gymin, y0);
        gxmax = std::max(gxmax, x1);
        gymax = std::max(gymax, y1);
        int pts = 0;
        for (auto& c : g.contours)
            pts += static_cast<int>(c.size());
        max_points = std::max(max_points, pts);
        max_contours = std::max(max_contours, static_cast<int>(g.contours.size()));
        max_adv = std::max(max_adv, g.advance);
        // One pair for every glyph: advance, then left side bearing, which is the glyph's smallest
        // x.
        hmtx.u16(static_cast<uint32_t>(g.advance));
        hmtx.i16(x0);
    }
    loca.u32(static_cast<uint32_t>(glyf.b.size()));

    Writer head;
    head.u32(0x00010000);
    head.u32(0x00010000);
    head.u32(0); // checksum adjustment (not checked by readers we use)
    head.u32(0x5F0F3CF5);
    head.u16(0x000B);
    // Units per em, the scale of all the drawing functions above.
    head.u16(1000);
    for (int i = 0; i < 4; ++i)
        head.u32(0); // created, modified
    head.i16(gxmin);
    head.i16(gymin);
    head.i16(gxmax);
    head.i16(gymax);
    head.u16(0);
    head.u16(8);
    head.i16(2);
    // Has to agree with the 32-bit offsets written to loca.
    head.i16(1); // long offsets
    head.i16(0);

    Writer hhea;
    hhea.u32(0x00010000);
    // Ascent 800 and descent -200 add up to the em of 1000; key caps, from -100 to 750, fit
    // between them.
    hhea.i16(800);
    hhea.i16(-200);
    hhea.i16(0);
    hhea.u16(static_cast<uint32_t>(max_adv));
    hhea.i16(gxmin);
    hhea.i16(0);
    hhea.i16(gxmax);
    hhea.i16(1);
    hhea.i16(0);
    hhea.i16(0);
    for (int i = 0; i < 4; ++i)
        hhea.i16(0);
    hhea.i16(0);
    // The number of advance and bearing pairs in hmtx. It equals the glyph count because each
    // glyph has its own pair.
    hhea.u16(static_cast<uint32_t>(n));

    Writer maxp;
    maxp.u32(0x00010000);
    maxp.u16(static_cast<uint32_t>(n));
    // The largest point and contour counts of a single glyph, by which readers may size their
    // buffers. The composite limits that follow are 0, as no glyph is built from others.
    maxp.u16(static_cast<uint32_t>(max_points));
    maxp.u16(static_cast<uint32_t>(max_contours));
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(2);
    for (int i = 0; i < 8; ++i)
        maxp.u16(0);

    // cmap: format 4, one segment per code point.
    Writer cmap;
    std::vector<std::pair<uint32_t, int>> map;
    // Starts at 1: .notdef gets no code point and is reached only when a lookup fails.
    for (int i = 1; i < n; ++i)
        map.push_back({glyphs[static_cast<size_t>(i)].first, i});
    // One extra segment, because format 4 has to end with one for 0xFFFF.
    const int seg = static_cast<int>(map.size()) + 1;
    cmap.u16(0);
    cmap.u16(1);
    cmap.u16(3);
    cmap.u16(1);
    // The subtable's offset: 4 bytes of header and 8 for the single encoding record.
    cmap.u32(12);
    Writer f4;
    // Finds the largest power of two not above `seg`, for the binary search fields. The 102 glyphs
    // passed by main give 103 segments, so 64 and 6; the fields become 206, 128, 6 and 78.
    int pow2 = 1, log2 = 0;
    while (pow2 * 2 <= seg) {
        pow2 *= 2;
        ++log2;
    }
    f4.u16(4);
    // 14 bytes of header, 2 of padding and four 16-bit arrays of `seg` entries: 840 bytes for 103
    // segments.
    f4.u16(static_cast<uint32_t>(16 + seg * 8));
    f4.u16(0);
    f4.u16(static_cast<uint32_t>(seg * 2));
    f4.u16(static_cast<uint32_t>(pow2 * 2));
    f4.u16(static_cast<uint32_t>(log2));
    f4.u16(static_cast<uint32_t>(seg * 2 - pow2 * 2));
    // The arrays follow in fixed order: end codes, padding, start codes, deltas, range offsets.
    // Each segment holds one code point, so its end and start are equal.
    for (auto& m : map)
        f4.u16(m.first);
    f4.u16(0xFFFF);
    f4.u16(0);
    for (auto& m : map)
        f4.u16(m.first);
    f4.u16(0xFFFF);
    // A reader adds the delta to the code point modulo 65536. For 0x2196 (8598) as glyph 1 the
    // delta is -8597, stored as 56939, and 8598 + 56939 = 65537 wraps to 1.
    for (auto& m : map)
        f4.u16(static_cast<uint32_t>((m.second - static_cast<int>(m.first)) & 0xFFFF));
    // Sends 0xFFFF to glyph 0, since 0xFFFF + 1 wraps to 0.
    f4.u16(1);
    // A range offset of 0 tells the reader to use the delta alone.
    for (int i = 0; i < seg; ++i)
        f4.u16(0);
    cmap.b.insert(cmap.b.end(), f4.b.begin(), f4.b.end());

    // name: family, style, full name and PostScript name (Windows, Unicode).
    const std::vector<std::pair<int, std::string>> names = {
        {1, "promptfont"}, {2, "Regular"}, {4, "promptfont"}, {6, "promptfont"}};
    Writer name, strings;
    name.u16(0);
    name.u16(static_cast<uint32_t>(names.size()));
    // Where the texts begin, after 6 bytes of header and 12 per record: 54 for four names.
    name.u16(static_cast<uint32_t>(6 + 12 * names.size()));
    for (auto& [id, text] : names) {
        name.u16(3);
        name.u16(1);
        name.u16(0x409);
        name.u16(static_cast<uint32_t>(id));
        // Length and offset count bytes, two per character: "Regular" is 14 long and starts at 20,
        // behind "promptfont". The offset must be taken before the text is appended.
        name.u16(static_cast<uint32_t>(text.size() * 2));
        name.u16(static_cast<uint32_t>(strings.b.size()));
        for (char c : text)
            strings.u16(static_cast<unsigned char>(c));
    }
    name.b.insert(name.b.end(), strings.b.begin(), strings.b.end());

    Writer post;
    // This version of the table carries no glyph names, so only its fixed fields follow.
    post.u32(0x00030000);
    for (int i = 0; i < 7; ++i)
        post.u32(0);

    // The directory must be in ascending tag order, so a new table has to be inserted at its
    // alphabetical place.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tables = {
        {"cmap", cmap.b}, {"glyf", glyf.b}, {"head", head.b}, {"hhea", hhea.b}, {"hmtx", hmtx.b},
        {"loca", loca.b}, {"maxp", maxp.b}, {"name", name.b}, {"post", post.b}};
    Writer out;
    const int nt = static_cast<int>(tables.size());
    // The same search fields as in the character map, in units of 16-byte records: 9 tables give 8
    // and 3, so 128, 3 and 16 are written.
    int p2 = 1, l2 = 0;
    while (p2 * 2 <= nt) {
        p2 *= 2;
        ++l2;
    }
    out.u32(0x00010000);
    out.u16(static_cast<uint32_t>(nt));
    out.u16(static_cast<uint32_t>(p2 * 16));
    out.u16(static_cast<uint32_t>(l2));
    out.u16(static_cast<uint32_t>(nt * 16 - p2 * 16));
    // The first table follows the 12-byte header and the directory: 156 for 9 tables, already a
    // multiple of 4.
    uint32_t offset = static_cast<uint32_t>(12 + 16 * nt);
    std::vector<uint8_t> body;
    for (auto& [tag, data] : tables) {
        // The checksum adds the table as big-endian 32-bit words and wraps on overflow. Missing
        // bytes of the last word count as 0, the same as the padding added below.
        uint32_t sum = 0;
        for (size_t i = 0; i < data.size(); i += 4) {
            uint32_t v = 0;
            for (size_t k = 0; k < 4; ++k)
                v = (v << 8) | (i + k < data.size() ? data[i + k] : 0);
            sum += v;
        }
        for (char c : tag)
            out.u8(static_cast<uint8_t>(c));
        out.u32(sum);
        out.u32(offset + static_cast<uint32_t>(body.size()));
        // The true length, without padding. The padding after the data only keeps the next table's
        // offset a multiple of 4.
        out.u32(static_cast<uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        while (body.size() % 4)
            body.push_back(0);
    }
    out.b.insert(out.b.end(), body.begin(), body.end());
    return out.b;
}

} // namespace

// Pairs each code point with its picture, then builds and writes the font. The order of the
// entries is free because BuildFont sorts them, but a code point may be added only once.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_promptfont <output.ttf>\n");
        return 2;
    }
    std::vector<std::pair<uint32_t, Glyph>> g;
    // Keyboard: full-width letters and digits, circled F1 to F12, named keys, arrows, shift.
    for (char c = 'A'; c <= 'Z'; ++c)
        g.push_back({0xFF21u + static_cast<uint32_t>(c - 'A'), KeyCap(std::string(1, c))});
    for (char c = '0'; c <= '9'; ++c)
        g.push_back({0xFF10u + static_cast<uint32_t>(c - '0'), KeyCap(std::string(1, c))});
    // The code points start at 0x2460 for F1, so F12 gets 0x246B.
    for (int i = 1; i <= 12; ++i)
        g.push_back({0x2460u + static_cast<uint32_t>(i - 1), Circled("F" + std::to_string(i))});
    const std::pair<uint32_t, const char*> named[] = {
        {0x242E, "RET"},  {0x242F, "ESC"},  {0x242D, "BS"},  {0x242B, "TAB"}, {0x243A, "SPACE"},
        {0x242C, "CAPS"}, {0x2430, "PRT"},  {0x2431, "SCR"}, {0x2432, "PAU"}, {0x2434, "INS"},
        {0x2435, "HOME"}, {0x2436, "PGUP"}, {0x2437, "DEL"}, {0x2438, "END"}, {0x2439, "PGDN"},
        {0x2433, "NUM"},  {0x2429, "SHIFT"}};
    // The smaller cell keeps long labels short: the cap for "SHIFT" is 1565 wide instead of 2000
    // at the default cell of 60.
    for (auto& [cp, label] : named)
        g.push_back({cp, KeyCap(label, 45)});
    g.push_back({0x23F6, KeyArrow(0)});
    g.push_back({0x23F5, KeyArrow(1)});
    g.push_back({0x23F7, KeyArrow(2)});
    g.push_back({0x23F4, KeyArrow(3)});
    // Controller buttons.
    g.push_back({0x21A7, FaceButton(0)});
    g.push_back({0x21A6, FaceButton(1)});
    g.push_back({0x21A4, FaceButton(2)});
    g.push_back({0x21A5, FaceButton(3)});
    g.push_back({0x21FA, Pill("BACK")});
    g.push_back({0x21F9, Pill("HOME")});
    g.push_back({0x21FB, Pill("START")});
    g.push_back({0x21BA, StickPress(false)});
    g.push_back({0x21BB, StickPress(true)});
    g.push_back({0x2198, Shoulder(false)});
    g.push_back({0x2199, Shoulder(true)});
    g.push_back({0x219F, DPad(0)});
    g.push_back({0x21A0, DPad(1)});
    g.push_back({0x21A1, DPad(2)});
    g.push_back({0x219E, DPad(3)});
    g.push_back({0x21E5, Pill("M1")});
    g.push_back({0x2276, Pill("P1")});
    g.push_back({0x2277, Pill("P2")});
    g.push_back({0x2278, Pill("P3")});
    g.push_back({0x2279, Pill("P4")});
    g.push_back({0x21E7, Pill("PAD")});
    // Sticks: left X +/-, left Y +/- (down / up), right X, right Y; triggers pressed / released.
    g.push_back({0x21C0, Stick(1, false)});
    g.push_back({0x21BC, Stick(3, false)});
    g.push_back({0x21C2, Stick(2, false)});
    g.push_back({0x21BE, Stick(0, false)});
    g.push_back({0x21C1, Stick(1, true)});
    g.push_back({0x21BD, Stick(3, true)});
    g.push_back({0x21C3, Stick(2, true)});
    g.push_back({0x21BF, Stick(0, true)});
    g.push_back({0x2196, Trigger(false, false)});
    g.push_back({0x21DC, Trigger(false, true)});
    g.push_back({0x2197, Trigger(true, false)});
    g.push_back({0x21DD, Trigger(true, true)});
    std::vector<uint8_t> font = BuildFont(g);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
    // A file that could not be opened leaves the stream in a failed state, so this test after the
    // write reports that case too.
    if (!out) {
        std::fprintf(stderr, "make_promptfont: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
