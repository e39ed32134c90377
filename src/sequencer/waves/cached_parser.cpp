#include "sequencer/waves/cached_parser.hpp"


#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <openssl/evp.h>

#include "foundation/atomic_file.hpp"
#include "foundation/logging.hpp"
#include "sequencer/elf/elf_exception.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/elf/elf_writer.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform_file.hpp"

namespace boost::serialization {

template <class Archive>
void serialize(Archive& archive, orvane::sequencer::CachedParser::CacheEntry& entry, unsigned /*version*/) {
  archive & entry.fileName;
  archive & entry.cachePath;
  archive & entry.size;
  archive & entry.timestamp;
  archive & entry.digest;
}

}  // namespace boost::serialization

namespace orvane::sequencer {
namespace {

// Larger than the index of any cache within the largest limit a caller sets.
constexpr std::size_t kMaxIndexBytes = 64u << 20;

// Reads the index text as the archive writer lays out the entry map, without keeping anything:
// numbers separated by spaces, texts (the archive's signature first) as their length, a space and
// their bytes, and the class records of the map, of its first pair and of its first entry. A class
// record is accepted only as the writer writes it, "0 0" (untracked, version 0): the reader
// takes an object id after a tracked one, and would read everything after it shifted by one
// number. True when every count and length fits the bytes that follow it, so that the archive
// reader, given the same text, never makes room for more than the text holds.
class IndexShape {
 public:
  explicit IndexShape(std::string_view text) : text_(text) {}

  bool wellFormed() {
    std::uint64_t libraryVersion = 0;
    std::string_view signature;
    if (!textItem(&signature) || signature != "serialization::archive" || !number(&libraryVersion)) return false;
    const bool itemVersions = libraryVersion > 3;
    std::uint64_t entries = 0;
    if (!classRecord() || !count(&entries, itemVersions)) return false;
    for (std::uint64_t i = 0; i < entries; ++i) {
      if (i == 0 && !classRecord()) return false;  // the pair's
      if (!digest(itemVersions)) return false;
      if (i == 0 && !classRecord()) return false;  // the entry's
      if (!textItem() || !textItem() || !number() || !number() || !digest(itemVersions)) return false;
    }
    skipSpaces();
    return at_ == text_.size();
  }

 private:
  void skipSpaces() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }

  // A decimal number, optionally negative; its value when it is not.
  bool number(std::uint64_t* value = nullptr) {
    skipSpaces();
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const std::size_t begin = at_;
    std::uint64_t v = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      if (at_ - begin >= 20) return false;
      v = v * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
      ++at_;
    }
    if (value != nullptr) *value = v;
    return at_ > begin;
  }

  // The number 0, written as the writer writes it.
  bool zero() {
    skipSpaces();
    if (at_ >= text_.size() || text_[at_] != '0') return false;
    ++at_;
    return at_ == text_.size() || text_[at_] < '0' || text_[at_] > '9';
  }

  // Tracking level and class version, both 0.
  bool classRecord() { return zero() && zero(); }

  // A collection's count (and item version): each element takes at least two bytes.
  bool count(std::uint64_t* n, bool itemVersion) {
    if (!number(n) || (itemVersion && !number())) return false;
    return *n <= (text_.size() - at_) / 2;
  }

  bool digest(bool itemVersions) {
    std::uint64_t words = 0;
    if (!count(&words, itemVersions)) return false;
    for (std::uint64_t i = 0; i < words; ++i) {
      if (!number()) return false;
    }
    return true;
  }

