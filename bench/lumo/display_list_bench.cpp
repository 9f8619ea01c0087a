// The display-list loop and microcode identification, each against its floor measured in the
// same run:
// - BM_RunDisplayList: 100k commands whose handlers do nothing, through runDisplayList from a
//   synthetic guest memory block, against BM_DispatchReferenceLoop, a bare loop doing the same
//   256-entry table lookup and indirect call ("vs_table_loop").
// - BM_Identify199Rows: getGBIForUCode with 94 text and 105 data rows spread over the known
//   builds' prefix sizes, against BM_HashLargestPrefixes, one one-shot XXH3 over the largest text
//   prefix plus one over the largest data prefix ("vs_two_hashes"), and against
//   BM_HashEachRowPrefix199, each row's prefix hashed on its own ("speedup_vs_each_row", higher is
//   better). BM_IdentifyBuiltInShape and BM_HashEachRowPrefixBuiltInShape do the same with rows of
//   the 15 built-in rows' sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "frame_state_driver.h"
#include "microcode_fixture.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

using Lumo::DisplayList;

constexpr uint32_t CommandCount = 100000;
constexpr uint32_t ListAddress = 0x100000;
constexpr uint32_t TextAddress = 0x10000;
constexpr uint32_t DataAddress = 0x20000;

void noOp(Lumo::State*, DisplayList**) {}
void endList(Lumo::State*, DisplayList** position) {
    *position = nullptr;
}

// 100k commands of varied opcodes (every one with a no-op handler), the last one ending the list.
void writeList(uint8_t* rdram) {
    for (uint32_t i = 0; i < CommandCount; ++i) {
        const uint8_t op = i + 1 == CommandCount ? 0xDF : uint8_t((i * 37) % 0xDF);
        const DisplayList command{uint32_t(op) << 24, i};
        std::memcpy(rdram + ListAddress + i * 8, &command, 8);
    }
}

void fillTable(Lumo::GBIHandler* handlers) {
    for (uint32_t op = 0; op < 256; ++op)
        handlers[op] = noOp;
    handlers[0xDF] = endList;
}

void BM_DispatchReferenceLoop(benchmark::State& state) {
    lumo_test::FrameStateDriver d;
    writeList(d.rdram.data());
    Lumo::GBIHandler table[256];
    fillTable(table);
    Lumo::GBIHandler* handlers = table;
    benchmark::DoNotOptimize(handlers);
    for (auto _ : state) {
        DisplayList* position = reinterpret_cast<DisplayList*>(d.rdram.data() + ListAddress);
        benchmark::DoNotOptimize(position);
        while (position != nullptr) {
            handlers[position->opcode()](&d.state, &position);
            if (position == nullptr) break;
            ++position;
        }
    }
    state.SetItemsProcessed(state.iterations() * CommandCount);
}

void BM_RunDisplayList(benchmark::State& state) {
    Lumo::GBIDatabase database = Lumo::GBIDatabase::builtIn();
    lumo_test::FrameStateDriver d(database);
    writeList(d.rdram.data());
    lumo_test::installMicrocode(database, d.rdram.data(), TextAddress, DataAddress, 62);
    d.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    fillTable(d.interpreter.currentGBI->handlers);
    DisplayList* first = reinterpret_cast<DisplayList*>(d.rdram.data() + ListAddress);
    for (auto _ : state)
        d.interpreter.runDisplayList(ListAddress, first);
    if (d.state.displayListCounter != uint64_t(state.iterations())) state.SkipWithError("lists were not run");
    state.SetItemsProcessed(state.iterations() * CommandCount);
}

// Rows spread evenly over [low, high] in steps of 8 bytes; the row at `matching` has the hash
// of the segment's prefix, the others hashes that never match.
std::vector<Lumo::GBISegment> spreadRows(const uint8_t* rdram, uint32_t address, uint32_t count, uint32_t low,
                                         uint32_t high, uint32_t matching) {
    std::vector<Lumo::GBISegment> rows;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = (low + uint32_t(uint64_t(high - low) * i / (count - 1))) & ~7u;
        rows.push_back({size, 0x1234 + i, lumo_test::descriptors({62})});
    }
    rows[matching].hash = lumo_test::prefixHash(rdram, address, rows[matching].size);
    return rows;
}

