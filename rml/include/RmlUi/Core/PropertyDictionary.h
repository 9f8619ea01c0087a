/*
 * Stores at most one property per id in an ordered map, which supplies the ascending iteration.
 * Setting an id again replaces the stored property without comparing specificity.
 */
#pragma once
#include <map>

#include "Property.h"

namespace Rml {

// Properties by id, iterated in ascending id.
class PropertyDictionary {
public:
    void SetProperty(PropertyId id, const Property& property) { properties_[id] = property; }
    void RemoveProperty(PropertyId id) { properties_.erase(id); }
    // The pointer survives changes to other ids but dangles once this id is removed or the
    // dictionary cleared.
    const Property* GetProperty(PropertyId id) const {
        auto it = properties_.find(id);
        return it == properties_.end() ? nullptr : &it->second;
    }
    int GetNumProperties() const { return static_cast<int>(properties_.size()); }
    const std::map<PropertyId, Property>& GetProperties() const { return properties_; }
    void Clear() { properties_.clear(); }

private:
    std::map<PropertyId, Property> properties_;
};

} // namespace Rml
