#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "binmsg/detail/tcp_transport.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::detail {

std::vector<std::uint8_t>& GatherBufferSessionRaw::nextBlock() {
  if (blockCount >= IoSessionRaw::gatherMaxBlocks) {
    ORVANE_THROW(VQIOException("Transfer buffer is full. Check capacity before transferring data."));
  }
  if (blockCount == blocks.size()) blocks.emplace_back();
  auto& block = blocks[blockCount++];
  block.clear();
  return block;
}

void GatherBufferSessionRaw::clear() noexcept {
  bufferList.clear();
  blockCount = 0;
  total = 0;
}

void GatherBufferSessionRaw::writeAsync(HandleTcpIp& handle) {
  bufferList.clear();
  for (std::size_t i = 0; i < blockCount; ++i) {
    bufferList.emplace_back(blocks[i].data(), blocks[i].size());
  }
  if (pendingFlag) ORVANE_THROW(VQIOException("Transfer is still pending!"));
  event->reset();
  boost::asio::async_write(handle.socket, bufferList,
                           [record = event](const boost::system::error_code& error, std::size_t sent) {
                             record->finished = true;
                             record->error = error;
                             record->bytes = sent;
                           });
  pendingFlag = true;
}

void ReadBufferTcpIp::readAsync(HandleTcpIp& handle, std::size_t size) {
  if (pendingFlag) ORVANE_THROW(VQIOException("Transfer is still pending!"));
  bytes.data.resizeDiscarding(size);
  bytes.size = size;
  bytes.readPosition = 0;
  requested = size;
  event->reset();
  handle.socket.async_read_some(boost::asio::buffer(bytes.data.data(), size),
                                [record = event](const boost::system::error_code& error, std::size_t received) {
                                  record->finished = true;
                                  record->error = error;
                                  record->bytes = received;
                                });
  pendingFlag = true;
}

}  // namespace orvane::detail
