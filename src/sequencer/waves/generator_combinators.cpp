// The waveform functions that combine or transform waveforms of the wave table.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/generator_arguments.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

namespace {

using Arguments = WaveformGenerator::Arguments;
using WaveformList = std::vector<std::shared_ptr<Waveform>>;

void expectAtLeast(const Arguments& a, std::size_t count, const char* function) {
  if (a.size() < count) throw WaveformGeneratorException(formatCompilerMessage(58, function, count, a.size()));
}

using detail::expectCount;

bool outOfRange(double x) { return x > 1.0 || x < -1.0; }

bool allPlaceholders(const WaveformList& list) {
  return std::all_of(list.begin(), list.end(), [](const auto& w) { return w->signal.placeholder; });
}

// The OR of the inputs' marker bytes, channel by channel, over `channels` channels.
std::vector<std::uint8_t> combinedChannelMarkers(const WaveformList& inputs, std::uint16_t channels) {
  std::vector<std::uint8_t> channelMarkers(channels, 0);
  for (const auto& w : inputs) {
    for (std::size_t ch = 0; ch < channels && ch < w->signal.channelMarkers.size(); ++ch) {
      channelMarkers[ch] |= w->signal.channelMarkers[ch];
    }
  }
  return channelMarkers;
}

Signal placeholderOf(std::vector<std::uint8_t> channelMarkers, std::uint64_t length) {
  Signal s;
  s.channels = static_cast<std::uint16_t>(channelMarkers.size());
  s.channelMarkers = std::move(channelMarkers);
  s.placeholder = true;
  s.length = length;
  return s;
}

// The frames [from, to] of a signal, in order.
Signal frames(const Signal& in, std::uint64_t from, std::uint64_t to) {
  Signal out(to - from + 1, in.channelMarkers);
  const std::uint64_t c = in.channels;
  for (std::uint64_t k = from * c; k < (to + 1) * c; ++k) out.append(in.samples[k], in.markers[k]);
  return out;
}

// Two doubles as one operand. The compiler does not vectorise a range test over doubles on its
// own (neither a flag nor a min/max reduction, unless NaN and signed zeros may be ignored), so
// the common case of "add" spells the pairs out; GCC and Clang lower this type on every target
// (on x86-64 to SSE2).
typedef double DoublePair __attribute__((vector_size(2 * sizeof(double))));

// Writes a[k] + b[k] to sum[k] for every k < count, and tells whether any a[k] or any sum lies
// outside [-1, 1] (NaN does not count). One pass over the three arrays.
bool sumOutOfRange(const double* a, const double* b, double* sum, std::uint64_t count) {
  DoublePair highest = {0.0, 0.0};
  DoublePair lowest = {0.0, 0.0};
  std::uint64_t k = 0;
  for (; k + 2 <= count; k += 2) {
    DoublePair first;
    DoublePair second;
    std::memcpy(&first, a + k, sizeof first);
    std::memcpy(&second, b + k, sizeof second);
    const DoublePair pair = first + second;
    std::memcpy(sum + k, &pair, sizeof pair);
    // Written so that a NaN keeps the former extreme: it compiles to one min and one max each.
    highest = first > highest ? first : highest;
    lowest = first < lowest ? first : lowest;
    highest = pair > highest ? pair : highest;
    lowest = pair < lowest ? pair : lowest;
  }
  bool out = highest[0] > 1.0 || highest[1] > 1.0 || lowest[0] < -1.0 || lowest[1] < -1.0;
  for (; k < count; ++k) {
    sum[k] = a[k] + b[k];
    out = out || outOfRange(a[k]) || outOfRange(sum[k]);
  }
  return out;
}

}  // namespace

Signal WaveformGenerator::flipSignal(const Signal& in) {
  if (in.placeholder) return in;
  Signal out(in.length, in.channelMarkers);
  const std::uint64_t c = in.channels;
  for (std::uint64_t t = in.length; t-- > 0;) {
    for (std::uint64_t ch = 0; ch < c; ++ch) out.append(in.samples[t * c + ch], in.markers[t * c + ch]);
  }
  out.channelMarkers = in.channelMarkers;
  out.length = in.length;
  return out;
}

