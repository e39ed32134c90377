#pragma once

// The optimiser's working form of a program list. A list entry is large (texts, vectors, a node
// pointer) while the passes read and write only its opcode, its three registers, the name in
// its label and a few facts about its immediates; a long list no longer fits the caches, so
// every pass that walked the entries themselves paid for the whole entry from memory. The
// passes therefore work on one small slot per entry, with label texts numbered once, and the
// result goes back into the entries in one walk at the end.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sequencer/front/asm_entry.hpp"

namespace orvane {
class CancelCallback;
}

namespace orvane::sequencer::optimizer_detail {

// The fields of one entry that the passes read or write.
struct Slot {
  std::int32_t opcode;
  std::int32_t srcReg;
  std::int32_t destReg;
  std::int32_t firstReg;
  // The number of the entry's label text (kEmptyName for none).
  std::int32_t name;
  std::uint32_t bits;
};

inline constexpr std::int32_t kEmptyName = 0;

// Slot bits.
inline constexpr std::uint32_t kCaseExit = 1;
// Exactly one immediate, and it is 0.
inline constexpr std::uint32_t kOnlyImmediateZero = 2;
// At least one immediate, and the first is 0.
inline constexpr std::uint32_t kFirstImmediateZero = 4;
// A pass gave the entry another label text.
inline constexpr std::uint32_t kNameChanged = 8;
// The register-use class of the entry's opcode sits in bits 4 to 6; passes only ever delete
// entries (opcode -1, class 0), so the class taken once stays right.
inline constexpr int kClassShift = 4;

inline int classOf(const Slot& slot) {
  return slot.opcode == -1 ? 0 : static_cast<int>((slot.bits >> kClassShift) & 7);
}

// Numbers distinct texts in the order they are first seen; the empty text is kEmptyName. The
// texts are viewed, not copied: they must stay in place while the table is in use.
class NameTable {
 public:
  NameTable();
  // The number of `text`, given a new one when it is new.
  std::int32_t intern(std::string_view text);
  // The number of `text`, or -1 when it has none.
  std::int32_t find(std::string_view text) const;
  std::size_t size() const noexcept { return texts_.size(); }
  std::string_view text(std::int32_t name) const { return texts_[static_cast<std::size_t>(name)]; }

 private:
  // What a bucket keeps of a text: its first eight bytes, and a tag of the upper bits of its
  // hash (which also pick the bucket, so that the table grows without reading the texts
  // again) above its length up to 255. Texts of up to eight bytes are told apart by these
  // alone.
  struct Key {
    std::uint64_t prefix = 0;
    std::uint32_t tag = 0;
  };
  struct Bucket {
    std::uint64_t prefix = 0;
    std::uint32_t tag = 0;
    // The text's number + 1; 0 for an empty bucket.
    std::uint32_t name = 0;
  };

  static constexpr std::size_t kRecent = 4096;

  static Key keyOf(std::string_view text);
  bool matches(const Bucket& held, std::string_view text, const Key& key) const;
  std::size_t home(std::uint32_t tag) const;
  std::size_t probe(std::string_view text, const Key& key) const;
  void grow();

  std::vector<std::string_view> texts_;
  std::vector<Bucket> buckets_;
  unsigned spread_ = 0;
  // The buckets of recently looked-up texts, by a few bits of their tags. A program list names
  // a label close to where it defines it, so most look-ups are served from this small array
  // while the table itself, on a long list, is far larger than the caches.
  std::vector<Bucket> recent_;
};

// A constant's copy that rematerialisation places in front of a read: a copy of the entry at
// `source` with the slot's fields, the reader's line, a fresh id and no node.
struct MadeCopy {
  std::uint32_t source;
  std::int32_t line;
  std::int32_t asmId;
};

// Marks an `origin` value as an index into `copies`.
inline constexpr std::uint32_t kCopyOrigin = 0x80000000u;

struct Program {
  // The list the slots were taken from; the passes read only texts and lines from it.
  const std::vector<AsmEntry>* source = nullptr;
  std::vector<Slot> slots;
  NameTable names;
  // The texts of names that passes gave to entries, by number.
  std::unordered_map<std::int32_t, std::string> givenTexts;
  std::vector<MadeCopy> copies;
  // Empty while slot i stands for source entry i; otherwise, for each slot, the index of its
  // source entry or kCopyOrigin with the index of its copy.
  std::vector<std::uint32_t> origin;

  // The source line of the entry slot `i` stands for.
  std::int32_t lineOf(std::size_t i) const;
};

// Takes the slots of `list`, which must outlive the program and stay unchanged until `store`.
void load(const std::vector<AsmEntry>& list, Program& program);
// Writes the slots back into `list` (the list they were taken from), with the copies in place;
// returns the positions of the message entries in the result, in order.
std::vector<std::size_t> store(const Program& program, std::vector<AsmEntry>& list);

// Asks a cancel callback, held for the length of a pass; throws VQInterruptException when it
// reports cancellation.
class CancelPoll {
 public:
  explicit CancelPoll(const std::weak_ptr<CancelCallback>& callback) : callback_(callback.lock()) {}
  void operator()() const;

 private:
  std::shared_ptr<CancelCallback> callback_;
};

// The branches that survive the jump pass, each name's kept as a linked list in list order, so
// that a merged label hands its branches to the label it merges into at once.
struct BranchLists {
  std::vector<std::size_t> at;
  std::vector<std::int32_t> next;
  // By name number: first and last branch, and how many branches name it.
  std::vector<std::int32_t> head;
  std::vector<std::int32_t> tail;
  std::vector<std::uint32_t> count;

  explicit BranchLists(std::size_t names);
  void add(std::size_t index, std::int32_t name);
};

// The passes on slots, in the order `Optimizer::optimize` runs them. The first walks the list
// once for the jump pass and the zero-load merge (which touch disjoint entries and do not
// change what the other decides) and collects the surviving branches into `branches` when
// given.
void removeJumpsAndMergeZeroLoads(Program& program, bool jumps, bool zeroLoads, BranchLists* branches);
void removeLabels(Program& program, BranchLists& branches);
BranchLists collectBranches(const Program& program);
std::int32_t prepareRegisters(Program& program, bool removeWrites, const CancelPoll& poll);
void allocateRegisters(Program& program, std::int32_t highest, std::int32_t limit, const CancelPoll& poll);
void rematerializeConstants(Program& program);
std::int32_t highestRegister(const Program& program);

}  // namespace orvane::sequencer::optimizer_detail
