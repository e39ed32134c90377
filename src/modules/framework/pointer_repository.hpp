#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace orvane {

// Keeps track of the buffers a module hands out to C API callers as module events, so that
// memory a caller never gave back is freed with the module.
//
// A caller must know: the repository owns every tracked buffer from `track` until `release`;
// whatever is still tracked when the repository is destroyed is freed then, after one info
// record that counts it. All operations are safe from any thread.
class PointerRepository {
 public:
  // Frees a buffer; given the pointer `track` received.
  using Deleter = void (*)(void*);

  PointerRepository() = default;
  PointerRepository(const PointerRepository&) = delete;
  PointerRepository& operator=(const PointerRepository&) = delete;
  // Frees the buffers still tracked, after `reportLeaks`.
  ~PointerRepository();

  // Takes `buffer` over; it is freed with `deleter` by `release` or by the destructor. A null
  // buffer is ignored; a buffer tracked already keeps its first deleter.
  void track(void* buffer, Deleter deleter);

  // Frees a tracked buffer and forgets it; false (nothing freed) when `buffer` is not tracked.
  bool release(void* buffer);

  // Whether `buffer` is tracked.
  bool contains(const void* buffer) const;

  // Number of buffers tracked.
  std::size_t size() const;

 private:
  // Writes "Memory leak detected: <n> pointers are still in repository on lifecycle end. They
  // will be forcibly freed." at info severity when n buffers are still tracked; nothing when
  // none are.
  void reportLeaks() const;

  mutable std::mutex mutex_;
  std::unordered_map<const void*, Deleter> buffers_;
};

}  // namespace orvane
