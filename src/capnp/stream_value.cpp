#include "capnp/stream_value.hpp"

#include <capnp/message.h>

#include <cstring>
#include <utility>
#include <vector>

namespace orvane {

std::uint64_t StreamValue::payloadSize() const {
  struct PayloadSize {
    std::uint64_t operator()(std::int64_t) const { return sizeof(std::int64_t); }
    std::uint64_t operator()(double) const { return sizeof(double); }
    std::uint64_t operator()(orvane_capnp::Complex::Reader) const { return 2 * sizeof(double); }
    std::uint64_t operator()(capnp::Text::Reader text) const { return text.size(); }
    std::uint64_t operator()(orvane_capnp::VectorData::Reader vector) const {
      return vector.getData().size();
    }
  };
  return doVisit(reader().getValue(), PayloadSize{});
}

bool StreamValue::isFullyConsumed() const {
  if (!reader().hasValue()) return true;
  return consumed() >= payloadSize();
}

namespace {

// Buffers of copies let go on one thread, kept for the next copies on it. Bounded in count and
// in bytes; a buffer is taken for a copy of at least half its size, so that a small value does
// not hold a large buffer.
class WordCache {
 public:
  static constexpr std::size_t kMaxBuffers = 32;
  static constexpr std::size_t kMaxWords = (std::size_t{32} << 20) / sizeof(capnp::word);

  WordCache() = default;
  WordCache(const WordCache&) = delete;
  WordCache& operator=(const WordCache&) = delete;
  ~WordCache() {
    for (const Buffer& buffer : buffers_) delete[] buffer.words;
  }

  // A buffer of at least `words` words, and its capacity; its contents are undefined.
  std::pair<capnp::word*, std::size_t> take(std::size_t words) {
    std::size_t best = buffers_.size();
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
      const std::size_t capacity = buffers_[i].capacity;
      if (capacity >= words && capacity / 2 <= words &&
          (best == buffers_.size() || capacity < buffers_[best].capacity)) {
        best = i;
      }
    }
    if (best == buffers_.size()) return {new capnp::word[words], words};
    const Buffer buffer = buffers_[best];
    buffers_[best] = buffers_.back();
    buffers_.pop_back();
    heldWords_ -= buffer.capacity;
    return {buffer.words, buffer.capacity};
  }

  // Keeps `words` for a later `take`, or frees it when the cache is full.
  void give(capnp::word* words, std::size_t capacity) noexcept {
    if (buffers_.size() == kMaxBuffers || heldWords_ + capacity > kMaxWords) {
      delete[] words;
      return;
    }
    buffers_.push_back({words, capacity});  // never reallocates: reserved for kMaxBuffers
    heldWords_ += capacity;
  }

  void reserve() { buffers_.reserve(kMaxBuffers); }

 private:
  struct Buffer {
    capnp::word* words;
    std::size_t capacity;
  };
  std::vector<Buffer> buffers_;
  std::size_t heldWords_ = 0;
};

// The calling thread's cache; null once it is destroyed at the thread's end, after which
// buffers are freed at once.
thread_local WordCache* threadCache = nullptr;

// Owns the calling thread's cache.
struct WordCacheOwner {
  WordCacheOwner() {
    cache.reserve();
    threadCache = &cache;
  }
  ~WordCacheOwner() { threadCache = nullptr; }
  WordCache cache;
};

WordCache* wordCache() {
  thread_local WordCacheOwner owner;
  return threadCache;
}

}  // namespace

void OwnedStreamValue::Recycle::operator()(capnp::word* words) const noexcept {
  if (threadCache != nullptr) {
    threadCache->give(words, capacity);
  } else {
    delete[] words;
  }
}

// The copy's layout is the compact one that `copyToUnchecked` writes: the root pointer and
// then exactly the value's words, which must be zero beforehand, as a message builder
// requires (padding and text terminators are not written).
OwnedStreamValue::OwnedStreamValue(orvane_capnp::AnnotatedValue::Reader value)
    : words_(nullptr, Recycle{0}), wordCount_(value.totalSize().wordCount + 1) {
  const auto [words, capacity] = wordCache()->take(wordCount_);
  words_ = std::unique_ptr<capnp::word[], Recycle>(words, Recycle{capacity});
  std::memset(words, 0, wordCount_ * sizeof(capnp::word));
  capnp::copyToUnchecked(value, kj::arrayPtr(words, wordCount_));
  reader_ = capnp::readMessageUnchecked<orvane_capnp::AnnotatedValue>(words);
}

}  // namespace orvane
