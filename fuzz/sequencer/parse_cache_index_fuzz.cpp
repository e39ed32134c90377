// The waveform parse cache's index, a file anyone with access to the cache folder can write:
// any bytes must load as a set of sound entries or as an empty cache, never crash, and the
// cache must touch nothing but its own folder's files named by digests.
//
// Every input gets a fresh cache folder, "cache" in the run's own folder, holding the input as
// its index and one file that is not the cache's, which must survive whatever the index names.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/testing/temp_directory.hpp"
#include "sequencer/waves/cached_parser.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDirectory;

// The corpus names the cache folder "cache", in entries whose path reads "<length> cache/...":
// each such path is moved into the run's folder, its length with it, so that the seeds' entries
// are the sound ones of this run's cache. Everything else of the input stays as it is.
std::string pointedAtRun(std::string_view text, const std::string& run) {
  static constexpr std::string_view kToken = " cache/";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(kToken); at != std::string_view::npos; at = text.find(kToken, at + 1)) {
    std::size_t begin = at;
    while (begin > from && at - begin < 9 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
    if (begin == at) continue;
    const std::size_t length = std::stoul(std::string(text.substr(begin, at - begin)));
    out.append(text.substr(from, begin - from));
    out += std::to_string(length + run.size() + 1);
    out += ' ';
    out += run;
    out += '/';
    from = at + 1;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempDirectory run("fuzz_parse_cache_index", TempDirectory::Place::memory);
  const fs::path cache = run.path() / "cache";
  const fs::path bystander = cache / "other.txt";
  std::error_code ignored;
  fs::remove_all(cache, ignored);
  fs::create_directory(cache);
  const std::string index =
      pointedAtRun(std::string_view(reinterpret_cast<const char*>(data), size), run.path().string());
  std::ofstream(cache / "index", std::ios::binary).write(index.data(), static_cast<std::streamsize>(index.size()));
  std::ofstream(bystander) << "not the cache's\n";

  {
    // A limit that a few entries exceed, so that loading also evicts.
    orvane::sequencer::CachedParser parser(1000, cache);
    std::uint64_t total = 0;
    std::vector<orvane::sequencer::CachedParser::Digest> digests;
    for (const auto& [digest, entry] : parser.entries()) {
      // What survives loading is sound: a digest of five words, a size, the path the digest makes.
      if (digest.size() != 5 || entry.size < 0) __builtin_trap();
      if (entry.cachePath != (cache / orvane::sequencer::CachedParser::cacheFileName(digest)).string()) __builtin_trap();
      total += static_cast<std::uint64_t>(entry.size);
      digests.push_back(digest);
    }
    if (total != parser.totalSize()) __builtin_trap();
    // Each entry's file is missing or not an image: the look-up drops the entry.
    for (const auto& digest : digests) parser.load(digest);
    parser.evict();
    parser.saveIndex();
  }
  if (!fs::exists(bystander)) __builtin_trap();
  return 0;
}