  bool textItem(std::string_view* item = nullptr) {
    std::uint64_t length = 0;
    if (!number(&length) || at_ >= text_.size() || text_[at_] != ' ') return false;
    ++at_;
    if (length > text_.size() - at_) return false;
    if (item != nullptr) *item = text_.substr(at_, length);
    at_ += length;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

namespace fs = std::filesystem;
static_assert(std::endian::native == std::endian::little, "cache images hold the samples as stored in memory");

constexpr char kFormatTag[] = "3";
constexpr std::uint16_t kSharedObject = 3;

std::uint64_t now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool isCacheFileName(const std::string& name) {
  static const std::regex pattern("csv[0-9a-f]{40}\\.wave");
  return std::regex_match(name, pattern);
}

// SHA-1 (FIPS 180-4) of what `feed` hands to its sink, as five big-endian words, h0 first.
template <class Feed>
CachedParser::Digest sha1Words(const Feed& feed) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) throw std::bad_alloc();
  feed([&](const void* data, std::size_t size) { EVP_DigestUpdate(context.get(), data, size); });
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), bytes, &length);
  CachedParser::Digest words(5);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = (std::uint32_t{bytes[4 * i]} << 24) | (std::uint32_t{bytes[4 * i + 1]} << 16) |
               (std::uint32_t{bytes[4 * i + 2]} << 8) | std::uint32_t{bytes[4 * i + 3]};
  return words;
}

// Sections that hold what their layout promises: a channel count, one marker byte per channel,
// whole doubles in whole frames and one marker byte per sample.
bool hasFullLayout(const ElfReader& reader) {
  const std::string_view channelsText = reader.section(".channels").data;
  if (channelsText.size() < 4) return false;
  std::uint32_t channels = 0;
  std::memcpy(&channels, channelsText.data(), 4);
  if (channels == 0 || channels > 65535) return false;
  if (reader.section(".marker_bits").data.size() != channels) return false;
  const std::size_t dataBytes = reader.section(".data").data.size();
  if (dataBytes % sizeof(double) != 0) return false;
  const std::size_t values = dataBytes / sizeof(double);
  return values % channels == 0 && reader.section(".marker").data.size() == values;
}

}  // namespace

bool CachedParser::isWellFormedIndex(std::string_view text) { return IndexShape(text).wellFormed(); }

CachedParser::CachedParser(std::uint64_t limit, std::filesystem::path directory)
    : enabled_(limit != 0), limit_(limit), directory_(std::move(directory)), indexPath_(directory_ / "index") {
  if (!enabled_) return;
  std::error_code ec;
  if (!fs::create_directory(directory_, ec) && ec && !fs::is_directory(directory_)) {
    ORVANE_LOG(warning) << "Couldn't create waveform cache directory: " << ec.message() << " ("
                        << ec.category().name() << ":" << ec.value() << ")";
    enabled_ = false;
    return;
  }
  loadIndex();
}

std::string CachedParser::cacheFileName(const Digest& digest) {
  if (digest.size() != 5) return {};
  std::string name = "csv";
  char word[9];
  for (std::uint32_t w : digest) {
    std::snprintf(word, sizeof word, "%08x", w);
    name += word;
  }
  return name + ".wave";
}

void CachedParser::parse(Waveform& w, std::int32_t deviceCode, const CsvReadOptions& options) {
  if (!w.file) throw CsvException(formatCompilerMessage(227, w.name));
  Waveform::File& file = *w.file;
  holdFileText(file, options.heldLimit);
  if (file.digest.empty()) file.digest = digestOf(file);
  // The content alone does not decide the samples: raw sample words read differently on
  // devices of another word width.
  const Digest key = parseKey(file.digest, deviceCode);
  ParseResult hit = load(key, &w);
  if (!hit.samples.empty()) {
    w.setSignalData(std::move(hit.samples), std::move(hit.markers), std::move(hit.channelMarkers));
    return;
  }
  readCsvWaveform(w, deviceCode, options);
  store(file, key, w.signal.channels, w.signal.channelMarkers, w.playConfig, w.signal.samples, w.signal.markers);
}

