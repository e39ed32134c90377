#include "sequencer/waves/wavetable.hpp"

#include <algorithm>
#include <new>
#include <numeric>
#include <utility>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/generated_index.hpp"
#include "sequencer/waves/cached_parser.hpp"
#include "sequencer/waves/waveform_bound.hpp"

namespace orvane::sequencer {

Wavetable::Wavetable(const DeviceConstants* constants, std::uint32_t baseAddress, std::uint64_t parseCacheLimit,
                     std::filesystem::path parseCacheDirectory)
    : constants_(constants), baseAddress_(baseAddress), nextAddress_(baseAddress), waveAreaStart_(baseAddress) {
  indexAllocator_.capacity = static_cast<std::uint32_t>(constants->wavetableSize);
  auto parser = std::make_shared<CachedParser>(parseCacheLimit, std::move(parseCacheDirectory));
  // A file whose samples the device can never hold is refused once its layout is known, before
  // they are made.
  fileReader_ = [parser, this](Waveform& w, std::int32_t deviceCode, const CsvLayoutCheck& use) {
    CsvReadOptions options;
    options.size = [this](const Waveform& scanned, std::uint64_t frames) {
      if (auto refusal = fileTooLarge(scanned, frames)) throw CsvException(*refusal);
    };
    options.use = use;
    options.heldLimit = heldFileLimit(largestFileWaveform(*constants_, maxImageSize_, 1, w.name));
    parser->parse(w, deviceCode, options);
  };
}

std::uint64_t Wavetable::waveMemory() const { return waveMemorySize(*constants_, maxImageSize_); }

std::optional<std::string> Wavetable::fileTooLarge(const Waveform& w, std::uint64_t frames) const {
  if (w.signal.channels == 0) return std::nullopt;
  const WaveformBound largest = largestFileWaveform(*constants_, maxImageSize_, w.signal.channels, w.name);
  if (frames <= largest.frames) return std::nullopt;
  return waveformTooLarge(largest, w.file ? w.file->path : w.name, frames);
}

std::string Wavetable::makeUniqueName(std::string_view base) {
  std::string name = "__";
  name += base;
  name += '_';
  name += std::to_string(currentLine);
  name += '_';
  name += std::to_string(nameCounter_++);
  return name;
}

void Wavetable::registerWaveform(const std::shared_ptr<Waveform>& w) {
  const std::size_t position = waveforms_.size();
  waveforms_.push_back(w);
  nameIndex_.emplace(w->name, position);
  if (w->kind == WaveformKind::Generated) {
    generatedIndex_.emplace(generatedKey(w->functionName, w->arguments), position);
    generatedByFunction_[functionKey(w->functionName, w->arguments.size())].push_back(position);
  }
}

std::shared_ptr<Waveform> Wavetable::findWaveform(const std::string& name) const {
  const auto found = nameIndex_.find(name);
  return found == nameIndex_.end() ? nullptr : waveforms_[found->second];
}

void Wavetable::checkWaveform(const std::string& name) const {
  const auto w = findWaveform(name);
  if (!w) throw WavetableException(formatCompilerMessage(227, name));
  if (!w->file && w->functionName.empty()) throw WavetableException(getCompilerMessage(228));
  if (w->file && !w->file->notRead.empty()) throw WavetableException(w->file->notRead);
}

std::uint32_t Wavetable::getWaveformLength(const std::string& name) const {
  checkWaveform(name);
  return static_cast<std::uint32_t>(findWaveform(name)->signal.length);
}

std::shared_ptr<Waveform> Wavetable::findGeneratedWaveform(const std::string& functionName,
                                                           const std::vector<Value>& arguments) const {
  std::size_t best = waveforms_.size();
  const auto consider = [&](const std::string& key) {
    const auto [begin, end] = generatedIndex_.equal_range(key);
    for (auto it = begin; it != end; ++it) {
      const Waveform& w = *waveforms_[it->second];
      if (it->second >= best || w.modified || w.functionName != functionName ||
          w.arguments.size() != arguments.size()) {
        continue;
      }
      if (std::equal(arguments.begin(), arguments.end(), w.arguments.begin(), sameArgument)) best = it->second;
    }
  };
  if (!forEachNeighbourKey(functionName, arguments, consider)) {
    // Too many small doubles to enumerate their neighbours: compare with every waveform the
    // function made from as many arguments.
    const auto candidates = generatedByFunction_.find(functionKey(functionName, arguments.size()));
    if (candidates != generatedByFunction_.end()) {
      for (std::size_t i : candidates->second) {
        const Waveform& w = *waveforms_[i];
        if (i >= best || w.modified || w.functionName != functionName) continue;
        if (std::equal(arguments.begin(), arguments.end(), w.arguments.begin(), sameArgument)) best = i;
      }
    }
  }
  return best < waveforms_.size() ? waveforms_[best] : nullptr;
}

std::shared_ptr<Waveform> Wavetable::newWaveform(std::string_view base) {
  auto w = std::make_shared<Waveform>(makeUniqueName(base), WaveformKind::Generated, constants_);
  registerWaveform(w);
  return w;
}

std::shared_ptr<Waveform> Wavetable::addGeneratedWaveform(std::string name, Signal signal, std::string functionName,
                                                          std::vector<Value> arguments) {
  auto w = std::make_shared<Waveform>(std::move(name), WaveformKind::Generated, constants_);
  w->signal = std::move(signal);
  w->functionName = std::move(functionName);
  w->arguments = std::move(arguments);
  w->line = static_cast<std::int32_t>(currentLine);
  registerWaveform(w);
  return w;
}

std::shared_ptr<Waveform> Wavetable::newGeneratedWaveform(Signal signal, std::string functionName,
                                                          std::vector<Value> arguments) {
  std::string name = makeUniqueName(functionName);
  return addGeneratedWaveform(std::move(name), std::move(signal), std::move(functionName), std::move(arguments));
}

std::shared_ptr<Waveform> Wavetable::copyWaveform(const std::shared_ptr<Waveform>& w) {
  auto copy = std::make_shared<Waveform>(*w);
  copy->name = makeUniqueName(w->name);
  copy->useCount = 1;
  copy->modified = false;
  copy->playConfig = 0;
  copy->minLength = constants_->minWaveLength;
  registerWaveform(copy);
  return copy;
}

std::shared_ptr<Waveform> Wavetable::addFileWaveform(const std::string& name, const std::string& path,
                                                     WaveformKind kind) {
  auto w = std::make_shared<Waveform>(name, kind, constants_);
  w->file = std::make_shared<Waveform::File>();
  w->file->path = path;
  if (const auto earlier = findWaveform(name)) {
    earlier->notUnique = true;
    w->notUnique = true;
  }
  registerWaveform(w);
  return w;
}

std::shared_ptr<Waveform> Wavetable::addLoadedFileWaveform(const std::string& name, Signal signal,
                                                           const std::string& path, WaveformKind kind) {
  auto w = addFileWaveform(name, path, kind);
  w->signal = std::move(signal);
  w->address = nextAddress_;
  return w;
}

void Wavetable::forEachUsedWaveform(const std::function<void(const std::shared_ptr<Waveform>&)>& f,
                                    int order) const {
  std::vector<std::size_t> positions(usedWaveforms_.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  if (order == 1) {
    std::stable_sort(positions.begin(), positions.end(), [this](std::size_t a, std::size_t b) {
      return usedWaveforms_[a]->index < usedWaveforms_[b]->index;
    });
  } else if (order == 2) {
    std::stable_sort(positions.begin(), positions.end(), [this](std::size_t a, std::size_t b) {
      return usedWaveforms_[a]->address < usedWaveforms_[b]->address;
    });
  }
  for (std::size_t position : positions) f(usedWaveforms_[position]);
}

void Wavetable::loadWaveformData(const std::shared_ptr<Waveform>& w, const CsvLayoutCheck& use) {
  if (w && w->file && !w->file->notRead.empty()) throw WavetableException(w->file->notRead);
  if (!w || w->kind != WaveformKind::TextFile) return;
  const std::string path = w->file ? w->file->path : w->name;
  try {
    w->signal.reserveStorage();
    if (!w->signal.samples.empty()) return;
    if (!fileReader_) throw WavetableException("waveform file " + path + " cannot be read: no reader");
    fileReader_(*w, constants_->deviceCode, use);
  } catch (const CsvException& e) {
    throw WavetableException(e.what());
  } catch (const std::bad_alloc&) {
    // What was read so far goes, and the report names the file that did not fit.
    std::vector<double>().swap(w->signal.samples);
    std::vector<std::uint8_t>().swap(w->signal.markers);
    throw WavetableException(formatCompilerMessage(252, path));
  }
  // Samples taken from the parse cache were read for another device, perhaps a larger one.
  if (auto refusal = fileTooLarge(*w, w->signal.length)) throw WavetableException(*refusal);
}

bool Wavetable::reserveDioWaveform(std::uint64_t key, std::uint64_t bytes) {
  dioBudget_[key] = bytes;
  std::uint64_t sum = 0;
  for (const auto& [entry, size] : dioBudget_) sum += size;
  return sum < constants_->cacheSize;
}

}  // namespace orvane::sequencer
