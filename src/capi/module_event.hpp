#pragma once

// Module results as C module events: one chunk of a result node in one block of memory that
// the module's pointer repository tracks.

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "nodes/core_node_tree.hpp"
#include "nodes/core_node_visitor_for.hpp"

struct VQModuleEvent;

namespace orvane {

class PointerRepository;
struct ChunkHeader;

// Where the last module event of a module was read from, so that a caller walking a node's
// chunks in order steps on from there instead of walking from the oldest chunk every time.
// Its owner empties it whenever anything but a chunk read reaches the module: the node is then
// taken to be unchanged between two chunk reads, as it must be for the read itself.
struct ChunkCursor {
  std::shared_ptr<const VqNode> node;  // keeps the node and its chunk list alive
  std::uint64_t index = 0;
  std::size_t chunkCount = 0;
  std::any position;                   // the chunk list's iterator at `index`

  void reset() { *this = ChunkCursor(); }
};

// Converts one chunk of a module's selected result node into a `VQModuleEvent`: the fixed
// part (size, path, value type, count, chunk header) and the chunk's records in their C layout
// from offset 472 on.
//
// What a caller must know: `event` is either null (a new block is made) or an event of the
// same repository, which is refilled in place when it is large enough and otherwise replaced
// by a larger block, so the caller's pointer may change and the old block is gone. Blocks are
// 1024 bytes doubled until the chunk's records fit; a reused block's data area is not cleared.
// A chunk index at or beyond the node's chunk count is refused (0x801F) before anything is
// touched.
class CoreNodeToVQModuleEventVisitor final : public CoreNodeVisitorFor<CoreNodeToVQModuleEventVisitor> {
 public:
  // Bytes of the fixed part in front of the records: sizeof(VQModuleEvent).
  static constexpr std::size_t kHeaderSize = 472;
  // Size of the smallest block.
  static constexpr std::size_t kMinimumBlock = 1024;

  // `cursor` is read for a shorter way to the chunk and updated to it.
  CoreNodeToVQModuleEventVisitor(const CoreNodeTree::value_type& entry, std::uint64_t chunkIndex,
                                 VQModuleEvent*& event, PointerRepository& repository, ChunkCursor& cursor);

  // Makes the event hold at least `dataBytes` of records and fills its fixed part: value type
  // and count 0, the path, and the chunk header (zero when `header` is null). Returns the start
  // of the data area. An event passed in that the repository does not hold gives std::bad_alloc.
  std::uint8_t* updateEventSize(std::uint64_t dataBytes, const ChunkHeader* header);

  // The block size for `dataBytes` of records.
  static std::size_t blockSizeFor(std::uint64_t dataBytes);

 private:
  friend class CoreNodeVisitorFor<CoreNodeToVQModuleEventVisitor>;
  // The conversion of each class: the vectors leave the caller's event as it is; a node without
  // data gives an event of its path and no records.
  template <class T>
  void visitNode(const vqData<T>& node);
  void visitNode(const VqNodeNone& node);

  // Writes one record per sample, the C record `toRecord(sample)` returns.
  template <class T, class ToRecord>
  void convertRecords(const vqData<T>& node, std::uint32_t valueType, ToRecord toRecord);
  // The chunk of the index, reached from the nearest of the cursor and both ends of the node's
  // chunk list.
  template <class T>
  const auto& chunkOf(const vqData<T>& node);
  // Writes the one module wave of the chunk as its record: its header, then its points.
  template <class W>
  void convertWave(const vqData<W>& node, std::uint32_t valueType);
  // Writes the one text record of a chunk.
  template <class Record>
  void convertText(const ChunkHeader* chunkHeader, Record record, const char* text, std::size_t copied,
                   std::uint32_t valueType);
  // Stores value type and count once the records are written.
  void finish(std::uint32_t valueType, std::uint32_t count);

  const CoreNodeTree::value_type& entry_;
  std::uint64_t chunkIndex_;
  VQModuleEvent*& event_;
  PointerRepository& repository_;
  ChunkCursor& cursor_;
};

extern template class CoreNodeVisitorFor<CoreNodeToVQModuleEventVisitor>;

}  // namespace orvane
