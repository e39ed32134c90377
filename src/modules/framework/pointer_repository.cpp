#include "modules/framework/pointer_repository.hpp"

#include "foundation/logging.hpp"

namespace orvane {

PointerRepository::~PointerRepository() {
  reportLeaks();
  for (const auto& [buffer, deleter] : buffers_) deleter(const_cast<void*>(buffer));
}

void PointerRepository::reportLeaks() const {
  const std::size_t leaked = size();
  if (leaked == 0) return;
  ORVANE_LOG(info) << "Memory leak detected: " << leaked
                   << " pointers are still in repository on lifecycle end. They will be forcibly freed.";
}

void PointerRepository::track(void* buffer, Deleter deleter) {
  if (buffer == nullptr) return;
  std::lock_guard lock(mutex_);
  buffers_.emplace(buffer, deleter);
}

bool PointerRepository::release(void* buffer) {
  Deleter deleter = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto found = buffers_.find(buffer);
    if (found == buffers_.end()) return false;
    deleter = found->second;
    buffers_.erase(found);
  }
  deleter(buffer);
  return true;
}

bool PointerRepository::contains(const void* buffer) const {
  std::lock_guard lock(mutex_);
  return buffers_.contains(buffer);
}

std::size_t PointerRepository::size() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

}  // namespace orvane