CachedParser::Digest CachedParser::digestOf(const Waveform::File& file) const {
  if (!enabled_) return {};
  return sha1Words([&](const auto& sink) {
    if (file.text) {
      sink(file.text->data(), file.text->size());
      return;
    }
    std::ifstream in(file.path, std::ios::binary);
    char block[1 << 16];
    while (in) {
      in.read(block, sizeof block);
      if (in.gcount() > 0) sink(block, static_cast<std::size_t>(in.gcount()));
    }
  });
}

CachedParser::Digest CachedParser::parseKey(const Digest& content, std::int32_t deviceCode) {
  if (content.size() != 5) return {};
  return sha1Words([&](const auto& sink) {
    static constexpr char kTag[] = "parse key 1";
    sink(kTag, sizeof kTag);
    sink(content.data(), content.size() * sizeof(std::uint32_t));
    const std::uint32_t bits = rawWordBits(deviceCode);
    sink(&bits, sizeof bits);
  });
}

CachedParser::ParseResult CachedParser::load(const Digest& digest, const Waveform* w) {
  if (!enabled_) return {};
  const auto entry = entries_.find(digest);
  if (entry == entries_.end()) return {};
  try {
    const fs::path path = cachePathOf(digest);
    if (isElfFile(path) && !isStale(path)) {
      entry->second.timestamp = now();
      entry->second.inUse = true;
      ElfReader reader;
      reader.open(path.string());
      ParseResult result;
      const std::string_view channels = reader.section(".channels").data;
      std::uint32_t count = 0;
      std::memcpy(&count, channels.data(), 4);
      result.channels = static_cast<std::uint16_t>(count);
      const std::string_view bits = reader.section(".marker_bits").data;
      result.channelMarkers.assign(bits.begin(), bits.end());
      const std::string_view data = reader.section(".data").data;
      const std::uint64_t values = data.size() / sizeof(double);
      const std::uint64_t frames = count == 0 ? 0 : values / count;
      const std::uint64_t room = w ? std::max<std::uint64_t>(w->paddedLength(frames) * count, values) : values;
      result.samples.reserve(room);
      result.samples.resize(values);
      std::memcpy(result.samples.data(), data.data(), result.samples.size() * sizeof(double));
      const std::string_view markers = reader.section(".marker").data;
      result.markers.reserve(std::max<std::uint64_t>(room, markers.size()));
      result.markers.assign(markers.begin(), markers.end());
      return result;
    }
    dropEntry(entry);
    return {};
  } catch (const std::bad_alloc&) {
    reset();
    return {};
  }
}

void CachedParser::dropEntry(std::map<Digest, CacheEntry>::iterator entry) {
  fs::remove(cachePathOf(entry->first));
  totalSize_ -= static_cast<std::uint64_t>(entry->second.size);
  entries_.erase(entry);
}

bool CachedParser::isStale(const std::filesystem::path& path) const {
  try {
    ElfReader reader;
    reader.open(path.string());
    if (readSectionText(reader, ".format") != kFormatTag) return true;
    const fs::path source = readSectionText(reader, ".file_name");
    if (fs::last_write_time(source) > fs::last_write_time(path)) return true;
    return !hasFullLayout(reader);
  } catch (const std::exception&) {
    return true;
  }
}

std::string CachedParser::readSectionText(const ElfReader& reader, const std::string& name) {
  return std::string(reader.section(name).data);
}

