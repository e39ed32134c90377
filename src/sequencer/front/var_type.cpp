#include "sequencer/front/var_type.hpp"

namespace orvane::sequencer {

std::string varTypeToString(VarType type) {
  switch (type) {
    case VarType::void_: return "void";
    case VarType::var: return "var";
    case VarType::string: return "string";
    case VarType::const_: return "const";
    case VarType::wave: return "wave";
    case VarType::cvar: return "cvar";
    case VarType::notype: break;
  }
  return "notype";
}

}  // namespace orvane::sequencer