Signal WaveformGenerator::addOrMultiply(const Arguments& a, const std::string& function, bool product) {
  expectAtLeast(a, 2, function.c_str());
  WaveformList inputs;
  std::uint16_t channels = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type() != ValueType::string) throw WaveformGeneratorException(formatCompilerMessage(79, function));
    auto w = waveformArgument(a[i], std::to_string(i + 1), static_cast<int>(i + 1), function);
    if (i == 0) channels = w->getChannels();
    if (w->getChannels() != channels) {
      throw WaveformGeneratorValueException(
          formatCompilerMessage(223, function, w->name, w->getChannels(), channels), static_cast<int>(i + 1));
    }
    inputs.push_back(std::move(w));
  }
  std::vector<std::uint8_t> channelMarkers = combinedChannelMarkers(inputs, channels);
  std::uint64_t length = 0;
  for (const auto& w : inputs) length = std::max(length, w->signal.length);
  if (allPlaceholders(inputs)) return placeholderOf(std::move(channelMarkers), length);

  for (const auto& w : inputs) w->signal.reserveStorage();
  Signal out(length, channelMarkers);
  bool clipped = false;
  const std::uint64_t count = length * channels;
  if (!product && inputs.size() == 2 && inputs[0]->signal.samples.size() == count &&
      inputs[1]->signal.samples.size() == count) {
    // The common case of two inputs of one length, in one pass.
    const Signal& a = inputs[0]->signal;
    const Signal& b = inputs[1]->signal;
    out.samples.resize(count);
    out.markers.resize(count);
    clipped = sumOutOfRange(a.samples.data(), b.samples.data(), out.samples.data(), count);
    const std::uint8_t* aMarkers = a.markers.data();
    const std::uint8_t* bMarkers = b.markers.data();
    std::uint8_t* markers = out.markers.data();
    for (std::uint64_t k = 0; k < count; ++k) markers[k] = static_cast<std::uint8_t>(aMarkers[k] | bMarkers[k]);
    out.length = length;
    if (clipped) warn(formatCompilerMessage(81, function));
    return out;
  }
  for (std::uint64_t k = 0; k < count; ++k) {
    double value = product ? 1.0 : 0.0;
    std::uint8_t marker = product ? 1 : 0;
    for (const auto& w : inputs) {
      const bool present = k < w->signal.samples.size();
      if (product) {
        value = present ? value * w->signal.samples[k] : 0.0;
        marker = present ? static_cast<std::uint8_t>(marker * w->signal.markers[k]) : 0;
      } else if (present) {
        value += w->signal.samples[k];
        marker |= w->signal.markers[k];
      }
      clipped = clipped || outOfRange(value);
    }
    out.append(value, marker);
  }
  if (clipped) warn(formatCompilerMessage(81, function));
  return out;
}

Signal WaveformGenerator::add(const Arguments& a) { return addOrMultiply(a, "add", false); }
Signal WaveformGenerator::multiply(const Arguments& a) { return addOrMultiply(a, "multiply", true); }

Signal WaveformGenerator::scale(const Arguments& a) {
  expectCount(a, 2, "scale");
  const auto w = waveformArgument(a[0], "1 (wave)", 1, "scale");
  const double factor = doubleArgument(a[1], "2 (factor)", "scale");
  const Signal& in = w->signal;
  if (in.placeholder) return placeholderOf(in.channelMarkers, in.length);
  Signal out(in.length, in.channelMarkers);
  bool clipped = false;
  for (std::size_t k = 0; k < in.samples.size(); ++k) {
    const double value = in.samples[k] * factor;
    clipped = clipped || outOfRange(value);
    out.append(value, in.markers[k]);
  }
  out.length = in.length;
  if (clipped) warn(formatCompilerMessage(81, "scale"));
  return out;
}

Signal WaveformGenerator::cut(const Arguments& a) {
  expectCount(a, 3, "cut");
  const auto w = waveformArgument(a[0], "1 (wave)", 1, "cut");
  const std::uint32_t from = uintArgument(a[1], "2 (from)", 2, "cut");
  const std::uint32_t to = uintArgument(a[2], "3 (to)", 3, "cut");
  Signal& in = w->signal;
  if (from >= in.length) throw WaveformGeneratorValueException(formatCompilerMessage(85, "2 (from)", "cut"), 2);
  if (to >= in.length) throw WaveformGeneratorValueException(formatCompilerMessage(85, "3 (to)", "cut"), 3);
  if (from == to) {
    Signal empty;
    empty.placeholder = in.placeholder;
    return empty;
  }
  const std::uint32_t low = std::min(from, to);
  const std::uint32_t high = std::max(from, to);
  if (in.placeholder) return placeholderOf(in.channelMarkers, high - low + 1);
  Signal out = frames(in, low, high);
  return to < from ? flipSignal(out) : out;
}

