# The session protocol between a client and one data-server kernel. The kernel serves
# `Session` as its bootstrap capability; the client serves one `StreamingHandle` per
# subscription, through which the kernel streams the subscribed values.
#
# Interface ids and method ordinals travel on the wire, field ordinals fix the encoding:
# none of them may change. `Void` and the implicit parameter and result structs carry the ids
# the compiler derives from this file's id, so the file must keep its display name
# "orvane/session/session_protocol.capnp".
@0xb6c21289d5437347;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("orvane_capnp");

using Result = import "/orvane/common/result.capnp".Result;

struct Void {}

# An error reported by the kernel.
struct Error @0xc4e34e4c517d11d9 {
  code @0 :UInt32;
  message @1 :Text;
}

struct Complex @0xaaf1afaf97b4b157 {
  real @0 :Float64;
  imag @1 :Float64;
}

# A vector value as the kernel stores it. `valueType` is the event value type the client
# gives it, `vectorElementType` a vector element type code (0 to 8); the low 16 bits of
# `extraHeaderInfo` are the length in 32-bit words of the extra header that opens `data`.
struct VectorData @0x994c65b80df38978 {
  valueType @0 :UInt16;
  vectorElementType @1 :UInt8;
  extraHeaderInfo @2 :UInt32;
  data @3 :Data;
}

# One node value.
struct Value @0xb1838b4771be75ac {
  union {
    int64 @0 :Int64;
    double @1 :Float64;
    complex @2 :Complex;
    string @3 :Text;
    vectorData @4 :VectorData;
  }
}

# Write mode of `Session.setValue`.
enum Mode @0xdd2da53aac55edf9 {
  normal @0;
  sync @1;
  async @2;
  transactional @3;
}

# A value with the node path and the time it belongs to: the element of `getValues` results
# and of streamed batches.
struct AnnotatedValue @0xf408ee376e837cdc {
  struct Metadata @0xad53d8ca57af3018 {
    timestamp @0 :UInt64;
    path @1 :Text;
  }

  metadata @0 :Metadata;
  value @1 :Value;
}

struct Subscription @0xedac21a53de1b1d4 {
  path @0 :Text;
  streamingHandle @1 :StreamingHandle;
  # The 16 bytes of the subscribing client's id.
  subscriberId @2 :Data;
}

# Served by the client: the kernel pushes the values of one subscription through it.
interface StreamingHandle @0xf51e28a7f5b41574 {
  sendValues @0 (values :List(AnnotatedValue)) -> stream;
}

# Served by the kernel as its bootstrap capability. `client` carries the 16 bytes of the
# calling client's id.
interface Session @0xb9d445582da4a55c {
  listNodes @0 (pathExpression :Text, flags :UInt32, client :Data) -> (paths :List(Text));
  getValues @1 (paths :List(Text)) -> (result :List(Result(AnnotatedValue, Error)));
  setValue @2 (path :Text, value :Value, mode :Mode = normal) -> (result :Result(Void, Error));
  subscribe @3 (subscription :Subscription) -> (result :Result(Void, Error));
  unsubscribe @6 (subscriberId :Data, paths :List(Text)) -> Void;
  disconnectDevice @4 () -> Void;
  listNodesJson @5 (pathExpression :Text, flags :UInt32, client :Data) -> (nodeProps :Text);
}
