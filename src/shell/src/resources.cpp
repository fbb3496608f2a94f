/*
 * Keeps shared values under ids handed out in sequence, each with its type; a lookup must name
 * that same type to get the value, and one mutex guards every call.
 */
#include "qc/shell/resources.hpp"

namespace qc::shell {

ResourceId ResourceTable::add_erased(std::shared_ptr<void> value, std::type_index type) {
    std::lock_guard lock(mutex_);
    ResourceId rid = next_++;
    entries_.emplace(rid, Entry{std::move(value), type});
    return rid;
}

std::shared_ptr<void> ResourceTable::get_erased(ResourceId rid, std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.type != type) {
        return nullptr;
    }
    return it->second.value;
}

bool ResourceTable::close(ResourceId rid) {
    std::shared_ptr<void> released; // dropped outside the lock
    // Declared after `released`, so it unlocks first and a value's destructor may call back into
    // the table.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) {
        return false;
    }
    released = std::move(it->second.value);
    entries_.erase(it);
    return true;
}

} // namespace qc::shell
