// The descriptor table: one row per known microcode build, with its family and flags. Rows of
// builds made for a single game carry a neutral name of their family and version.
#include "Lumo/gbi.h"

namespace Lumo {

namespace {
using U = GBIUCode;
}

// name, family, lxVariant, noN, rej, hBuild, pointLighting
const GBIDescriptor gbiDescriptors[GBIDescriptorCount] = {
    {"2.0D, 04-01-96 (F3D SDK 2.0E)", U::F3D, 0, 0, 0, 0, 0},                   // 0
    {"2.0D, 04-01-96 (F3D SDK 2.0F)", U::F3D, 0, 0, 0, 0, 0},                   // 1
    {"2.0G, 09-30-96 (F3D SDK Unknown)", U::F3D, 0, 0, 0, 0, 0},                // 2
    {"2.0H, 02-12-97 (F3D SDK Unknown)", U::F3D, 0, 0, 0, 0, 0},                // 3
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", U::F3D, 0, 0, 0, 0, 0},              // 4
    {"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", U::F3D, 0, 1, 0, 0, 0},               // 5
    {"2.0D, 04-01-96 (F3D.NoN SDK Unknown)", U::None, 0, 1, 0, 0, 0},           // 6
    {"2.0G, 09-30-96 (F3D.NoN SDK Unknown)", U::F3D, 0, 1, 0, 0, 0},            // 7
    {"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", U::F3D, 0, 1, 0, 0, 0},          // 8
    {"2.0D, 04-01-96 (F3D, game build 1)", U::F3D, 0, 0, 0, 0, 0},              // 9
    {"2.0D, 04-01-96 (F3D.fifo, game build)", U::F3D, 0, 0, 0, 0, 0},           // 10
    {"2.0H, 02-12-97 (F3D.fifo, game build)", U::F3D, 0, 0, 0, 0, 0},           // 11
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", U::F3D, 0, 0, 0, 0, 0},              // 12
    {"2.0G, 09-30-96 (F3D, game build)", U::F3D, 0, 0, 0, 0, 0},                // 13
    {"2.0D, 04-01-96 (F3D, game build 2)", U::F3D, 0, 0, 0, 0, 0},              // 14
    {"SW Version: Unknown (game build)", U::F3DVariantB, 0, 0, 0, 0, 0},        // 15
    {"SW Version: 2.0G, 09-30-96 (game build)", U::F3DVariantA, 0, 0, 0, 0, 0}, // 16
    {"SW Version: 2.0D, 04-01-96 (game build)", U::F3DVariantC, 0, 0, 0, 0, 0}, // 17
    {"F3DEX 0.95", U::F3DEX, 0, 0, 0, 0, 0},                                    // 18
    {"F3DLX 0.95", U::F3DEX, 1, 0, 0, 0, 0},                                    // 19
    {"F3DEX 0.96", U::F3DEX, 0, 0, 0, 0, 0},                                    // 20
    {"F3DEX 1.00", U::F3DEX, 0, 0, 0, 0, 0},                                    // 21
    {"F3DLP 0.96.Rej", U::F3DEX, 1, 0, 1, 0, 0},                                // 22
    {"F3DEX 1.21", U::F3DEX, 0, 0, 0, 0, 0},                                    // 23
    {"F3DEX 1.23 (Variant)", U::F3DEX, 0, 0, 0, 0, 0},                          // 24
    {"F3DEX 1.21 (Variant)", U::F3DEX, 0, 0, 0, 0, 0},                          // 25
    {"F3DLX 1.21", U::F3DEX, 1, 0, 0, 0, 0},                                    // 26
    {"F3DLX 1.23 (Variant)", U::F3DEX, 1, 0, 0, 0, 0},                          // 27
    {"F3DLX 1.21.Rej", U::F3DEX, 1, 0, 1, 0, 0},                                // 28
    {"F3DLP 1.21.Rej", U::F3DEX, 1, 0, 1, 0, 0},                                // 29
    {"F3DLX 1.22", U::F3DEX, 1, 0, 0, 0, 0},                                    // 30
    {"F3DEX 1.23", U::F3DEX, 0, 0, 0, 0, 0},                                    // 31
    {"F3DLX 1.23", U::F3DEX, 1, 0, 0, 0, 0},                                    // 32
    {"F3DLX 1.23.Rej", U::F3DEX, 1, 0, 1, 0, 0},                                // 33
    {"F3DLX 1.23.Rej (Variant)", U::F3DEX, 1, 0, 1, 0, 0},                      // 34
    {"F3DLP 1.23.Rej", U::F3DEX, 1, 0, 1, 0, 0},                                // 35
    {"F3DTEX/A 1.23", U::None, 0, 0, 0, 0, 0},                                  // 36
    {"F3DEX.NoN 0.96", U::F3DEX, 0, 1, 0, 0, 0},                                // 37
    {"F3DEX.NoN 1.00", U::F3DEX, 0, 1, 0, 0, 0},                                // 38
    {"F3DLX.NoN 1.00", U::F3DEX, 1, 1, 0, 0, 0},                                // 39
    {"F3DEX.NoN 1.21", U::F3DEX, 0, 1, 0, 0, 0},                                // 40
    {"F3DEX.NoN 1.22", U::F3DEX, 0, 1, 0, 0, 0},                                // 41
    {"F3DEX.NoN 1.23 (Variant)", U::F3DEX, 0, 1, 0, 0, 0},                      // 42
    {"F3DEX.NoN 1.21 (Variant)", U::F3DEX, 0, 1, 0, 0, 0},                      // 43
    {"F3DLX.NoN 1.21", U::F3DEX, 1, 1, 0, 0, 0},                                // 44
    {"F3DLX.NoN 1.23 (Variant)", U::F3DEX, 1, 1, 0, 0, 0},                      // 45
    {"F3DEX.NoN 1.22 (Variant)", U::F3DEX, 0, 1, 0, 0, 0},                      // 46
    {"F3DEX.NoN 1.23", U::F3DEX, 0, 1, 0, 0, 0},                                // 47
    {"F3DLX.NoN 1.23", U::F3DEX, 1, 1, 0, 0, 0},                                // 48
    {"F3DEX2.fifo 2.03", U::F3DEX2, 0, 0, 0, 0, 0},                             // 49
    {"F3DLX2.fifo 2.03.Rej", U::F3DEX2, 1, 0, 1, 0, 0},                         // 50
    {"F3DFLX2.fifo 2.03F.ReJ", U::None, 1, 0, 1, 0, 0},                         // 51
    {"F3DEX2.fifo 2.04", U::F3DEX2, 0, 0, 0, 0, 0},                             // 52
    {"F3DEX2.fifo 2.04H", U::F3DEX2, 0, 0, 0, 1, 0},                            // 53
    {"F3DEX2.fifo 2.05", U::F3DEX2, 0, 0, 0, 0, 0},                             // 54
    {"F3DEX2.fifo 2.05.Rej", U::F3DEX2, 0, 0, 1, 0, 0},                         // 55
    {"F3DEX2.fifo 2.06.Rej", U::F3DEX2, 0, 0, 1, 0, 0},                         // 56
    {"F3DLX2.fifo 2.05.Rej", U::F3DEX2, 1, 0, 1, 0, 0},                         // 57
    {"F3DLX2.fifo 2.06.Rej", U::F3DEX2, 1, 0, 1, 0, 0},                         // 58
    {"F3DAM2.fifo 2.05", U::None, 0, 0, 0, 0, 0},                               // 59
    {"F3DEX2.fifo 2.06", U::F3DEX2, 0, 0, 0, 0, 0},                             // 60
    {"F3DEX2.fifo 2.07", U::F3DEX2, 0, 0, 0, 0, 0},                             // 61
    {"F3DEX2.fifo 2.08", U::F3DEX2, 0, 0, 0, 0, 0},                             // 62
    {"F3DEX2.fifo 2.08.Rej", U::F3DEX2, 0, 0, 1, 0, 0},                         // 63
    {"F3DLX2.fifo 2.08.Rej", U::F3DEX2, 1, 0, 1, 0, 0},                         // 64
    {"F3DEX2.fifo 2.08 (game build)", U::None, 0, 0, 0, 0, 0},                  // 65
    {"F3DEX2.fifo 2.08 (POSLIGHT)", U::F3DEX2, 0, 0, 0, 0, 1},                  // 66
    {"F3DEX2.xbus 2.05", U::F3DEX2, 0, 0, 0, 0, 0},                             // 67
    {"F3DEX2.xbus 2.07", U::F3DEX2, 0, 0, 0, 0, 0},                             // 68
    {"F3DLX2.xbus 2.07.Rej", U::F3DEX2, 1, 0, 1, 0, 0},                         // 69
    {"F3DEX2.xbus 2.08", U::F3DEX2, 0, 0, 0, 0, 0},                             // 70
    {"F3DLX2.xbus 2.08.Rej", U::F3DEX2, 1, 0, 1, 0, 0},                         // 71
    {"F3DEX2.NoN.fifo 2.03", U::F3DEX2, 0, 1, 0, 0, 0},                         // 72
    {"F3DEX2.NoN.fifo 2.04", U::F3DEX2, 0, 1, 0, 0, 0},                         // 73
    {"F3DEX2.NoN.fifo 2.05", U::F3DEX2, 0, 1, 0, 0, 0},                         // 74
    {"F3DEX2.NoN.fifo 2.05 (game build)", U::None, 0, 1, 0, 0, 0},              // 75
    {"F3DEX2.NoN.fifo 2.06", U::F3DEX2, 0, 1, 0, 0, 0},                         // 76
    {"F3DEX2.NoN.fifo 2.07", U::F3DEX2, 0, 1, 0, 0, 0},                         // 77
    {"F3DEX2.NoN.fifo 2.08", U::F3DEX2, 0, 1, 0, 0, 0},                         // 78
    {"F3DEX2.NoN.fifo 2.08H", U::F3DEX2, 0, 1, 0, 1, 0},                        // 79
    {"F3DEX2.NoN.xbus 2.06", U::F3DEX2, 0, 1, 0, 0, 0},                         // 80
    {"F3DEX2.NoN.xbus 2.08", U::F3DEX2, 0, 1, 0, 0, 0},                         // 81
    {"F3DZEX2.NoN.fifo 2.06H", U::F3DZEX2, 0, 1, 0, 0, 0},                      // 82
    {"F3DZEX2.NoN.fifo 2.08I", U::F3DZEX2, 0, 1, 0, 0, 1},                      // 83
    {"F3DZEX2.NoN.fifo 2.08J", U::F3DZEX2, 0, 1, 0, 0, 1},                      // 84
    {"2.0H, 02-12-97 (S2D)", U::None, 0, 0, 0, 0, 0},                           // 85
    {"2.0H, 02-12-97 (S2D Variant)", U::None, 0, 0, 0, 0, 0},                   // 86
    {"2.0H, 02-12-97 (S2D.fifo)", U::None, 0, 0, 0, 0, 0},                      // 87
    {"2.0H, 02-12-97 (S2D.fifo Variant)", U::None, 0, 0, 0, 0, 0},              // 88
    {"S2DEX 1.03", U::S2DEX, 0, 0, 0, 0, 0},                                    // 89
    {"S2DEX 1.05", U::S2DEX, 0, 0, 0, 0, 0},                                    // 90
    {"S2DEX 1.06", U::S2DEX, 0, 0, 0, 0, 0},                                    // 91
    {"S2DEX 1.07", U::S2DEX, 0, 0, 0, 0, 0},                                    // 92
    {"S2DEX2.fifo 2.04", U::S2DEX2, 0, 0, 0, 0, 0},                             // 93
    {"S2DEX2.fifo 2.05", U::S2DEX2, 0, 0, 0, 0, 0},                             // 94
    {"S2DEX2.fifo 2.06", U::S2DEX2, 0, 0, 0, 0, 0},                             // 95
    {"S2DEX2.fifo 2.07", U::S2DEX2, 0, 0, 0, 0, 0},                             // 96
    {"S2DEX2.fifo 2.05 [Safe]", U::S2DEX2, 0, 0, 0, 0, 0},                      // 97
    {"S2DEX2.fifo 2.08", U::S2DEX2, 0, 0, 0, 0, 0},                             // 98
    {"S2DEX2.xbus 2.06", U::S2DEX2, 0, 0, 0, 0, 0},                             // 99
    {"S2DEX2.xbus 2.08", U::S2DEX2, 0, 0, 0, 0, 0},                             // 100
    {"L3D 2.0D, 04-01-96 (game build)", U::None, 0, 0, 0, 0, 0},                // 101
    {"L3DEX 1.00", U::None, 0, 0, 0, 0, 0},                                     // 102
    {"L3DEX 1.21", U::None, 0, 0, 0, 0, 0},                                     // 103
    {"L3DEX 1.23 (Variant)", U::None, 0, 0, 0, 0, 0},                           // 104
    {"L3DEX 1.23", U::None, 0, 0, 0, 0, 0},                                     // 105
    {"L3DEX2.fifo 2.05", U::L3DEX2, 0, 0, 0, 0, 0},                             // 106
    {"L3DEX2.fifo 2.05 (game build)", U::None, 0, 0, 0, 0, 0},                  // 107
    {"L3DEX2.fifo 2.08", U::L3DEX2, 0, 0, 0, 0, 0},                             // 108
    {"ZSortp 0.33", U::None, 0, 0, 0, 0, 0},                                    // 109
};

} // namespace Lumo
