#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_file.hpp"

namespace orvane::sequencer {

class ElfReader;

// Keeps the parsed samples of text waveform files in a cache folder, keyed by the SHA-1 digest
// of the file's bytes and of what else decides the parse (the device's raw word width, see
// `parseKey`), so that a later compilation reads raw doubles instead of parsing text and a
// cached read always equals a fresh one.
// The folder holds an index file ("index") and one ELF image per waveform, named "csv" + the
// digest in 40 hexadecimal digits + ".wave"; the waveforms cached stay under a size limit by
// dropping the least recently used. What a caller must know: one compilation, one thread, no
// lock; entries stored or read by this object are never evicted by it; the folder's other
// files are never touched, and the index names no path that is used (paths come from the
// digest).
class CachedParser {
 public:
  using Digest = std::vector<std::uint32_t>;

  struct CacheEntry {
    // The path of the waveform file whose samples the entry holds.
    std::string fileName;
    std::string cachePath;
    // 2 bytes per sample value: the space the waveform takes as 16-bit samples.
    std::int64_t size = 0;
    // Seconds since the Unix epoch when stored or last read.
    std::uint64_t timestamp = 0;
    Digest digest;
    // Stored or read by this object; not written to the index.
    bool inUse = false;
  };

  // What a cache hit gives; empty samples mean a miss.
  struct ParseResult {
    std::uint16_t channels = 0;
    std::vector<std::uint8_t> channelMarkers;
    std::vector<double> samples;
    std::vector<std::uint8_t> markers;
  };

  // `limit` in bytes as counted by CacheEntry::size (0: the cache is off, nothing is made on
  // disk). Creates `directory` (not its parents) and reads its index; a folder that cannot be
  // made turns the cache off with a warning, an unreadable index empties the cache.
  CachedParser(std::uint64_t limit, std::filesystem::path directory);
  CachedParser(const CachedParser&) = delete;
  CachedParser& operator=(const CachedParser&) = delete;

  // Makes the samples of the text waveform `w` available: from the cache when it holds a copy
  // that is not older than the file, else by reading the file (then stored) with `options`
  // (readCsvWaveform). A file that cannot be read twice is held first (holdFileText), so that its
  // digest and its read take the same bytes. Throws CsvException from the reader, ElfException
  // for a cache image that lacks a section.
  void parse(Waveform& w, std::int32_t deviceCode, const CsvReadOptions& options = {});

  // The SHA-1 digest of the file's bytes (its held text, where it is held) as five words, h0
  // first; empty when the cache is off. A file that cannot be opened gives the digest of no bytes.
  Digest digestOf(const Waveform::File& file) const;
  // The key of the cache entry for a file whose content has the digest `content`, read for the
  // device `deviceCode`: the SHA-1 digest of a format tag, `content` and the device's raw word
  // width (which decides how a table of raw sample words reads, and whether it is in range).
  // Empty for a `content` that is not five words.
  static Digest parseKey(const Digest& content, std::int32_t deviceCode);
  // The cached copy for `digest`; a copy found stale is deleted and its entry dropped. The
  // samples are held in storage made for the length `w`, where given, is padded to.
  ParseResult load(const Digest& digest, const Waveform* w = nullptr);
  // Writes the cache image and records it, evicting older entries to make room; records
  // nothing when there is no room or the image cannot be written.
  void store(const Waveform::File& file, const Digest& digest, std::uint16_t channels,
             const std::vector<std::uint8_t>& channelMarkers, std::int32_t playConfig,
             const std::vector<double>& samples, const std::vector<std::uint8_t>& markers);
  // Drops the oldest entries not in use until the total fits the limit; true when it does.
  bool evict();
  void loadIndex();
  // True when `text` is laid out as `saveIndex` writes an index and every count and length in
  // it fits the bytes that follow: only such a text reaches the archive reader, which makes
  // room for each count and length before it reads a single element.
  static bool isWellFormedIndex(std::string_view text);
  // Writes the index through a temporary file; nothing when there are no entries.
  void saveIndex();
  // Forgets every entry and deletes the index and every cache file of the folder.
  void reset();
  // True when the image at `path` is not a cache image of this format, is older than its
  // source file, has sections shorter than their layout, or cannot be examined.
  bool isStale(const std::filesystem::path& path) const;
  static std::string readSectionText(const ElfReader& reader, const std::string& name);

  // "csv" + 40 lower-case hexadecimal digits + ".wave"; empty for a digest not of five words.
  static std::string cacheFileName(const Digest& digest);

  bool enabled() const { return enabled_; }
  std::uint64_t totalSize() const { return totalSize_; }
  const std::map<Digest, CacheEntry>& entries() const { return entries_; }

 private:
  std::filesystem::path cachePathOf(const Digest& digest) const { return directory_ / cacheFileName(digest); }
  void dropEntry(std::map<Digest, CacheEntry>::iterator entry);

  bool enabled_;
  std::uint64_t limit_;
  std::uint64_t totalSize_ = 0;
  std::filesystem::path directory_;
  std::filesystem::path indexPath_;
  std::map<Digest, CacheEntry> entries_;
};

}  // namespace orvane::sequencer
