// What tests read back about the requests a client sent: the record of its sets and syncs, the
// round trips it waited for, and the refusal of sets that a scenario asks of a node.

#include "simserver/simulation.hpp"

#include <chrono>
#include <cstring>

#include <boost/crc.hpp>

#include <nlohmann/json.hpp>

#include "foundation/logging.hpp"
#include "simserver/request_support.hpp"

namespace orvane::sim {

namespace {

using namespace support;

// Sets and syncs kept in the record; beyond it the record stops growing (and says so once).
constexpr std::size_t kMaxRecordedSets = 200000;

const char* setKind(std::uint16_t type) {
  switch (type) {
    case 7: return "setInteger";
    case 8: return "setDouble";
    case 9: return "setBytes";
    case 19: return "syncSetInteger";
    case 20: return "syncSetDouble";
    case 21: return "syncSetBytes";
    case 26: return "sync";
    case 31: return "setVector";
    case 48: return "setComplex";
    case 49: return "syncSetComplex";
    default: return "other";
  }
}

// Whether a client always waits for the reply of a request of this type: plain sets may be
// sent without waiting, tagged requests are answered asynchronously, and the transaction begin
// and bulk-get cancel have no reply.
bool isRoundTrip(std::uint16_t type) {
  switch (type) {
    case 7: case 8: case 9: case 48:
    case 28: case 29: case 30:
    case 40: case 52:
      return false;
    default:
      return true;
  }
}

template <class T>
T elementAt(const std::vector<std::uint8_t>& data, std::size_t i) {
  T value;
  std::memcpy(&value, data.data() + i * sizeof(T), sizeof(T));
  return value;
}

nlohmann::json vectorJson(const VectorValue& vector) {
  static const char* names[] = {"uint8", "uint16", "uint32", "uint64", "float", "double",
                                "asciiz", "complex_float", "complex_double"};
  nlohmann::json out;
  out["element"] = vector.elementType < 9 ? names[vector.elementType] : "unknown";
  nlohmann::json values = nlohmann::json::array();
  const auto& d = vector.data;
  const auto each = [&](std::size_t size, auto read) {
    for (std::size_t i = 0; i + 1 <= d.size() / size; ++i) values.push_back(read(i));
  };
  switch (vector.elementType) {
    case 0: each(1, [&](std::size_t i) { return elementAt<std::uint8_t>(d, i); }); break;
    case 1: each(2, [&](std::size_t i) { return elementAt<std::uint16_t>(d, i); }); break;
    case 2: each(4, [&](std::size_t i) { return elementAt<std::uint32_t>(d, i); }); break;
    case 3: each(8, [&](std::size_t i) { return elementAt<std::uint64_t>(d, i); }); break;
    case 4: each(4, [&](std::size_t i) { return elementAt<float>(d, i); }); break;
    case 5: each(8, [&](std::size_t i) { return elementAt<double>(d, i); }); break;
    case 6: out["values"] = std::string(d.begin(), d.end()); return out;
    case 7:
      each(8, [&](std::size_t i) { return nlohmann::json{elementAt<float>(d, 2 * i), elementAt<float>(d, 2 * i + 1)}; });
      break;
    case 8:
      each(16, [&](std::size_t i) { return nlohmann::json{elementAt<double>(d, 2 * i), elementAt<double>(d, 2 * i + 1)}; });
      break;
    default: break;
  }
  out["values"] = std::move(values);
  return out;
}

nlohmann::json valueJson(const SimValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* c = std::get_if<std::complex<double>>(&value)) return {c->real(), c->imag()};
  if (const auto* b = std::get_if<ByteValue>(&value)) return b->bytes;
  if (const auto* v = std::get_if<VectorValue>(&value)) return vectorJson(*v);
  return nullptr;
}

}  // namespace

void Simulation::recordSet(std::uint16_t type, const std::string& path, const SimValue& value, bool refused) {
  if (setRecord_.size() >= kMaxRecordedSets) {
    if (setRecord_.size() == kMaxRecordedSets) {
      ORVANE_LOG(warning) << "The record of sets is full at " << kMaxRecordedSets << " entries; reset it to go on.";
      setRecord_.push_back(SetRecord{0, {}, {}, false, 0, std::nullopt});  // marks the record as full
    }
    return;
  }
  const double time = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  setRecord_.push_back(SetRecord{type, lower(path), value, refused, time, std::nullopt});
}

void Simulation::recordImage(std::uint16_t type, const std::string& path, const VectorValue& image) {
  boost::crc_ccitt_type crc;
  crc.process_bytes(image.data.data(), image.data.size());
  const std::size_t before = setRecord_.size();
  recordSet(type, path, VectorValue{image.elementType, {}}, false);
  if (setRecord_.size() > before && setRecord_.back().type == type) setRecord_.back().image = std::make_pair(image.data.size(), crc.checksum());
}

std::string Simulation::setRecordJson() const {
  nlohmann::json document = nlohmann::json::array();
  for (const SetRecord& record : setRecord_) {
    if (record.type == 0) break;
    nlohmann::json entry;
    entry["kind"] = setKind(record.type);
    if (record.type != 26) {
      entry["path"] = record.path;
      entry["value"] = valueJson(record.value);
      if (record.image) entry["value"] = {{"element", "uint32"}, {"bytes", record.image->first}, {"crc16", record.image->second}};
    }
    entry["time"] = record.time;
    if (record.refused) entry["refused"] = true;
    document.push_back(std::move(entry));
  }
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Simulation::countRoundTrip(const SessionRawSequence& r) {
  if (!isSimPath(r.path) && isRoundTrip(r.type)) ++roundTrips_;
}

void Simulation::refuseSet(std::vector<std::uint8_t>& out, const SessionRawSequence& r, const SimValue& value) {
  recordSet(r.type, r.path, value, true);
  const SimNode* node = tree_.find(r.path);
  appendErrorReply(out, r.reference, node == nullptr ? kGeneralError : node->refuseCode,
                   "Node " + lower(r.path) + " refuses sets.");
}

}  // namespace orvane::sim
