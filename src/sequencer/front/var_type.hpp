#pragma once

#include <cstdint>
#include <string>

namespace orvane::sequencer {

// The language's variable types. const, cvar, string and wave are compile-time values; var
// lives in a sequencer register.
enum class VarType : std::int32_t {
  notype = 0,
  void_ = 1,
  var = 2,
  string = 3,
  const_ = 4,
  wave = 5,
  cvar = 6,
};

// "void", "var", "string", "const", "wave" or "cvar"; "notype" for notype and any other value.
std::string varTypeToString(VarType type);

}  // namespace orvane::sequencer
