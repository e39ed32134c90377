#include "simserver/kernel_directory.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include <boost/uuid/uuid_io.hpp>

#include "device/node_path_utils.hpp"
#include "foundation/text_utils.hpp"

namespace orvane::sim {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return toLowerAscii(c) - 'a' + 10;
}

}  // namespace

std::uint16_t sessionProtocolVersionOf(WireProtocol protocol) noexcept {
  return protocol == WireProtocol::capnp ? 1 : 0;
}

boost::uuids::uuid parseUid(const std::string& text, const std::string& what) {
  const auto fail = [&] {
    throw KernelDeclarationError(what + ": '" + text +
                                 "' is not a UUID (8-4-4-4-12 hexadecimal digits)");
  };
  if (text.size() != 36) fail();
  boost::uuids::uuid uid{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') fail();
      ++i;
      continue;
    }
    if (!isHex(text[i]) || !isHex(text[i + 1])) fail();
    uid.data[byte++] = static_cast<std::uint8_t>(hexValue(text[i]) * 16 + hexValue(text[i + 1]));
    i += 2;
  }
  return uid;
}

std::optional<std::string> deviceIdOf(const std::string& text) {
  if (!isDeviceId(text)) return std::nullopt;
  return toLowerAscii(text);
}

KernelDeclaration parseKernelDeclaration(const std::string& text) {
  const std::string where = "--kernel '" + text + "': ";
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  std::string field;
  while (in >> field) {
    const auto equals = field.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw KernelDeclarationError(where + "'" + field + "' is not key=value");
    }
    const std::string key = field.substr(0, equals);
    if (key != "host" && key != "port" && key != "uid" && key != "protocol" && key != "devices") {
      throw KernelDeclarationError(where + "unknown field '" + key +
                                   "' (known: host, port, uid, protocol, devices)");
    }
    if (!fields.emplace(key, field.substr(equals + 1)).second) {
      throw KernelDeclarationError(where + "field '" + key + "' given twice");
    }
  }
  for (const char* key : {"host", "port", "uid", "protocol", "devices"}) {
    if (!fields.contains(key)) throw KernelDeclarationError(where + "field '" + std::string(key) + "' missing");
  }

  KernelDeclaration declaration;
  declaration.kernel.host = fields["host"];
  if (declaration.kernel.host.empty()) throw KernelDeclarationError(where + "host is empty");

  const std::string& port = fields["port"];
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  const unsigned long number = digits ? std::stoul(port) : 0;
  if (number < 1 || number > 65535) throw KernelDeclarationError(where + "port '" + port + "' is not 1 to 65535");
  declaration.kernel.port = static_cast<std::uint16_t>(number);

  declaration.kernel.uid = parseUid(fields["uid"], where + "uid");

  const std::string& protocol = fields["protocol"];
  if (protocol == "capnp") {
    declaration.kernel.protocol = WireProtocol::capnp;
  } else if (protocol == "binmsg") {
    declaration.kernel.protocol = WireProtocol::binmsg;
  } else {
    throw KernelDeclarationError(where + "protocol '" + protocol + "' is neither capnp nor binmsg");
  }
  declaration.kernel.sessionProtocolVersion = sessionProtocolVersionOf(declaration.kernel.protocol);

  std::set<std::string> seen;
  for (const std::string& device : splitCommaList(fields["devices"])) {
    const auto id = deviceIdOf(device);
    if (!id) throw KernelDeclarationError(where + "device '" + device + "' is not 'dev' followed by digits");
    if (!seen.insert(*id).second) throw KernelDeclarationError(where + "device " + *id + " listed twice");
    declaration.devices.push_back(*id);
  }
  if (declaration.devices.empty()) throw KernelDeclarationError(where + "no device listed");
  return declaration;
}

KernelDirectory::KernelDirectory(KernelDescriptor self, std::vector<KernelDeclaration> others)
    : self_(std::move(self)), others_(std::move(others)) {
  std::set<boost::uuids::uuid> uids{self_.uid};
  std::set<std::string> devices;
  for (const KernelDeclaration& declaration : others_) {
    if (!uids.insert(declaration.kernel.uid).second) {
      throw KernelDeclarationError("kernel uid " + boost::uuids::to_string(declaration.kernel.uid) +
                                   " names two kernels");
    }
    for (const std::string& device : declaration.devices) {
      if (!devices.insert(device).second) {
        throw KernelDeclarationError("device " + device + " is declared for two kernels");
      }
    }
  }
}

const KernelDescriptor* KernelDirectory::declaredKernelOf(const std::string& deviceId) const {
  for (const KernelDeclaration& declaration : others_) {
    if (std::find(declaration.devices.begin(), declaration.devices.end(), deviceId) != declaration.devices.end()) {
      return &declaration.kernel;
    }
  }
  return nullptr;
}

}  // namespace orvane::sim
