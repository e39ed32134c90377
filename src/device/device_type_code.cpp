#include "device/device_type_code.hpp"

#include <array>
#include <map>
#include <string>
#include <unordered_map>

#include "foundation/hw_time_constant.hpp"

namespace orvane {
namespace {

struct ModelEntry {
  std::string_view text;
  DeviceFamily family;
};

// Indexed by code 1-28. The family of a listed model is fixed here rather than derived from
// its text: several model texts (DAREV, ZIVID, VOVAV) do not begin with their family's name.
constexpr std::array<ModelEntry, 29> kModels = {{
    {"", DeviceFamily::None},
    {"VRN", DeviceFamily::VRN},       {"VRNLI", DeviceFamily::VRN},
    {"VRNIS", DeviceFamily::VRN},     {"KEX", DeviceFamily::KEX},
    {"DAREV", DeviceFamily::KEX},     {"KEXAWG", DeviceFamily::KEX},
    {"ZIVID", DeviceFamily::KEX},     {"KEXIA", DeviceFamily::KEX},
    {"PZ", DeviceFamily::PZ},         {"PZLI", DeviceFamily::PZ},
    {"PZIA", DeviceFamily::PZ},       {"KORAX", DeviceFamily::KORAX},
    {"KORAX4", DeviceFamily::KORAX},  {"KORAX8", DeviceFamily::KORAX},
    {"TRV", DeviceFamily::TRV},       {"TRVQA2", DeviceFamily::TRV},
    {"TRVQA4", DeviceFamily::TRV},    {"TRVSG4", DeviceFamily::TRV},
    {"TRVSG8", DeviceFamily::TRV},    {"VOVAV", DeviceFamily::TRV},
    {"TRVLI", DeviceFamily::TRV},     {"HOLVA", DeviceFamily::HOLVA},
    {"TRVACC", DeviceFamily::TRVACC}, {"TRVPPC2", DeviceFamily::TRVACC},
    {"TRVPPC4", DeviceFamily::TRVACC}, {"BLX", DeviceFamily::BLX},
    {"BLXLI", DeviceFamily::BLX},     {"SIMDEV", DeviceFamily::SIMDEV},
}};

const std::unordered_map<std::string_view, DeviceTypeCode>& codeTable() {
  static const auto table = [] {
    std::unordered_map<std::string_view, DeviceTypeCode> t;
    t.emplace("none", DeviceTypeCode::None);
    t.emplace("unknown", DeviceTypeCode::Unknown);
    for (std::size_t code = 1; code < kModels.size(); ++code) {
      t.emplace(kModels[code].text, static_cast<DeviceTypeCode>(code));
    }
    return t;
  }();
  return table;
}

// Family names that may begin an unlisted model text, ordered by name. TRVACC is left out:
// it would shadow every new "TRV..." model.
const std::map<std::string_view, DeviceFamily>& familyPrefixTable() {
  static const std::map<std::string_view, DeviceFamily> table = {
      {"BLX", DeviceFamily::BLX},     {"HOLVA", DeviceFamily::HOLVA},
      {"KEX", DeviceFamily::KEX},     {"KORAX", DeviceFamily::KORAX},
      {"PZ", DeviceFamily::PZ},       {"SIMDEV", DeviceFamily::SIMDEV},
      {"TRV", DeviceFamily::TRV},     {"VRN", DeviceFamily::VRN},
  };
  return table;
}

constexpr std::uint32_t flagOf(DeviceFamily family) { return static_cast<std::uint32_t>(family); }

// The time-constant conversion of the foundation, which lies below this library, keeps its own
// copy of the flags of the families it knows.
static_assert(HwTimeConstant::kFamilyVrn == flagOf(DeviceFamily::VRN));
static_assert(HwTimeConstant::kFamilyKex == flagOf(DeviceFamily::KEX));
static_assert(HwTimeConstant::kFamilyPz == flagOf(DeviceFamily::PZ));
static_assert(HwTimeConstant::kFamilyKorax == flagOf(DeviceFamily::KORAX));
static_assert(HwTimeConstant::kFamilyTrv == flagOf(DeviceFamily::TRV));

}  // namespace

DeviceTypeCode toDeviceTypeCode(std::string_view text) {
  if (text.empty()) return DeviceTypeCode::None;
  const auto& table = codeTable();
  const auto it = table.find(text);
  return it == table.end() ? DeviceTypeCode::Unknown : it->second;
}

std::string deviceTypeName(DeviceTypeCode code) {
  const auto index = static_cast<std::uint32_t>(code);
  if (index == 0) return {};
  if (index < kModels.size()) return std::string(kModels[index].text);
  return "unknown";
}

DeviceFamily toDeviceFamily(std::string_view text) {
  if (text.empty() || text == "none") return DeviceFamily::None;
  if (text == "DEFAULT") return DeviceFamily::VRN;
  const DeviceTypeCode code = toDeviceTypeCode(text);
  if (code != DeviceTypeCode::Unknown) return kModels[static_cast<std::uint32_t>(code)].family;

  // The greatest family name not greater than the text is the only one that can begin it.
  const auto& table = familyPrefixTable();
  auto it = table.upper_bound(text);
  if (it == table.begin()) return DeviceFamily::Unknown;
  --it;
  return text.substr(0, it->first.size()) == it->first ? it->second : DeviceFamily::Unknown;
}

std::string deviceFamilyName(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::None: return {};
    case DeviceFamily::VRN: return "VRN";
    case DeviceFamily::KEX: return "KEX";
    case DeviceFamily::PZ: return "PZ";
    case DeviceFamily::KORAX: return "KORAX";
    case DeviceFamily::TRV: return "TRV";
    case DeviceFamily::HOLVA: return "HOLVA";
    case DeviceFamily::SIMDEV: return "SIMDEV";
    case DeviceFamily::TRVACC: return "TRVACC";
    case DeviceFamily::BLX: return "BLX";
    case DeviceFamily::Unknown: break;
  }
  return "unknown";
}

std::vector<std::string> deviceFamilyNames(std::vector<DeviceFamily>&& families) {
  std::vector<std::string> names;
  names.reserve(families.size());
  for (const DeviceFamily family : families) names.push_back(deviceFamilyName(family));
  families.clear();
  return names;
}

}  // namespace orvane
