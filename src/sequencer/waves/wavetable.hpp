#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sequencer/front/value.hpp"
#include "sequencer/waves/signal.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_file.hpp"

namespace orvane {
class CancelCallback;
}

namespace orvane::sequencer {

struct DeviceConstants;

// Every waveform of one compilation: the ones the program generates, copies or reads from
// files, a name index, the list of waveforms the program uses, and the bookkeeping of waveform
// indices and wave memory addresses. What a caller must know: waveforms are never removed, the
// first waveform registered under a name owns it, and one table serves one compilation on one
// thread (no locks). Every failure is a WavetableException carrying a compiler message.
class Wavetable {
 public:
  // Reads the samples of a text-file waveform into it for a device code, refusing a layout that
  // `use` refuses (CsvReadOptions::use) before they are made; throws CsvException.
  using FileReader = std::function<void(Waveform&, std::int32_t deviceCode, const CsvLayoutCheck& use)>;
  using MessageCallback = std::function<void(const std::string& text, int line)>;

  // `constants` must outlive the table and its waveforms. `baseAddress` is where wave memory
  // starts; the parse-cache size limit (0: off) and directory are kept for the file reader.
  Wavetable(const DeviceConstants* constants, std::uint32_t baseAddress, std::uint64_t parseCacheLimit,
            std::filesystem::path parseCacheDirectory);
  // The file reader refers to its table.
  Wavetable(const Wavetable&) = delete;
  Wavetable& operator=(const Wavetable&) = delete;

  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) { cancelCallback_ = std::move(callback); }
  // The largest program image the instrument takes, in bytes. It sets the wave memory from the
  // base address on (waveMemorySize: the cache where that is the whole wave memory): the
  // allocation refuses the used waveforms when they, placed with the waveform table in front of
  // them, end past it (message 250, or 49 where the cache is the wave memory and their sizes alone
  // exceed it). It also bounds the waveform files that can ever be played (largestFileWaveform).
  // Until set, the wave memory is as much as the 32-bit address range leaves above the base
  // address; never more than that, so that no address wraps.
  void setMaxImageSize(std::uint64_t bytes) { maxImageSize_ = bytes; }
  // Replaces the reader of text waveform files used by loadWaveformData (the text reader behind
  // the table's parse cache until replaced).
  void setFileReader(FileReader reader) { fileReader_ = std::move(reader); }

  // "__" + base + "_" + current line + "_" + counter; the counter then grows.
  std::string makeUniqueName(std::string_view base);

  bool hasWaveform(const std::string& name) const { return nameIndex_.contains(name); }
  // The waveform registered first under `name`, or empty.
  std::shared_ptr<Waveform> findWaveform(const std::string& name) const;
  // Throws 227 for an unknown name, 228 for a waveform with neither file nor function name, and
  // the file's refusal for a file waveform whose samples were not read (Waveform::File::notRead).
  void checkWaveform(const std::string& name) const;
  // checkWaveform, then the signal's length (low 32 bits).
  std::uint32_t getWaveformLength(const std::string& name) const;
  // The first generated, unmodified waveform made by `functionName` from arguments equal to
  // `arguments` (same count, each equal by Value comparison), or empty. Found through an
  // index, not a scan of the table.
  std::shared_ptr<Waveform> findGeneratedWaveform(const std::string& functionName,
                                                  const std::vector<Value>& arguments) const;

  // A new empty generated waveform named makeUniqueName(base); registered.
  std::shared_ptr<Waveform> newWaveform(std::string_view base);
  // A generated waveform under exactly `name` holding `signal`, made by `functionName` from
  // `arguments` on the current line; registered. Pass a signal that is not needed afterwards
  // as an rvalue: its samples are then taken over, not copied.
  std::shared_ptr<Waveform> addGeneratedWaveform(std::string name, Signal signal, std::string functionName,
                                                 std::vector<Value> arguments);
  // addGeneratedWaveform under makeUniqueName(functionName).
  std::shared_ptr<Waveform> newGeneratedWaveform(Signal signal, std::string functionName,
                                                 std::vector<Value> arguments);
  // A copy of `w` under makeUniqueName(w.name): use count 1, not modified, play configuration
  // 0, minimum length of the device; the file record is shared. Registered.
  std::shared_ptr<Waveform> copyWaveform(const std::shared_ptr<Waveform>& w);
  // A file-backed waveform whose samples are read on demand; a name already present marks
  // both waveforms not unique (the earlier one keeps the name).
  std::shared_ptr<Waveform> addFileWaveform(const std::string& name, const std::string& path, WaveformKind kind);
  // As addFileWaveform with the samples given now, at the current next address. Pass a signal
  // that is not needed afterwards as an rvalue: a file's samples are then held once, not twice.
  std::shared_ptr<Waveform> addLoadedFileWaveform(const std::string& name, Signal signal,
                                                  const std::string& path, WaveformKind kind);