void CachedParser::store(const Waveform::File& file, const Digest& digest, std::uint16_t channels,
                         const std::vector<std::uint8_t>& channelMarkers, std::int32_t playConfig,
                         const std::vector<double>& samples, const std::vector<std::uint8_t>& markers) {
  if (!enabled_ || digest.size() != 5) return;
  if (const auto old = entries_.find(digest); old != entries_.end()) {
    totalSize_ -= static_cast<std::uint64_t>(old->second.size);
    entries_.erase(old);
  }
  const std::uint64_t size = 2 * static_cast<std::uint64_t>(samples.size());
  totalSize_ += size;
  if (totalSize_ > limit_ && !evict()) {
    totalSize_ -= size;
    return;
  }

  ElfWriter writer(kSharedObject);
  const std::uint32_t channelWord = channels;
  const std::string config = std::to_string(static_cast<std::uint32_t>(playConfig));
  writer.addSection(".format", kFormatTag, 1);
  writer.addSection(".file_name", file.path.data(), static_cast<std::uint32_t>(file.path.size()));
  writer.addSection(".channels", &channelWord, 4);
  writer.addSection(".marker_bits", channelMarkers.data(), static_cast<std::uint32_t>(channelMarkers.size()));
  writer.addSection(".data", samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(double)));
  writer.addSection(".marker", markers.data(), static_cast<std::uint32_t>(markers.size()));
  writer.addSection(".config", config.data(), static_cast<std::uint32_t>(config.size()));

  // A cache image is in place whole or not at all: written aside, checked, then renamed.
  const fs::path path = cachePathOf(digest);
  const auto whole = [](const fs::path& written) {
    try {
      ElfReader check;
      check.open(written.string());
      return hasFullLayout(check);
    } catch (const ElfException&) {
      return false;
    }
  };
  if (samples.size() * sizeof(double) > UINT32_MAX || !writer.saveReplacing(path, whole)) {
    totalSize_ -= size;
    return;
  }
  entries_[digest] = CacheEntry{file.path, path.string(), static_cast<std::int64_t>(size), now(), digest, true};
  saveIndex();
}

bool CachedParser::evict() {
  std::vector<std::pair<std::uint64_t, Digest>> byAge;
  for (const auto& [digest, entry] : entries_) byAge.emplace_back(entry.timestamp, digest);
  std::stable_sort(byAge.begin(), byAge.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [timestamp, digest] : byAge) {
    if (totalSize_ <= limit_) break;
    const auto entry = entries_.find(digest);
    if (entry->second.inUse) break;
    dropEntry(entry);
  }
  saveIndex();
  return totalSize_ <= limit_;
}

void CachedParser::loadIndex() {
  if (!enabled_) return;
  std::ifstream file(indexPath_, std::ios::binary);
  if (!file) return;
  // The archive reader takes every count and text length as written and makes room for it before
  // reading a single element, so a damaged index would ask for gigabytes: the text is read whole
  // (an index beyond any real one's size is damaged too) and checked first.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(indexPath_, ec);
  if (ec || size > kMaxIndexBytes) {
    reset();
    return;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (!isWellFormedIndex(text)) {
    reset();
    return;
  }
  try {
    std::istringstream in(std::move(text));
    boost::archive::text_iarchive archive(in);
    archive >> entries_;
  } catch (const std::exception&) {
    reset();
    return;
  }
  // Paths come from the digests: an entry naming any other file is forgotten, its file left.
  totalSize_ = 0;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    CacheEntry& e = entry->second;
    const bool sound = entry->first.size() == 5 && e.size >= 0 && e.cachePath == cachePathOf(entry->first).string();
    if (!sound) {
      entry = entries_.erase(entry);
      continue;
    }
    e.digest = entry->first;
    e.inUse = false;
    totalSize_ += static_cast<std::uint64_t>(e.size);
    ++entry;
  }
  if (limit_ < totalSize_) evict();
}

void CachedParser::saveIndex() {
  if (!enabled_ || entries_.empty()) return;
  try {
    std::ostringstream out;
    {
      boost::archive::text_oarchive archive(out);
      archive << static_cast<const std::map<Digest, CacheEntry>&>(entries_);
    }
    replaceFile(indexPath_, out.view());
  } catch (const std::bad_alloc&) {
    enabled_ = false;
  } catch (const std::exception&) {
  }
}

void CachedParser::reset() {
  entries_.clear();
  totalSize_ = 0;
  std::error_code ec;
  fs::remove(indexPath_, ec);
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code removeError;
    if (isCacheFileName(it->path().filename().string())) fs::remove(it->path(), removeError);
  }
  fs::create_directory(directory_, ec);
}

}  // namespace orvane::sequencer