std::vector<Lumo::GBISegment> sizedRows(const uint8_t* rdram, uint32_t address, std::vector<uint32_t> sizes) {
    std::vector<Lumo::GBISegment> rows;
    for (uint32_t size : sizes)
        rows.push_back({size, 0x1234 + size, lumo_test::descriptors({62})});
    rows[0].hash = lumo_test::prefixHash(rdram, address, rows[0].size);
    return rows;
}

struct Segments {
    Segments() : rdram(0x40000) {
        lumo_test::fillSegment(rdram.data(), TextAddress, 0x1900, 5);
        lumo_test::fillSegment(rdram.data(), DataAddress, 0x1000, 6);
    }
    void install199() {
        database = Lumo::GBIDatabase(spreadRows(rdram.data(), TextAddress, 94, 0xEA0, 0x18D0, 50),
                                     spreadRows(rdram.data(), DataAddress, 105, 0x390, 0xFC0, 60));
    }
    void installBuiltInShape() {
        database = Lumo::GBIDatabase(
            sizedRows(rdram.data(), TextAddress, {0x1408, 0x1430, 0x1390, 0x1630, 0x18C0, 0x18C0}),
            sizedRows(rdram.data(), DataAddress,
                      {0x800, 0x800, 0x420, 0x420, 0x390, 0x390, 0x390, 0x390, 0x800}));
    }
    std::vector<uint8_t> rdram;
    Lumo::GBIDatabase database = Lumo::GBIDatabase::builtIn();
};

void BM_HashLargestPrefixes(benchmark::State& state) {
    Segments s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits(s.rdram.data() + TextAddress, 0x18D0));
        benchmark::DoNotOptimize(XXH3_64bits(s.rdram.data() + DataAddress, 0xFC0));
    }
    state.SetItemsProcessed(state.iterations());
}

void hashEachRow(benchmark::State& state, Segments& s) {
    for (auto _ : state) {
        for (const Lumo::GBISegment& row : s.database.text())
            benchmark::DoNotOptimize(XXH3_64bits(s.rdram.data() + TextAddress, row.size));
        for (const Lumo::GBISegment& row : s.database.data())
            benchmark::DoNotOptimize(XXH3_64bits(s.rdram.data() + DataAddress, row.size));
    }
    state.SetItemsProcessed(state.iterations());
}

void identify(benchmark::State& state, Segments& s) {
    Lumo::GBIManager manager(s.database);
    for (auto _ : state) {
        Lumo::GBI* gbi = manager.getGBIForUCode(s.rdram.data(), TextAddress, DataAddress);
        benchmark::DoNotOptimize(gbi);
        if (gbi == nullptr) state.SkipWithError("nothing matched");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HashEachRowPrefix199(benchmark::State& state) {
    Segments s;
    s.install199();
    hashEachRow(state, s);
}

void BM_Identify199Rows(benchmark::State& state) {
    Segments s;
    s.install199();
    identify(state, s);
}

void BM_HashEachRowPrefixBuiltInShape(benchmark::State& state) {
    Segments s;
    s.installBuiltInShape();
    hashEachRow(state, s);
}

void BM_IdentifyBuiltInShape(benchmark::State& state) {
    Segments s;
    s.installBuiltInShape();
    identify(state, s);
}

BENCHMARK(BM_DispatchReferenceLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunDisplayList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashLargestPrefixes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashEachRowPrefix199)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Identify199Rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashEachRowPrefixBuiltInShape)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdentifyBuiltInShape)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_DispatchReferenceLoop", "vs_table_loop", "BM_RunDisplayList"},
        {"BM_HashLargestPrefixes", "vs_two_hashes", "BM_Identify199Rows"},
        {"BM_HashLargestPrefixes", "vs_two_hashes", "BM_IdentifyBuiltInShape"},
        {"BM_HashEachRowPrefix199", "speedup_vs_each_row", "BM_Identify199Rows", true},
        {"BM_HashEachRowPrefixBuiltInShape", "speedup_vs_each_row", "BM_IdentifyBuiltInShape", true},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
