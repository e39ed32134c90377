#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One number per instrument model, as parsed from the model text the instrument reports.
// Unknown model texts all map to `Unknown`; the empty text and "none" to `None`.
enum class DeviceTypeCode : std::uint32_t {
  None = 0,
  VRN = 1,
  VRNLI = 2,
  VRNIS = 3,
  KEX = 4,
  DAREV = 5,
  KEXAWG = 6,
  ZIVID = 7,
  KEXIA = 8,
  PZ = 9,
  PZLI = 10,
  PZIA = 11,
  KORAX = 12,
  KORAX4 = 13,
  KORAX8 = 14,
  TRV = 15,
  TRVQA2 = 16,
  TRVQA4 = 17,
  TRVSG4 = 18,
  TRVSG8 = 19,
  VOVAV = 20,
  TRVLI = 21,
  HOLVA = 22,
  TRVACC = 23,
  TRVPPC2 = 24,
  TRVPPC4 = 25,
  BLX = 26,
  BLXLI = 27,
  SIMDEV = 28,
  Unknown = 29,
};

// One bit per product family; a set of families (a mask) is the bitwise OR of the flags,
// carried as a plain std::uint32_t.
enum class DeviceFamily : std::uint32_t {
  None = 0,
  VRN = 1,
  KEX = 2,
  PZ = 4,
  KORAX = 8,
  TRV = 16,
  HOLVA = 32,
  SIMDEV = 64,
  TRVACC = 128,
  BLX = 256,
  Unknown = 512,
};

// The code of a model text: exact and case-sensitive; "" and "none" give None, "unknown" and
// every unlisted text give Unknown.
DeviceTypeCode toDeviceTypeCode(std::string_view text);

// The model text of a code: None gives "", codes 1-28 their texts, anything else "unknown".
std::string deviceTypeName(DeviceTypeCode code);

// The family of a model text. Listed models have their family fixed by table; for an unlisted
// text the family whose name begins the text is taken (so a new "TRV..." model is TRV), with
// "DEFAULT" meaning VRN, and Unknown when no family name begins it. "" and "none" give None.
DeviceFamily toDeviceFamily(std::string_view text);

// The text of one family flag; None gives "", Unknown, combinations and other values "unknown".
std::string deviceFamilyName(DeviceFamily family);

// The texts of the flags, in order. Takes the list over and leaves it empty.
std::vector<std::string> deviceFamilyNames(std::vector<DeviceFamily>&& families);

}  // namespace orvane
