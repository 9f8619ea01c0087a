// Load order and dependency walk.
#include "tavrin/mods/mod_order.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace tavrin::mods {

// Represents a load order as a vector of mod indices, position by position, and works on it: it
// builds one from a saved id list, inverts it, and moves a single mod within it. A separate walk
// collects the ids that a mod requires. Nothing here keeps state between calls, so the caller owns
// the order and has to invert it again after each change.
std::vector<size_t> order_after_scan(const std::vector<std::string>& opened_ids,
                                     const std::vector<std::string>& saved_order) {
    const size_t count = opened_ids.size();
    std::unordered_map<std::string, size_t> index_by_id;
    // emplace keeps the first index when two opened mods share an id.
    for (size_t i = 0; i < count; ++i)
        index_by_id.emplace(opened_ids[i], i);
    std::vector<size_t> key(count);
    std::iota(key.begin(), key.end(), size_t{0});
    for (size_t position = 0; position < saved_order.size(); ++position) {
        const auto it = index_by_id.find(saved_order[position]);
        // Saved mods get keys from count upward and the others keep their scan index, so unsaved
        // mods come first. With A, B, C opened and C, A saved, the keys are A=4, B=1, C=3 and the
        // order is B, C, A.
        if (it != index_by_id.end()) key[it->second] = count + position;
    }
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key[a] < key[b]; });
    return order;
}

std::vector<size_t> order_lookup(const std::vector<size_t>& order, size_t mod_count) {
    std::vector<size_t> lookup(mod_count, SIZE_MAX);
    for (size_t position = 0; position < order.size(); ++position) {
        if (order[position] < mod_count) lookup[order[position]] = position;
    }
    return lookup;
}

bool move_in_order(std::vector<size_t>& order, size_t mod_index, size_t index,
                   const std::function<bool(size_t)>& counts) {
    const auto found = std::find(order.begin(), order.end(), mod_index);
    if (found == order.end()) return false;
    // The mod is taken out first, so index counts among the other mods: moving 0 to index 1 in {0,
    // 1, 2} gives {1, 0, 2}.
    order.erase(found);
    size_t seen = 0;
    for (auto it = order.begin(); it != order.end(); ++it) {
        if (!counts(*it)) continue;
        if (seen == index) {
            order.insert(it, mod_index);
            return true;
        }
        ++seen;
    }
    order.push_back(mod_index);
    return true;
}

void add_required_dependencies(
    const std::string& mod_id,
    const std::function<const std::vector<Dependency>*(const std::string&)>& dependencies_of,
    const std::function<bool(const Dependency&)>& excluded, std::unordered_set<std::string>& auto_enabled,
    const std::function<void(const std::string&)>& on_added) {
    std::vector<std::string> stack{mod_id};
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        const std::vector<Dependency>* dependencies = dependencies_of(id);
        if (!dependencies) continue;
        for (const Dependency& dependency : *dependencies) {
            if (dependency.optional || auto_enabled.count(dependency.mod_id) || excluded(dependency))
                continue;
            // Marking the id before it is pushed ends dependency cycles, as a marked id is not
            // pushed again.
            auto_enabled.insert(dependency.mod_id);
            stack.push_back(dependency.mod_id);
            if (on_added) on_added(dependency.mod_id);
        }
    }
}

} // namespace tavrin::mods
