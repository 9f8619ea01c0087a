#pragma once
// The renderer's own SPIR-V reader and specializer. The reader indexes a module's words in
// place (instruction starts, result definitions, specialization constants, decorations, OpPhi
// instructions and a dependency graph in topological order); the specializer turns a parsed
// module and a set of specialization constant values into a new module, optionally pruning
// every branch the constants decide. Errors are one line on standard error and `false`.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Lumo {

// The value of one specialization constant: one word for a 32-bit scalar, two for a 64-bit one.
struct SpecConstant {
    uint32_t specId = 0;
    std::vector<uint32_t> values;
};

// What the specializer knows about one id while it evaluates a module.
struct SpirvResolution {
    enum : uint32_t { Unresolved = 0, Constant = 1, Variable = 2 };
    uint32_t state = Unresolved;
    uint32_t value = 0; // The constant's value when `state` is Constant; booleans are 1 or 0.
};

// Working state of one specialisation. Each thread has its own, reused from call to call so
// that a warm thread does not allocate.
struct SpirvSpecializerState {
    std::vector<uint32_t> remainingPredecessors;
    std::vector<uint32_t> remainingUses;
    std::vector<SpirvResolution> resolutions;
    std::vector<uint32_t> deadValues;
    std::vector<uint32_t> deadLabels;
};

struct SpirvModule {
    static constexpr uint32_t None = 0xFFFFFFFFu;
    // Highest SPIR-V version the reader accepts.
    static constexpr uint32_t MaxVersion = 0x10600;
    // Largest id bound accepted: the universal limit of SPIR-V (0x3FFFFF) keeps a corrupt
    // header from sizing the id tables in gigabytes.
    static constexpr uint32_t MaxIdBound = 0x3FFFFF;
    // Largest SpecId accepted, far beyond any shader's; keeps a corrupt decoration from sizing
    // `specializations` in gigabytes.
    static constexpr uint32_t MaxSpecId = 65535;

    struct Instruction {
        uint32_t wordIndex = 0;
        uint32_t firstEdge = None;
    };

    struct Specialization {
        uint32_t constantInstruction = None;
        uint32_t decorationInstruction = None;
    };

    struct Edge {
        uint32_t target = 0;
        uint32_t next = None;
    };

    const uint32_t* words = nullptr;
    uint64_t wordCount = 0;
    std::vector<Instruction> instructions;
    std::vector<uint32_t> inDegrees;
    std::vector<uint32_t> outDegrees;
    std::vector<uint32_t> order;
    std::vector<uint32_t> results;
    std::vector<Specialization> specializations;
    std::vector<uint32_t> decorations;
    std::vector<uint32_t> phis;
    std::vector<Edge> edges;
    int32_t switchConstantId = -1;

    SpirvModule() = default;
    // Default construction followed by `parse`.
    SpirvModule(const void* data, size_t byteCount);

    // Reads a module from `data` (host byte order), which must outlive this object. Clears the
    // module first. On failure a message is on standard error and the module must not be
    // specialized (`specialize` refuses it).
    bool parse(const void* data, size_t byteCount);
    void clear();

    // True after a successful `parse`.
    bool parsed() const { return parsedOk; }
    // True when the module has an OpSwitch.
    bool containsSwitch() const { return hasSwitch; }

    // Writes the module with `constants` patched in to `output` (bytes). With `optimize`, also
    // folds the branches the constants decide and removes what only they reached. The module is
    // only read, so any number of threads may specialize it at once.
    bool specialize(const SpecConstant* constants, size_t constantCount, std::vector<uint8_t>& output,
                    bool optimize) const;

    // The calling thread's working state as the last `specialize` on it left it.
    static const SpirvSpecializerState& threadState();

private:
    bool readWords(const void* data, size_t byteCount);
    bool buildGraph();
    bool sort();
    void addEdge(uint32_t source, uint32_t target);

    bool parsedOk = false;
    bool hasSwitch = false;
};

// The SPIR-V name of an opcode ("OpLine"), or "Unknown" for a number SPIR-V does not define.
const char* spirvOpcodeName(uint32_t opcode);

} // namespace Lumo