  // Replaces the used list.
  void setUsedWaveforms(std::vector<std::shared_ptr<Waveform>> used) { usedWaveforms_ = std::move(used); }
  const std::vector<std::shared_ptr<Waveform>>& usedWaveforms() const { return usedWaveforms_; }
  // Calls `f` for every used waveform: order 0 list order, 1 ascending index, 2 ascending
  // address, equal keys in list order. `f` must not change the used list.
  void forEachUsedWaveform(const std::function<void(const std::shared_ptr<Waveform>&)>& f, int order) const;

  // Reads a text-file waveform's samples if it has none (placeholders are materialised first);
  // other kinds are left alone. A reader failure becomes a WavetableException with its text, and
  // so does the refusal of a file whose samples were not read (Waveform::File::notRead), that
  // holds more samples than the device can ever hold, or whose layout `use` refuses (both refused
  // before they are made, where the file is read rather than taken from the parse cache). A file
  // that cannot be read twice is held whole, up to heldFileLimit of the device's largest file.
  void loadWaveformData(const std::shared_ptr<Waveform>& w, const CsvLayoutCheck& use = {});

  // The text of the image's ".waveforms" section: the marked, non-empty used waveforms by
  // ascending index.
  std::string getJsonIndex() const;
  // Records `bytes` under `key` (replacing an earlier entry); true while the sum of all entries
  // is strictly below the cache size.
  bool reserveDioWaveform(std::uint64_t key, std::uint64_t bytes);

  // Explicit index assignment: nothing when w already has `index`; 244 when it has another;
  // else 245 for a taken index and 246 for one beyond the wavetable size.
  void assignWaveIndex(const std::shared_ptr<Waveform>& w, std::int32_t index);
  // Every used waveform without an index takes the lowest free one, in list order; gaps below
  // the largest index are filled with placeholder fillers appended to the used list.
  void assignWaveIndexImplicit();
  // Pads every used waveform with silent frames to the length granularity and its minimum.
  void alignWaveformSizes();
  // FIFO play mode: the allocation size of every used waveform (242 for an unmarked one).
  void assignWaveformAllocationSizes();
  // The FIFO allocation when `fifo` is set, else the plain allocation (`mapped`: every
  // waveform a segment of its own, no waveform table).
  void allocate(bool fifo, bool mapped);

  const std::vector<std::shared_ptr<Waveform>>& waveforms() const { return waveforms_; }
  const DeviceConstants& constants() const { return *constants_; }
  std::uint32_t nextAddress() const { return nextAddress_; }
  std::uint32_t waveAreaStart() const { return waveAreaStart_; }

  // Source line of the statement being evaluated; written by the compiler.
  std::uint32_t currentLine = 0;

 private:
  struct IndexAllocator {
    std::uint32_t capacity = 0;
    std::set<std::int32_t> usedIndices;
    std::int32_t nextIndex = 0;
    std::int32_t reserveIndex(std::int32_t index);
    std::int32_t nextFreeIndex();
    void skipUsed();
  };

  void registerWaveform(const std::shared_ptr<Waveform>& w);
  void allocateWaveforms(bool mapped);
  void allocateWaveformsForFifo();
  // Throws message 250 unless `bytes` of wave memory from the base address are available.
  void checkWaveMemory(std::uint64_t bytes) const;
  // The bytes of wave memory from the base address on, for the image size set (waveMemorySize).
  std::uint64_t waveMemory() const;
  // The refusal of a file waveform of `frames` frames (of its channels) that the device can
  // never hold (largestFileWaveform); none when it fits.
  std::optional<std::string> fileTooLarge(const Waveform& w, std::uint64_t frames) const;

  const DeviceConstants* constants_;
  std::uint32_t baseAddress_;
  std::uint64_t maxImageSize_ = std::numeric_limits<std::uint64_t>::max();
  std::uint32_t nextAddress_;
  std::uint32_t waveAreaStart_;
  std::uint32_t nameCounter_ = 0;
  std::vector<std::shared_ptr<Waveform>> waveforms_;
  std::vector<std::shared_ptr<Waveform>> usedWaveforms_;
  std::unordered_map<std::string, std::size_t> nameIndex_;
  // Generated waveforms by a key of function name and arguments (see generated_index.cpp).
  std::unordered_multimap<std::string, std::size_t> generatedIndex_;
  // Generated waveforms by function name and argument count, for arguments with too many small
  // doubles to enumerate their keys.
  std::unordered_map<std::string, std::vector<std::size_t>> generatedByFunction_;
  std::map<std::uint64_t, std::uint64_t> dioBudget_;
  MessageCallback messageCallback_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  FileReader fileReader_;
  IndexAllocator indexAllocator_;
};

}  // namespace orvane::sequencer
