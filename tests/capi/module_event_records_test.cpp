// The sample, text and tree-change records of module events and the chunk header in front of
// them, one conversion per record kind, read back as a C caller reads them: at the offsets of the
// public header's structs where it defines the record, else at the record's documented byte
// offsets. Every field holds a value of its own, so that two fields written into each other's
// places show, and one that no narrower type carries (a double a float cannot hold, an integer
// beyond the lower half of its width), so that a field passed through a narrower type shows too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capi/module_event.hpp"
#include "modules/framework/pointer_repository.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_data.hpp"
#include "nodes/vq_node.hpp"
#include "orvane/vqapi.h"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"

namespace orvane {
namespace {

// One field of a record: where it starts in the record and the bytes it must hold there.
struct RecordField {
  std::string name;
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
  // Whether a narrower type carries the value unchanged: a double that a float holds, an
  // integer that the lower half of its width holds, taken with or without sign.
  bool narrowerCarriesIt = false;
};

template <class V>
bool narrowerCarries(V value) {
  if constexpr (std::is_floating_point_v<V>) {
    return static_cast<double>(static_cast<float>(value)) == value;
  } else if constexpr (sizeof(V) == 1) {
    return false;
  } else {
    using Unsigned = std::make_unsigned_t<V>;
    constexpr unsigned kHalf = 4 * sizeof(V);
    const auto bits = static_cast<Unsigned>(value);
    const auto low = static_cast<Unsigned>(bits & ((Unsigned{1} << kHalf) - 1));
    const bool highBitOfLow = (low >> (kHalf - 1)) != 0;
    const auto signExtended = static_cast<Unsigned>(highBitOfLow ? low | ~((Unsigned{1} << kHalf) - 1) : low);
    return bits == low || bits == signExtended;
  }
}

template <class V>
RecordField fieldOf(std::string name, std::size_t offset, const V& value) {
  RecordField field{std::move(name), offset, std::vector<std::uint8_t>(sizeof value), narrowerCarries(value)};
  std::memcpy(field.bytes.data(), &value, sizeof value);
  return field;
}

// A field of `width` bytes holding `text` and zero bytes after it.
RecordField textFieldOf(std::string name, std::size_t offset, const std::string& text, std::size_t width) {
  RecordField field{std::move(name), offset, std::vector<std::uint8_t>(width, 0)};
  std::memcpy(field.bytes.data(), text.data(), std::min(text.size(), width));
  return field;
}

std::string hexOf(const std::uint8_t* bytes, std::size_t count) {
  std::ostringstream out;
  for (std::size_t i = 0; i < count; ++i) out << std::hex << std::setw(2) << std::setfill('0') << int{bytes[i]};
  return out.str();
}

// A run of bytes inside a record that no field covers: bytes the conversion leaves as the block
// held them.
struct ByteRun {
  std::size_t offset;
  std::size_t count;
};

bool isReserved(const RecordField& field) { return field.name.starts_with("reserved"); }

// A field whose value the record's contents fix: a text's length.
bool isFixedByContents(const RecordField& field) { return field.name == "length"; }

// The table itself must name every byte of a record once, and give fields of one width values
// that differ from each other within a record and from record to record: only then does a field
// written at another's place, or a record at another's stride, fail the comparison. And it
// must give each field a value no narrower type carries: only then does a field passed through
// a float or cut to fewer bits fail it.
void expectSoundTable(const std::vector<std::vector<RecordField>>& records, std::size_t recordSize,
                      const std::vector<ByteRun>& unwritten) {
  for (std::size_t r = 0; r < records.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    std::vector<int> covered(recordSize, 0);
    for (const ByteRun& run : unwritten) {
      for (std::size_t i = 0; i < run.count; ++i) ++covered.at(run.offset + i);
    }
    for (std::size_t f = 0; f < records[r].size(); ++f) {
      const RecordField& field = records[r][f];
      for (std::size_t i = 0; i < field.bytes.size(); ++i) ++covered.at(field.offset + i);
      if (isReserved(field)) continue;
      if (!isFixedByContents(field)) EXPECT_FALSE(field.narrowerCarriesIt) << field.name << " fits a narrower type";
      for (const RecordField& other : records[r]) {
        if (&other != &field && other.bytes.size() == field.bytes.size()) {
          EXPECT_NE(other.bytes, field.bytes) << field.name << " and " << other.name << " hold one value";
        }
      }
      if (r > 0) EXPECT_NE(records[r - 1].at(f).bytes, field.bytes) << field.name << " as in the record before";
    }
    for (std::size_t i = 0; i < recordSize; ++i) EXPECT_EQ(covered[i], 1) << "byte " << i << " of the record";
  }
}

void expectFields(const std::uint8_t* record, const std::vector<RecordField>& fields) {
  for (const RecordField& field : fields) {
    EXPECT_EQ(hexOf(record + field.offset, field.bytes.size()), hexOf(field.bytes.data(), field.bytes.size()))
        << field.name << " at " << field.offset;
  }
}

template <class T>
std::shared_ptr<VqNode> oneChunkOf(bool timestamped, std::vector<T> values, std::uint64_t lastTimestamp = 0) {
  auto node = std::make_shared<vqData<T>>(timestamped);
  auto chunk = vqData<T>::makeChunk();
  chunk->data = std::move(values);
  chunk->continuousTime.lastTimestamp = lastTimestamp;
  node->chunks().push_back(chunk);
  return node;
}

// One conversion: a node of one chunk and the records its event must hold.
struct RecordCase {
  std::string kind;
  std::shared_ptr<VqNode> node;
  std::uint32_t valueType;
  std::size_t recordSize;  // from one record to the next; a text record's whole size
  std::vector<std::vector<RecordField>> records;
  std::vector<ByteRun> unwritten;
  // Records that end just past the edge of a block: the block they must take (twice the one
  // they overrun) and by how many bytes they overrun it; 0 for the others.
  std::size_t block = 0;
  std::size_t past = 0;
};

// Time stamps of eight different bytes; a record's index is added to them.
constexpr std::uint64_t kStamp = 0x0102030405060708;
constexpr std::uint64_t kOtherStamp = 0x1112131415161718;

// A tree change's node name of record `i`: every other one 40 characters long, of which the
// record keeps 31; the index lies within those.
std::string treeChangeName(std::uint32_t i) {
  std::string name = "/dev8001/demods/" + std::to_string(i) + "/rate";
  if (i % 2 == 0) name.resize(40, 'n');
  return name;
}

// The text after its first zero byte replaced by zero bytes.
std::string cutAtZero(std::string text) {
  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) std::fill(text.begin() + static_cast<std::ptrdiff_t>(zero), text.end(), '\0');
  return text;
}

std::vector<RecordCase> recordCases() {
  std::vector<RecordCase> cases;
  // Each kind twice: with a few records, and with the number of records whose end lies
  // closest past the edge of a block (`past` bytes beyond `block` / 2: 8, or 24 for the 64-byte
  // demodulator records, whose ends never come closer), which must take the larger block and
  // hold every byte of the last record.
  const auto addKind = [&cases](const auto& make, std::uint32_t few, std::uint32_t edge, std::size_t block,
                                std::size_t past) {
    cases.push_back(make(few));
    RecordCase c = make(edge);
    c.kind += ", just past a block edge";
    c.block = block;
    c.past = past;
    cases.push_back(std::move(c));
  };

  addKind(
      [](std::uint32_t n) {
        RecordCase c{"demodulator", nullptr, VQ_VALUE_TYPE_DEMOD_SAMPLE, sizeof(VQDemodSample), {}, {}};
        std::vector<CoreDemodSample> samples;
        for (std::uint32_t i = 0; i < n; ++i) {
          CoreDemodSample s;
          s.timestamp = kStamp + i;
          s.x = 1.1 + 100 * i;
          s.y = 2.2 + 100 * i;
          s.frequency = 3.3 + 100 * i;
          s.phase = 4.4 + 100 * i;
          s.bits = 0x55A1B2C3 + i;
          s.trigger = 0x66D4E5F6 + i;
          s.auxin0 = 7.7 + 100 * i;
          s.auxin1 = 8.8 + 100 * i;
          samples.push_back(s);
          c.records.push_back({fieldOf("timeStamp", offsetof(VQDemodSample, timeStamp), s.timestamp),
                               fieldOf("x", offsetof(VQDemodSample, x), s.x),
                               fieldOf("y", offsetof(VQDemodSample, y), s.y),
                               fieldOf("frequency", offsetof(VQDemodSample, frequency), s.frequency),
                               fieldOf("phase", offsetof(VQDemodSample, phase), s.phase),
                               fieldOf("dioBits", offsetof(VQDemodSample, dioBits), s.bits),
                               fieldOf("trigger", offsetof(VQDemodSample, trigger), s.trigger),
                               fieldOf("auxIn0", offsetof(VQDemodSample, auxIn0), s.auxin0),
                               fieldOf("auxIn1", offsetof(VQDemodSample, auxIn1), s.auxin1)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 9, 2048, 24);
  addKind(
      [](std::uint32_t n) {
        RecordCase c{"aux-in", nullptr, VQ_VALUE_TYPE_AUXIN_SAMPLE, sizeof(VQAuxInSample), {}, {}};
        std::vector<CoreAuxInSample> samples;
        for (std::uint32_t i = 0; i < n; ++i) {
          CoreAuxInSample s;
          s.timestamp = kStamp + i;
          s.ch0 = 0.2 + 100 * i;
          s.ch1 = -0.7 - 100 * i;
          samples.push_back(s);
          c.records.push_back({fieldOf("timeStamp", offsetof(VQAuxInSample, timeStamp), s.timestamp),
                               fieldOf("ch0", offsetof(VQAuxInSample, ch0), s.ch0),
                               fieldOf("ch1", offsetof(VQAuxInSample, ch1), s.ch1)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 66, 4096, 8);
  addKind(
      [](std::uint32_t n) {
        RecordCase c{"DIO", nullptr, VQ_VALUE_TYPE_DIO_SAMPLE, sizeof(VQDIOSample), {}, {}};
        std::vector<CoreDioSample> samples;
        for (std::uint32_t i = 0; i < n; ++i) {
          CoreDioSample s;
          s.timestamp = kStamp + i;
          s.bits = 0xA1B2C3D4 + i;
          samples.push_back(s);
          c.records.push_back({fieldOf("timeStamp", offsetof(VQDIOSample, timeStamp), s.timestamp),
                               fieldOf("bits", offsetof(VQDIOSample, bits), s.bits),
                               fieldOf("reserved", offsetof(VQDIOSample, reserved), std::uint32_t{0})});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 35, 2048, 8);
  // Values of alternating sign, and integers that fill their high bytes.
  const auto doubleAt = [](std::uint32_t i) { return (i % 2 == 0 ? 1 : -1) * (1.1 + 1.25 * i); };
  const auto integerAt = [](std::uint32_t i) -> std::int64_t {
    return i % 2 == 0 ? -0x300000003 - std::int64_t{i} : 0x7000000000000003 + std::int64_t{i};
  };
  addKind(
      [&](std::uint32_t n) {
        RecordCase c{"double", nullptr, VQ_VALUE_TYPE_DOUBLE, 8, {}, {}};
        std::vector<CoreDouble> samples;
        for (std::uint32_t i = 0; i < n; ++i) samples.emplace_back(kStamp + i, doubleAt(i));
        for (const CoreDouble& s : samples) c.records.push_back({fieldOf("value", 0, s.value)});
        c.node = oneChunkOf(false, samples);
        return c;
      },
      2, 70, 2048, 8);
  addKind(
      [&](std::uint32_t n) {
        RecordCase c{"timestamped double", nullptr, VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, 16, {}, {}};
        std::vector<CoreDouble> samples;
        for (std::uint32_t i = 0; i < n; ++i) samples.emplace_back(kStamp + i, doubleAt(i));
        for (const CoreDouble& s : samples) {
          c.records.push_back({fieldOf("timeStamp", 0, s.timestamp), fieldOf("value", 8, s.value)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 99, 4096, 8);
  addKind(
      [&](std::uint32_t n) {
        RecordCase c{"integer", nullptr, VQ_VALUE_TYPE_INTEGER, 8, {}, {}};
        std::vector<CoreInteger> samples;
        for (std::uint32_t i = 0; i < n; ++i) samples.emplace_back(kStamp + i, integerAt(i));
        for (const CoreInteger& s : samples) c.records.push_back({fieldOf("value", 0, s.value)});
        c.node = oneChunkOf(false, samples);
        return c;
      },
      2, 198, 4096, 8);
  addKind(
      [&](std::uint32_t n) {
        RecordCase c{"timestamped integer", nullptr, VQ_VALUE_TYPE_TIMESTAMPED_INTEGER, 16, {}, {}};
        std::vector<CoreInteger> samples;
        for (std::uint32_t i = 0; i < n; ++i) samples.emplace_back(kStamp + i, integerAt(i));
        for (const CoreInteger& s : samples) {
          c.records.push_back({fieldOf("timeStamp", 0, s.timestamp), fieldOf("value", 8, s.value)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 35, 2048, 8);
  addKind(
      [](std::uint32_t n) {
        RecordCase c{"complex", nullptr, VQ_VALUE_TYPE_COMPLEX, 24, {}, {}};
        std::vector<CoreComplex> samples;
        for (std::uint32_t i = 0; i < n; ++i) samples.emplace_back(kStamp + i, 1.1 + 10 * i, -7.3 - 10 * i);
        for (const CoreComplex& s : samples) {
          c.records.push_back(
              {fieldOf("timeStamp", 0, s.timestamp), fieldOf("real", 8, s.real), fieldOf("imag", 16, s.imag)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 66, 4096, 8);
  addKind(
      [](std::uint32_t n) {
        RecordCase c{"counter", nullptr, VQ_VALUE_TYPE_COUNTER_SAMPLE, 16, {}, {}};
        std::vector<CoreCounterSample> samples;
        for (std::uint32_t i = 0; i < n; ++i) {
          CoreCounterSample s;
          s.timestamp = kStamp + i;
          s.counter = -100000 - static_cast<std::int32_t>(i);  // signed: its sign shows in the high bytes
          s.trigger = 0x20304050u + i;
          samples.push_back(s);
          c.records.push_back({fieldOf("timeStamp", 0, s.timestamp), fieldOf("counter", 8, s.counter),
                               fieldOf("trigger", 12, s.trigger)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 35, 2048, 8);
  // The last 4 bytes of each record are not written: the last record's written bytes end 4
  // bytes past the edge.
  addKind(
      [](std::uint32_t n) {
        RecordCase c{"trigger", nullptr, VQ_VALUE_TYPE_TRIGGER_SAMPLE, 40, {}, {{36, 4}}};
        std::vector<CoreTriggerSample> samples;
        for (std::uint32_t i = 0; i < n; ++i) {
          CoreTriggerSample s;
          s.timestamp = kStamp + i;
          s.sampleTick = kOtherStamp + i;
          s.trigger = 0x11010101 + i;
          s.missedTriggers = 0x22020202 + i;
          s.awgTrigger = 0x33030303 + i;
          s.dio = 0x44040404 + i;
          s.sequenceIndex = 0x55050505 + i;
          samples.push_back(s);
          c.records.push_back({fieldOf("timeStamp", 0, s.timestamp), fieldOf("sampleTick", 8, s.sampleTick),
                               fieldOf("trigger", 16, s.trigger), fieldOf("missedTriggers", 20, s.missedTriggers),
                               fieldOf("awgTrigger", 24, s.awgTrigger), fieldOf("dio", 28, s.dio),
                               fieldOf("sequenceIndex", 32, s.sequenceIndex)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 14, 2048, 8);
  addKind(
      [](std::uint32_t n) {
        RecordCase c{"impedance", nullptr, VQ_VALUE_TYPE_IMPEDANCE_SAMPLE, 80, {}, {}};
        std::vector<CoreImpedanceSample> samples;
        for (std::uint32_t i = 0; i < n; ++i) {
          CoreImpedanceSample s;
          s.timestamp = kStamp + i;
          s.realz = 1.1 + 100 * i;
          s.imagz = 2.2 + 100 * i;
          s.frequency = 3.3 + 100 * i;
          s.phase = 4.4 + 100 * i;
          s.flags = 0x66A1B2C3 + i;
          s.trigger = 0x77D4E5F6 + i;
          s.param0 = 8.8 + 100 * i;
          s.param1 = 9.9 + 100 * i;
          s.drive = 10.1 + 100 * i;
          s.bias = 11.2 + 100 * i;
          samples.push_back(s);
          c.records.push_back(
              {fieldOf("timeStamp", 0, s.timestamp), fieldOf("realZ", 8, s.realz), fieldOf("imagZ", 16, s.imagz),
               fieldOf("frequency", 24, s.frequency), fieldOf("phase", 32, s.phase), fieldOf("flags", 40, s.flags),
               fieldOf("trigger", 44, s.trigger), fieldOf("param0", 48, s.param0), fieldOf("param1", 56, s.param1),
               fieldOf("drive", 64, s.drive), fieldOf("bias", 72, s.bias)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 7, 2048, 8);
  addKind(
      [](std::uint32_t n) {
        RecordCase c{"async reply", nullptr, VQ_VALUE_TYPE_ASYNC_REPLY, 24, {}, {}};
        std::vector<CoreAsyncReply> samples;
        for (std::uint32_t i = 0; i < n; ++i) {
          CoreAsyncReply s;
          s.timestamp = kStamp + i;
          s.sampletimestamp = kOtherStamp + i;
          s.command = static_cast<std::uint16_t>(0x0A0B + i);
          s.resultcode = 0x800Eu + i;  // a 16-bit code in a wider field
          s.tag = 0x31323334u + i;
          samples.push_back(s);
          c.records.push_back({fieldOf("timeStamp", 0, s.timestamp), fieldOf("sampleTimeStamp", 8, s.sampletimestamp),
                               fieldOf("command", 16, s.command),
                               fieldOf("resultCode", 18, static_cast<std::uint16_t>(s.resultcode)),
                               fieldOf("tag", 20, s.tag)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 66, 4096, 8);
  // A name keeps at most 31 bytes and always ends in a zero byte. The timestamped record's last
  // 4 bytes are not written.
  addKind(
      [](std::uint32_t n) {
        RecordCase c{"tree change", nullptr, VQ_VALUE_TYPE_TREE_CHANGE, 48, {}, {{44, 4}}};
        std::vector<CoreTreeChange> samples;
        for (std::uint32_t i = 0; i < n; ++i) samples.emplace_back(kStamp + i, 0x41424344 + i, treeChangeName(i));
        for (const CoreTreeChange& s : samples) {
          c.records.push_back({fieldOf("timeStamp", 0, s.timestamp), fieldOf("action", 8, s.action),
                               textFieldOf("name", 12, s.name.substr(0, 31), 32)});
        }
        c.node = oneChunkOf(true, samples);
        return c;
      },
      2, 33, 4096, 8);
  addKind(
      [](std::uint32_t n) {
        RecordCase c{"tree change without time stamps", nullptr, VQ_VALUE_TYPE_TREE_CHANGE_V1, 36, {}, {}};
        std::vector<CoreTreeChange> samples;
        for (std::uint32_t i = 0; i < n; ++i) samples.emplace_back(0, 0x41424344 + i, treeChangeName(i));
        for (const CoreTreeChange& s : samples) {
          c.records.push_back({fieldOf("action", 0, s.action), textFieldOf("name", 4, s.name.substr(0, 31), 32)});
        }
        c.node = oneChunkOf(false, samples);
        return c;
      },
      2, 44, 4096, 8);

  // Texts: one record of a length and that many bytes, once short and once of the length that
  // ends the record 1 byte past a block edge. A text value is copied up to its first zero
  // byte, a byte value whole. The timestamped record's text starts at 12, and the record ends
  // 4 bytes after it: they count in its size but are not written.
  const std::string withZero("ab\0cd", 5);
  const auto textOf = [&withZero](std::uint32_t length) {
    std::string text = withZero;
    text.resize(length, 'e');
    return text;
  };
  addKind(
      [&](std::uint32_t length) {
        const std::string text = textOf(length);
        RecordCase c{"text", nullptr, VQ_VALUE_TYPE_BYTE_ARRAY, 4 + length, {}, {}};
        c.records.push_back({fieldOf("length", 0, length), textFieldOf("bytes", 4, cutAtZero(text), length)});
        c.node = oneChunkOf(false, std::vector<std::string>{text});
        return c;
      },
      5, 549, 2048, 1);
  addKind(
      [&](std::uint32_t length) {
        // The chunk's last time stamp.
        const std::string text = textOf(length);
        RecordCase c{"timestamped text", nullptr, VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY,
                     16 + length,        {},      {{12 + length, 4}}};
        c.records.push_back({fieldOf("timeStamp", 0, kOtherStamp), fieldOf("length", 8, length),
                             textFieldOf("bytes", 12, cutAtZero(text), length)});
        c.node = oneChunkOf(true, std::vector<std::string>{text}, kOtherStamp);
        return c;
      },
      5, 537, 2048, 1);
  addKind(
      [&](std::uint32_t length) {
        const std::string bytes = textOf(length);
        RecordCase c{"bytes", nullptr, VQ_VALUE_TYPE_BYTE_ARRAY, 4 + length, {}, {}};
        c.records.push_back({fieldOf("length", 0, length), textFieldOf("bytes", 4, bytes, length)});
        c.node = oneChunkOf(false, std::vector<CoreString>{CoreString(kStamp, bytes)});
        return c;
      },
      5, 1573, 4096, 1);
  addKind(
      [&](std::uint32_t length) {
        // The value's own time stamp, not the chunk's.
        const std::string bytes = textOf(length);
        RecordCase c{"timestamped bytes", nullptr, VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY,
                     16 + length,         {},      {{12 + length, 4}}};
        c.records.push_back(
            {fieldOf("timeStamp", 0, kStamp), fieldOf("length", 8, length), textFieldOf("bytes", 12, bytes, length)});
        c.node = oneChunkOf(true, std::vector<CoreString>{CoreString(kStamp, bytes)}, kOtherStamp);
        return c;
      },
      5, 1561, 4096, 1);
  return cases;
}

// A chunk header whose every field holds a value of its own, the library's reserved grid word
// included.
std::shared_ptr<ChunkHeader> headerWithEveryField() {
  auto header = std::make_shared<ChunkHeader>();
  ChunkHeader& h = *header;
  h.systemTime = 0x0101010101010101;
  h.createdTimestamp = 0x0202020202020202;
  h.changedTimestamp = 0x0303030303030303;
  h.flags = 0x04040404;
  h.moduleFlags = 0x05050505;
  h.status = 0x06060606;
  h.chunkSizeBytes = 0x0707070707070707;
  h.triggerNumber = 0x0808080808080808;
  h.name = "a chunk's name";
  h.groupIndex = 0x09090909;
  h.color = 0x0A0A0A0A;
  h.activeRow = 0x0B0B0B0B;
  h.gridRows = 0x0C0C0C0C;
  h.gridCols = 0x0D0D0D0D;
  h.gridReserved = 0xEEEEEEEE;
  h.gridMode = 0x0E0E0E0E;
  h.gridOperation = 0x0F0F0F0F;
  h.gridDirection = 0x10101010;
  h.gridRepetitions = 0x11111111;
  h.gridColDelta = 0.1;
  h.gridColOffset = -0.2;
  h.gridRowDelta = 0.3;
  h.gridRowOffset = -0.4;
  h.bandwidth = 0.6;
  h.center = -0.7;
  h.nenbw = 0.9;
  return header;
}

// The fields of the C layout of the chunk header `h`: its reserved words zero, the library's own
// reserved grid word not carried.
std::vector<RecordField> chunkHeaderFields(const ChunkHeader& h) {
  using Header = ::VQChunkHeader;
  return {
      fieldOf("systemTime", offsetof(Header, systemTime), h.systemTime),
      fieldOf("createdTimeStamp", offsetof(Header, createdTimeStamp), h.createdTimestamp),
      fieldOf("changedTimeStamp", offsetof(Header, changedTimeStamp), h.changedTimestamp),
      fieldOf("flags", offsetof(Header, flags), h.flags),
      fieldOf("moduleFlags", offsetof(Header, moduleFlags), h.moduleFlags),
      fieldOf("status", offsetof(Header, status), h.status),
      fieldOf("reserved0", offsetof(Header, reserved0), std::uint32_t{0}),
      fieldOf("chunkSizeBytes", offsetof(Header, chunkSizeBytes), h.chunkSizeBytes),
      fieldOf("triggerNumber", offsetof(Header, triggerNumber), h.triggerNumber),
      textFieldOf("name", offsetof(Header, name), h.name, sizeof(Header::name)),
      fieldOf("groupIndex", offsetof(Header, groupIndex), h.groupIndex),
      fieldOf("color", offsetof(Header, color), h.color),
      fieldOf("activeRow", offsetof(Header, activeRow), h.activeRow),
      fieldOf("gridRows", offsetof(Header, gridRows), h.gridRows),
      fieldOf("gridCols", offsetof(Header, gridCols), h.gridCols),
      fieldOf("gridMode", offsetof(Header, gridMode), h.gridMode),
      fieldOf("gridOperation", offsetof(Header, gridOperation), h.gridOperation),
      fieldOf("gridDirection", offsetof(Header, gridDirection), h.gridDirection),
      fieldOf("gridRepetitions", offsetof(Header, gridRepetitions), h.gridRepetitions),
      fieldOf("reserved1", offsetof(Header, reserved1), std::uint32_t{0}),
      fieldOf("gridColDelta", offsetof(Header, gridColDelta), h.gridColDelta),
      fieldOf("gridColOffset", offsetof(Header, gridColOffset), h.gridColOffset),
      fieldOf("gridRowDelta", offsetof(Header, gridRowDelta), h.gridRowDelta),
      fieldOf("gridRowOffset", offsetof(Header, gridRowOffset), h.gridRowOffset),
      fieldOf("bandwidth", offsetof(Header, bandwidth), h.bandwidth),
      fieldOf("center", offsetof(Header, center), h.center),
      fieldOf("nenbw", offsetof(Header, nenbw), h.nenbw),
  };
}

// Converts chunk 0 of a node into an event of its own repository.
class RecordConversion : public ::testing::Test {
 protected:
  ~RecordConversion() override {
    if (event != nullptr) repository.release(event);
  }

  void convert(const std::shared_ptr<VqNode>& node) {
    const CoreNodeTree::value_type entry{"/dev8001/result", node};
    CoreNodeToVQModuleEventVisitor visitor(entry, 0, event, repository, cursor);
    node->accept(visitor);
  }

  // Converts the node twice: the second time into the same block, whose bytes from the chunk
  // header on were all set to 0xA5 in between, so that a field left unwritten cannot pass for a
  // zero one.
  void convertIntoAFilledBlock(const std::shared_ptr<VqNode>& node) {
    convert(node);
    ASSERT_NE(event, nullptr);
    VQModuleEvent* const block = event;
    std::memset(&event->chunkHeader, 0xA5, event->allocatedSize - offsetof(VQModuleEvent, chunkHeader));
    convert(node);
    ASSERT_EQ(event, block);
  }

  const std::uint8_t* blockBytes() const { return reinterpret_cast<const std::uint8_t*>(event); }

  PointerRepository repository;
  ChunkCursor cursor;
  VQModuleEvent* event = nullptr;
};

TEST_F(RecordConversion, EveryFieldOfEachRecordKindLandsAtItsOffset) {
  for (const RecordCase& c : recordCases()) {
    SCOPED_TRACE(c.kind);
    expectSoundTable(c.records, c.recordSize, c.unwritten);
    if (event != nullptr) repository.release(std::exchange(event, nullptr));
    convertIntoAFilledBlock(c.node);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->valueType, c.valueType);
    EXPECT_EQ(event->count, c.records.size());
    // The records start right behind the fixed part, and the block holds all of them.
    EXPECT_EQ(static_cast<const std::uint8_t*>(event->value), blockBytes() + sizeof(VQModuleEvent));
    const std::size_t end = sizeof(VQModuleEvent) + c.records.size() * c.recordSize;
    ASSERT_GE(event->allocatedSize, end);
    if (c.block != 0) {
      ASSERT_EQ(end, c.block / 2 + c.past) << "the records must end just past the smaller block";
      EXPECT_EQ(event->allocatedSize, c.block);
    }
    for (std::size_t r = 0; r < c.records.size(); ++r) {
      SCOPED_TRACE("record " + std::to_string(r));
      expectFields(blockBytes() + sizeof(VQModuleEvent) + r * c.recordSize, c.records[r]);
    }
  }
}

// The chunk header travels in every event: each of its fields at the header's offset, its
// reserved words zero, the library's own reserved grid word not carried.
TEST_F(RecordConversion, TheChunkHeaderHoldsEveryFieldAtItsOffset) {
  auto chunk = vqData<CoreDouble>::makeChunk();
  chunk->data.push_back(CoreDouble(0.5));
  chunk->header = headerWithEveryField();
  auto node = std::make_shared<vqData<CoreDouble>>(false);
  node->chunks().push_back(chunk);
  const std::vector<RecordField> fields = chunkHeaderFields(*chunk->header);
  expectSoundTable({fields}, sizeof(::VQChunkHeader), {});

  convertIntoAFilledBlock(node);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(event->header), blockBytes() + offsetof(VQModuleEvent, chunkHeader));
  expectFields(blockBytes() + offsetof(VQModuleEvent, chunkHeader), fields);
}

// Every class of node with chunks carries its chunk's header into the event: the sample records,
// the texts and each kind of wave.
TEST_F(RecordConversion, EveryNodeClassWithChunksCarriesTheChunksHeader) {
  const std::shared_ptr<ChunkHeader> header = headerWithEveryField();
  const std::vector<RecordField> fields = chunkHeaderFields(*header);
  std::vector<std::pair<std::string, std::shared_ptr<VqNode>>> nodes;
  for (const RecordCase& c : recordCases()) nodes.emplace_back(c.kind, c.node);
  nodes.emplace_back("scope wave", oneChunkOf(false, std::vector<CoreScopeWave>{CoreScopeWave()}));
  nodes.emplace_back("PWA wave", oneChunkOf(false, std::vector<CorePwaWave>{CorePwaWave()}));
  nodes.emplace_back("advisor wave", oneChunkOf(false, std::vector<CoreAdvisorWave>{CoreAdvisorWave()}));
  nodes.emplace_back("spectrum wave", oneChunkOf(false, std::vector<CoreSpectrumWave>{CoreSpectrumWave()}));
  nodes.emplace_back("sweeper wave", oneChunkOf(false, std::vector<CoreSweeperWave>{CoreSweeperWave()}));
  for (const auto& [kind, node] : nodes) {
    SCOPED_TRACE(kind);
    node->setLastChunkHeader(header);
    if (event != nullptr) repository.release(std::exchange(event, nullptr));
    convertIntoAFilledBlock(node);
    ASSERT_NE(event, nullptr);
    EXPECT_NE(event->valueType, 0u);
    expectFields(blockBytes() + offsetof(VQModuleEvent, chunkHeader), fields);
  }
}

// A node without data gives an event of its path alone: no records, and a chunk header of zero
// bytes, also in a block whose earlier chunk filled all of them.
TEST_F(RecordConversion, ANodeWithoutDataGivesItsPathAndAZeroChunkHeader) {
  const auto expectEmptyEvent = [this] {
    EXPECT_EQ(event->valueType, 0u);
    EXPECT_EQ(event->count, 0u);
    EXPECT_STREQ(event->path, "/dev8001/result");
    EXPECT_EQ(event->header, &event->chunkHeader);
    EXPECT_EQ(static_cast<const std::uint8_t*>(event->value), blockBytes() + sizeof(VQModuleEvent));
    const std::vector<std::uint8_t> zeros(sizeof(::VQChunkHeader), 0);
    EXPECT_EQ(hexOf(blockBytes() + offsetof(VQModuleEvent, chunkHeader), zeros.size()),
              hexOf(zeros.data(), zeros.size()));
  };
  const auto none = std::make_shared<VqNodeNone>();

  convert(none);
  ASSERT_NE(event, nullptr);
  expectEmptyEvent();
  EXPECT_EQ(event->allocatedSize, 1024u);

  // A timestamped chunk with a header of its own, every header byte then set.
  auto chunk = vqData<CoreDouble>::makeChunk();
  chunk->data.push_back(CoreDouble(kStamp, 0.5));
  chunk->header->systemTime = kOtherStamp;
  chunk->header->name = "a chunk's name";
  auto stamped = std::make_shared<vqData<CoreDouble>>(true);
  stamped->chunks().push_back(chunk);
  convert(stamped);
  ASSERT_EQ(event->valueType, VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE);
  ASSERT_EQ(event->count, 1u);
  std::memset(&event->chunkHeader, 0xA5, sizeof event->chunkHeader);
  VQModuleEvent* const block = event;

  convert(none);
  EXPECT_EQ(event, block);
  expectEmptyEvent();
}

}  // namespace
}  // namespace orvane
