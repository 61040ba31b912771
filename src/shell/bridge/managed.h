#pragma once
// Records the hooks share for the life of the process, fetched by their type. A record is
// registered once; fetching one that is not registered yet gives nullptr.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace ql::shell {

class Managed {
 public:
  // false when a record of that type is already registered (the first one stays).
  template <class T>
  bool manage(std::shared_ptr<T> record) {
    std::lock_guard lock(mu_);
    return records_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(record))).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = records_.find(std::type_index(typeid(T)));
    if (it == records_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> records_;
};

}  // namespace ql::shell
