// Writes the table of SPIR-V opcode names, sorted by opcode, from the core grammar file of the
// SPIR-V headers. Where several names share one opcode (aliases), the first one listed wins.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <spirv.core.grammar.json> <out.inc>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::map<unsigned, std::string> names;
    try {
        const nlohmann::json grammar = nlohmann::json::parse(in);
        for (const auto& instruction : grammar.at("instructions")) {
            names.emplace(instruction.at("opcode").get<unsigned>(),
                          instruction.at("opname").get<std::string>());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], e.what());
        return 1;
    }
    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << ".\n";
    for (const auto& [opcode, name] : names) {
        out << "{" << opcode << "u, \"" << name << "\"},\n";
    }
    return out ? 0 : 1;
}