Signal WaveformGenerator::flip(const Arguments& a) {
  expectCount(a, 1, "flip");
  return flipSignal(waveformArgument(a[0], "1 (waveform)", 1, "flip")->signal);
}

Signal WaveformGenerator::circshift(const Arguments& a) {
  expectCount(a, 2, "circshift");
  const auto w = waveformArgument(a[0], "1 (wave)", 1, "circshift");
  const std::uint32_t n = uintArgument(a[1], "2 (n)", 2, "circshift");
  const Signal& in = w->signal;
  if (in.placeholder) return in;
  // A rotation needs at least one sample to rotate within: every shift lies beyond an empty
  // waveform's length.
  if (in.samples.empty()) throw WaveformGeneratorValueException(formatCompilerMessage(85, "2 (n)", "circshift"), 2);
  const auto count = static_cast<std::uint32_t>(in.samples.size());
  const std::uint32_t shift = (static_cast<std::uint32_t>(in.channels) * n) % count;
  Signal out(in.length, in.channelMarkers);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t from = static_cast<std::uint32_t>((std::uint64_t{k} + shift) % count);
    out.append(in.samples[from], in.markers[from]);
  }
  out.channelMarkers = in.channelMarkers;
  return out;
}

Signal WaveformGenerator::filter(const Arguments& arguments) {
  expectCount(arguments, 3, "filter");
  const auto bWave = waveformArgument(arguments[0], "1 (b)", 1, "filter");
  const auto aWave = waveformArgument(arguments[1], "2 (a)", 2, "filter");
  const auto xWave = waveformArgument(arguments[2], "3 (x)", 3, "filter");
  for (const auto& w : {bWave, aWave, xWave}) w->signal.reserveStorage();
  const std::vector<double>& b = bWave->signal.samples;
  const std::vector<double>& a = aWave->signal.samples;
  const Signal& x = xWave->signal;
  if (a.empty()) throw WaveformGeneratorValueException("wave a needs at least one sample", 0);
  if (a[0] == 0.0) throw WaveformGeneratorValueException("first element of wave a can't be zero", 0);
  if (b.empty()) throw WaveformGeneratorValueException("wave b needs at least one sample", 0);
  if (x.channels != 1) throw WaveformGeneratorValueException("the filter function just supports one channel waveforms", 0);
  if (x.length == 0) return x;
  std::vector<double> y(x.samples.size(), 0.0);
  for (std::size_t i = 0; i < y.size(); ++i) {
    double v = 0.0;
    for (std::size_t j = 1; j < a.size() && j <= i; ++j) v = v - a[j] * y[i - j];
    for (std::size_t j = 0; j < b.size() && j <= i; ++j) v = b[j] * x.samples[i - j] + v;
    y[i] = v / a[0];
  }
  return Signal(std::move(y), 1);
}

Signal WaveformGenerator::join(const Arguments& a) {
  expectAtLeast(a, 2, "join");
  WaveformList inputs;
  std::uint16_t channels = 0;
  std::uint32_t gap = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int position = static_cast<int>(i + 1);
    if (a[i].type() != ValueType::string) {
      if (inputs.size() < 2) throw WaveformGeneratorException(getCompilerMessage(86));
      gap = uintArgument(a[i], std::to_string(position) + " (interpolation length)", position, "join");
      break;
    }
    auto w = waveformArgument(a[i], std::to_string(position), position, "join");
    if (inputs.empty()) channels = w->getChannels();
    if (w->getChannels() != channels) {
      throw WaveformGeneratorValueException(formatCompilerMessage(223, "join", w->name, w->getChannels(), channels),
                                            position);
    }
    inputs.push_back(std::move(w));
  }
  std::vector<std::uint8_t> channelMarkers = combinedChannelMarkers(inputs, channels);
  std::uint64_t length = 0;
  for (const auto& w : inputs) length += w->signal.length;
  const std::uint64_t gaps = inputs.size() - 1;
  // Gaps are below 2^32 frames and inputs far fewer than 2^32: the length cannot overflow.
  checkWaveformSize("join", length + gap * gaps, channels, 0);
  if (allPlaceholders(inputs)) return placeholderOf(std::move(channelMarkers), length + gap * gaps);

  for (const auto& w : inputs) w->signal.reserveStorage();
  if (gap > 0) {
    // An interpolation runs from the last frame before a gap to the first frame after it;
    // a waveform without samples has neither.
    for (const auto& w : inputs) {
      if (w->signal.samples.empty() || channels == 0) {
        const int position = static_cast<int>(inputs.size() + 1);
        throw WaveformGeneratorValueException(
            formatCompilerMessage(85, std::to_string(position) + " (interpolation length)", "join"), position);
      }
    }
  }
  Signal out(length + gap * gaps, channelMarkers);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Signal& in = inputs[i]->signal;
    for (std::size_t k = 0; k < in.samples.size(); ++k) out.append(in.samples[k], in.markers[k]);
    if (gap == 0 || i + 1 == inputs.size()) continue;
    const Signal& next = inputs[i + 1]->signal;
    const std::size_t last = out.samples.size() - channels;
    for (std::uint32_t q = 1; q <= gap; ++q) {
      for (std::size_t ch = 0; ch < channels; ++ch) {
        const double before = out.samples[last + ch];
        const double after = next.samples[ch];
        const auto marker = static_cast<std::uint8_t>(out.markers[last + ch] | next.markers[ch]);
        out.append((after - before) * q / gap + before, marker);
      }
    }
  }
  return out;
}

