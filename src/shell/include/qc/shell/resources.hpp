#pragma once
// Objects the page refers to by a numeric resource id (an update that was found,
// for instance) until it closes them with plugin:resources|close.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace qc::shell {

using ResourceId = std::uint32_t;

class ResourceTable {
public:
    template <class T> ResourceId add(std::shared_ptr<T> resource) {
        return add_erased(std::move(resource), typeid(T));
    }
    // The resource with this id when it exists and holds a T, else null.
    template <class T> std::shared_ptr<T> get(ResourceId rid) const {
        return std::static_pointer_cast<T>(get_erased(rid, typeid(T)));
    }
    // False when no resource has this id.
    bool close(ResourceId rid);

private:
    struct Entry {
        std::shared_ptr<void> value;
        std::type_index type;
    };
    ResourceId add_erased(std::shared_ptr<void> value, std::type_index type);
    std::shared_ptr<void> get_erased(ResourceId rid, std::type_index type) const;

    mutable std::mutex mutex_;
    ResourceId next_ = 1;
    std::map<ResourceId, Entry> entries_;
};

} // namespace qc::shell
