#pragma once
// The load order and the dependency walk of the enabled set, on plain lists: the mod
// context applies them to its opened mods under its own lock.
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "tavrin/mods/manifest.hpp"

namespace tavrin::mods {

// The order after a scan, as mod indices: mods that `saved_order` does not name first, in
// opened order, then the named ones in saved order (an id named twice takes its later
// position). `opened_ids` holds the opened mods' ids by mod index.
std::vector<size_t> order_after_scan(const std::vector<std::string>& opened_ids,
                                     const std::vector<std::string>& saved_order);

// Mod index to its position in `order`; positions of mods absent from it are SIZE_MAX.
std::vector<size_t> order_lookup(const std::vector<size_t>& order, size_t mod_count);

// Moves `mod_index` so that, counting only the mods for which `counts` is true, it stands
// at `index`; an index at or past the number of those mods puts it at the end. The other
// mods keep their relative order. False when the mod is not in `order`.
bool move_in_order(std::vector<size_t>& order, size_t mod_index, size_t index,
                   const std::function<bool(size_t)>& counts);

// The required dependencies reached from `mod_id`, depth first: each id not yet in
// `auto_enabled` and not excluded is added and `on_added` runs for it. Optional
// dependencies are never added. `dependencies_of` gives the dependencies of an opened mod
// (null for an id that names none); `excluded` tells a dependency that a deprecation
// covers.
void add_required_dependencies(
    const std::string& mod_id,
    const std::function<const std::vector<Dependency>*(const std::string&)>& dependencies_of,
    const std::function<bool(const Dependency&)>& excluded, std::unordered_set<std::string>& auto_enabled,
    const std::function<void(const std::string&)>& on_added = {});

} // namespace tavrin::mods
