# The orchestrator protocol: the client asks the orchestrator which data-server kernel serves a
# device, and for the kernel of the orchestrator's own node tree. The orchestrator serves
# `Orchestrator` as its bootstrap capability.
#
# Interface and type ids, method ordinals and field ordinals travel on the wire or fix the
# encoding: none of them may change. The implicit parameter and result structs carry the ids
# the compiler derives from the interface id and the ordinals.
@0x9c2e0a9bb9b48f32;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("orvane_capnp");

using Result = import "/orvane/common/result.capnp".Result;

interface Orchestrator @0xc4f8eb57ff6a6601 {
  enum ErrorCode @0xfbae13420614145a {
    ok @0;
    unknown @1;
    kernelNotFound @2;
    illegalDeviceIdentifier @3;
    deviceNotFound @4;
    kernelLaunchFailure @5;
    firmwareUpdateRequired @6;
    interfaceMismatch @7;
  }

  # An error the orchestrator reports. Clients do not tell the codes apart.
  struct Error @0x8e3d8f0587488365 {
    code @0 :ErrorCode;
    message @1 :Text;
  }

  # The kernel that serves `device`; the orchestrator may launch one unless told not to.
  getKernelInfo @0 (device :DeviceIdentifier, devConnSettings :DeviceConnectionSettings)
      -> (result :Result(KernelDescriptor, Error));
  # The kernel that serves the orchestrator's own node tree.
  getSelfKernelInfo @1 () -> (result :Result(KernelDescriptor, Error));
  getQrnKernelInfo @2 () -> (result :Result(KernelDescriptor, Error));
}

enum DeviceInterface @0xb2cb5725fb3efecc {
  none @0;
  usb @1;
  ip @2;
  pcie @3;
  unknown @4;
}

struct DeviceConnectionSettings @0x9e93174950a60922 {
  interface @0 :DeviceInterface;
  disableKernelAutoLaunch @1 :Bool;
}

struct DeviceIdentifier @0xad910ed0a4f023e7 {
  deviceId @0 :Text;
}

enum ClientWireProtocol @0xe1f874dc54525678 {
  binmsg @0;
  capnp @1;
}

# Where a kernel listens and how to speak to it; `uid` holds the kernel's 16-byte UUID.
struct KernelDescriptor @0xb16d65575faa88ac {
  host @0 :Text;
  port @1 :UInt16;
  protocol @2 :ClientWireProtocol;
  sessionProtocolVersion @3 :UInt16;
  uid @4 :Data;
}