Signal WaveformGenerator::interleaveChannels(const Arguments& all) {
  expectAtLeast(all, 2, "interleave");
  std::size_t listSize = all.size();
  std::uint64_t minimum = 0;
  if (all.back().type() == ValueType::unsigned_) {
    minimum = all.back().toUint();
    --listSize;
    if (listSize < 2) throw WaveformGeneratorException(formatCompilerMessage(58, "interleave", 3, all.size()));
  }
  WaveformList inputs;
  std::vector<std::uint8_t> channelMarkers;
  std::uint64_t length = minimum;
  for (std::size_t i = 0; i < listSize; ++i) {
    if (all[i].type() != ValueType::string) throw WaveformGeneratorException(formatCompilerMessage(79, "interleave"));
    auto w = waveformArgument(all[i], std::to_string(i + 1), static_cast<int>(i + 1), "interleave");
    channelMarkers.insert(channelMarkers.end(), w->signal.channelMarkers.begin(), w->signal.channelMarkers.end());
    if (w->getChannels() > 0) length = std::max(length, w->signal.length);
    inputs.push_back(std::move(w));
  }
  checkWaveformSize("interleave", length, channelMarkers.size(), 0);
  for (const auto& w : inputs) {
    if (w->signal.length < length) warn(getCompilerMessage(226));
  }
  if (allPlaceholders(inputs)) return placeholderOf(std::move(channelMarkers), length);

  for (const auto& w : inputs) w->signal.reserveStorage();
  Signal out(length, channelMarkers);
  for (std::uint64_t t = 0; t < length; ++t) {
    for (const auto& w : inputs) {
      const Signal& in = w->signal;
      for (std::uint64_t ch = 0; ch < in.channels; ++ch) {
        const std::uint64_t k = t * in.channels + ch;
        if (t < in.length) {
          out.append(in.samples[k], in.markers[k]);
        } else {
          out.append(0.0, 0);
        }
      }
    }
  }
  return out;
}

Signal WaveformGenerator::interleave(const Arguments& a) {
  Signal s = interleaveChannels(a);
  // One channel carrying the samples of every input in turn: it uses every input's markers,
  // and a placeholder stands for all the interleaved samples.
  std::uint8_t markers = 0;
  for (std::uint8_t byte : s.channelMarkers) markers |= byte;
  const std::uint64_t samples = s.placeholder ? s.length * s.channels : s.samples.size();
  s.channelMarkers = {markers};
  s.channels = 1;
  s.length = samples;
  return s;
}

Signal WaveformGenerator::grow(const Arguments& a) {
  expectAtLeast(a, 2, "grow");
  if (a[0].type() != ValueType::string) throw WaveformGeneratorException(formatCompilerMessage(77, "grow"));
  if (a[1].type() != ValueType::unsigned_) throw WaveformGeneratorException(formatCompilerMessage(78, "grow"));
  const auto w = waveformArgument(a[0], "1", 1, "grow");
  const std::uint32_t length = a[1].toUint();
  Signal& in = w->signal;
  checkWaveformSize("grow", length, in.channels, 0);
  warn(getCompilerMessage(226));
  if (in.placeholder) return placeholderOf(in.channelMarkers, length);
  Signal out(length, in.channelMarkers);
  const std::uint64_t c = in.channels;
  for (std::uint64_t t = 0; t < length; ++t) {
    for (std::uint64_t ch = 0; ch < c; ++ch) {
      if (t < in.length) {
        out.append(in.samples[t * c + ch], in.markers[t * c + ch]);
      } else {
        out.append(0.0, 0);
      }
    }
  }
  out.length = length;
  return out;
}

}  // namespace orvane::sequencer
