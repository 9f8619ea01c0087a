// The order after a scan, moving a mod, and the walk of required dependencies.
#include "tavrin/mods/mod_order.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace tavrin::mods;

// An order holds indexes into the list of ids; turning them back into ids keeps the expected rows
// readable.
std::vector<std::string> ids_in(const std::vector<size_t>& order, const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (size_t index : order)
        out.push_back(ids[index]);
    return out;
}

TEST(ModOrder, AfterAScan) {
    struct Row {
        std::vector<std::string> opened;
        std::vector<std::string> saved;
        std::vector<std::string> expected;
    };
    // Unsaved mods come first in the order they were opened, then the saved ones. In the third row
    // "gone" is skipped and the second B counts, which gives A, B. In the fourth, A and C are
    // unsaved and go ahead of D and B.
    const std::vector<Row> rows = {
        {{"A", "B", "C"}, {"B", "A"}, {"C", "B", "A"}},
        {{"A", "B", "C"}, {}, {"A", "B", "C"}},
        {{"A", "B"}, {"gone", "B", "A", "B"}, {"A", "B"}}, // a repeated id takes its later position
        {{"A", "B", "C", "D"}, {"D", "x", "B"}, {"A", "C", "D", "B"}},
        {{}, {"A"}, {}},
    };
    for (const Row& row : rows) {
        const std::vector<size_t> order = order_after_scan(row.opened, row.saved);
        EXPECT_EQ(ids_in(order, row.opened), row.expected);
        // The lookup is the inverse of the order. For C, B, A the order is 2, 1, 0, so the lookup
        // at index 2 has to be position 0.
        const std::vector<size_t> lookup = order_lookup(order, row.opened.size());
        for (size_t position = 0; position < order.size(); ++position)
            EXPECT_EQ(lookup[order[position]], position);
    }
}

TEST(ModOrder, MoveCountsOnlyTheGamesMods) {
    const std::vector<std::string> ids = {"A", "X", "B", "C", "D"};
    const auto all = [](size_t) { return true; };
    struct Row {
        size_t mod;
        size_t index;
        std::vector<std::string> expected;
    };
    // The index is the position after the mod has been taken out. Moving X to 3 leaves A, B, C, D
    // and puts it before D; an index past the end, such as 9, appends it.
    const std::vector<Row> rows = {
        {1, 3, {"A", "B", "C", "X", "D"}}, {1, 9, {"A", "B", "C", "D", "X"}},
        {1, 1, {"A", "X", "B", "C", "D"}}, {4, 0, {"D", "A", "X", "B", "C"}},
        {0, 4, {"X", "B", "C", "D", "A"}},
    };
    for (const Row& row : rows) {
        // Rebuilt for each row because move_in_order changes the vector in place.
        std::vector<size_t> order = {0, 1, 2, 3, 4};
        ASSERT_TRUE(move_in_order(order, row.mod, row.index, all));
        EXPECT_EQ(ids_in(order, ids), row.expected);
    }
    // Only A, B and D belong to the game: index 1 counts among them.
    std::vector<size_t> order = {0, 1, 2, 3, 4};
    const auto game = [](size_t index) { return index == 0 || index == 2 || index == 4; };
    // Without D the game's mods are A at 0 and B at 1, so D goes directly before B. X does not
    // count and keeps its place after A.
    ASSERT_TRUE(move_in_order(order, 4, 1, game));
    EXPECT_EQ(ids_in(order, ids), (std::vector<std::string>{"A", "X", "D", "B", "C"}));
    // 7 is not in the order, so there is nothing to move.
    EXPECT_FALSE(move_in_order(order, 7, 0, game));
}

TEST(ModOrder, RequiredDependenciesAreWalkedDepthFirst) {
    const std::map<std::string, std::vector<Dependency>> mods = {
        {"A", {{"B", {1, 0, 0, ""}, false}, {"opt", {0, 0, 0, ""}, true}}},
        {"B", {{"C", {0, 0, 0, ""}, false}}},
        {"C", {{"A", {0, 0, 0, ""}, false}}}, // a cycle ends at ids already added
        {"E", {{"old", {2, 0, 0, ""}, false}, {"missing", {0, 0, 0, ""}, false}}},
    };
    // A null result stands for a mod that is not installed and has no dependencies to follow.
    const auto dependencies_of = [&](const std::string& id) -> const std::vector<Dependency>* {
        const auto it = mods.find(id);
        return it == mods.end() ? nullptr : &it->second;
    };
    const auto excluded = [](const Dependency& d) { return d.mod_id == "old"; };

    std::unordered_set<std::string> auto_enabled;
    std::vector<std::string> added;
    // The starting id is not put into the set beforehand. A leads to B, B to C, and C adds A; the
    // walk ends there because B is already in the set. "opt" is optional and is skipped.
    add_required_dependencies("A", dependencies_of, excluded, auto_enabled,
                              [&](const std::string& id) { added.push_back(id); });
    EXPECT_EQ(added, (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(auto_enabled, (std::unordered_set<std::string>{"A", "B", "C"}));

    // Ids already in the set are not walked again, so leftovers from the first walk would distort
    // the second.
    auto_enabled.clear();
    // The callback for added ids can be left out. "old" is filtered by the predicate, while
    // "missing" is added even though no mod has that id.
    add_required_dependencies("E", dependencies_of, excluded, auto_enabled);
    EXPECT_EQ(auto_enabled, (std::unordered_set<std::string>{"missing"})) << "not installed still counts";
}

} // namespace
