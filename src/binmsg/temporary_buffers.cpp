#include "binmsg/temporary_buffers.hpp"

#include "foundation/exceptions.hpp"

namespace orvane {

std::uint16_t TemporaryBuffers::swapIn(std::vector<std::uint8_t>& block) {
  bytesHeld_ += block.size();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].empty()) {
      slots_[i].swap(block);
      return static_cast<std::uint16_t>(firstId_ + i);
    }
  }
  if (firstId_ + slots_.size() > 0xFFFF) {
    bytesHeld_ -= block.size();
    ORVANE_THROW(VQIOInternalException("Temporary buffer id is too large."));
  }
  slots_.push_back(std::move(block));
  block = {};
  return static_cast<std::uint16_t>(firstId_ + slots_.size() - 1);
}

const std::uint8_t* TemporaryBuffers::data(std::uint16_t id) const {
  if (id < firstId_ || static_cast<std::size_t>(id - firstId_) >= slots_.size()) {
    ORVANE_THROW(VQIOInternalException("Temporary buffer id " + std::to_string(id) +
                                       " names no buffer."));
  }
  return slots_[id - firstId_].data();
}

void TemporaryBuffers::release(std::uint16_t id) noexcept {
  if (id < firstId_ || static_cast<std::size_t>(id - firstId_) >= slots_.size()) return;
  auto& slot = slots_[id - firstId_];
  bytesHeld_ -= slot.size();
  slot.clear();
  while (slots_.size() > 4 && slots_.back().empty()) slots_.pop_back();
}

}  // namespace orvane
