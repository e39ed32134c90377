#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/kernel_descriptor.hpp"

namespace orvane::sim {

// A kernel declaration or directory that cannot be used. The message names the declaration
// and the problem, e.g. "--kernel 'host=127.0.0.1 port=0 ...': port '0' is not 1 to 65535".
class KernelDeclarationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another kernel the orchestrator knows of, and the devices it names that kernel for.
struct KernelDeclaration {
  KernelDescriptor kernel;
  // Lower-case device ids ("dev2001"), each once.
  std::vector<std::string> devices;
};

// The session-protocol version named for a kernel of `protocol`: 1 for a Cap'n Proto kernel,
// 0 for a binary-message one, which speaks no session protocol.
std::uint16_t sessionProtocolVersionOf(WireProtocol protocol) noexcept;

// Parses one declaration of the command line's form, blank-separated fields, each once:
//   host=127.0.0.1 port=8101 uid=6f1c0f3e-0000-4000-8000-000000000001 protocol=capnp devices=dev2001,dev2002
// `port` is 1 to 65535, `uid` the 36-character text of a UUID, `protocol` "capnp" or
// "binmsg", `devices` one or more ids of "dev" and digits in any letter case, kept lower
// case. Throws KernelDeclarationError.
KernelDeclaration parseKernelDeclaration(const std::string& text);

// Parses the 36-character text of a UUID (8-4-4-4-12 hexadecimal digits). Throws
// KernelDeclarationError naming `what`.
boost::uuids::uuid parseUid(const std::string& text, const std::string& what);

// The lower-case device id of a request's device text ("DEV8001" gives "dev8001"), or nothing
// when the text is not "dev" followed by digits.
std::optional<std::string> deviceIdOf(const std::string& text);

// Which kernel serves a device, as far as declarations tell: the orchestrator's own kernel and
// the kernels declared beside it.
//
// What a caller must know: the devices of the own kernel are not held here (they change while
// the simulation runs); the directory only answers for declared devices.
class KernelDirectory {
 public:
  // Checks that no device is declared twice and that every uid (the own kernel's included)
  // names one kernel only. Throws KernelDeclarationError.
  KernelDirectory(KernelDescriptor self, std::vector<KernelDeclaration> others);

  const KernelDescriptor& self() const noexcept { return self_; }
  const std::vector<KernelDeclaration>& others() const noexcept { return others_; }

  // The declared kernel of a lower-case device id, or null.
  const KernelDescriptor* declaredKernelOf(const std::string& deviceId) const;

 private:
  KernelDescriptor self_;
  std::vector<KernelDeclaration> others_;
};

}  // namespace orvane::sim
