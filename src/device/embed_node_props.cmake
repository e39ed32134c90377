# Writes OUTPUT, a C++ source that defines instrumentNodePropsDocument() and
# moduleNodePropsDocument() over the bytes of the two files of DOCUMENTS (in that order).
list(GET DOCUMENTS 0 _instrument)
list(GET DOCUMENTS 1 _module)

function(_bytes_of file out)
  file(READ ${file} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  string(REGEX REPLACE "(('\\\\x..',){32})" "\\1\n" _bytes "${_bytes}")
  set(${out} "${_bytes}" PARENT_SCOPE)
endfunction()

_bytes_of(${_instrument} _instrument_bytes)
_bytes_of(${_module} _module_bytes)

file(WRITE ${OUTPUT}.tmp "// Generated from the node-properties documents of the source tree. Do not edit.
#include \"device/builtin_node_props.hpp\"

namespace orvane {
namespace {
const char kInstrumentDocument[] = {
${_instrument_bytes}};
const char kModuleDocument[] = {
${_module_bytes}};
}  // namespace

std::string_view instrumentNodePropsDocument() {
  return {kInstrumentDocument, sizeof kInstrumentDocument};
}

std::string_view moduleNodePropsDocument() {
  return {kModuleDocument, sizeof kModuleDocument};
}

}  // namespace orvane
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
