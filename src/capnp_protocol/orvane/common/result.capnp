# The outcome of one operation of a session or of the orchestrator: either the operation's
# value or the error that the peer reports. Shared by every protocol of the system.
@0xf7e8e31fdca4abd5;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("orvane_capnp");

struct Result @0xbab0f33e1934323d (Type, Error) {
  union {
    ok @0 :Type;
    err @1 :Error;
  }
}
