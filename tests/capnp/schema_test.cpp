#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <capnp/message.h>
#include <capnp/schema.h>
#include <capnp/stream.capnp.h>
#include <kj/async.h>

#include "capnp/session_protocol.hpp"

namespace orvane {
namespace {

using orvane_capnp::Session;

// The ids the protocol fixes for its declared types, and the ids that the schema compiler
// derives for `Void` and the implicit parameter and result structs: the first 8 bytes of the
// MD5 of the parent's id (little-endian) followed by the name, or by the method ordinal
// (16 bits, little-endian) and a byte that is 1 for results, with the top bit set. Computed
// apart from the compiler, so a changed file id, display name, name or ordinal shows here.
TEST(SessionSchema, TypeIdsAreTheProtocols) {
  struct Case {
    std::string name;
    std::uint64_t actual;
    std::uint64_t expected;
  };
  using Result = orvane_capnp::Result<orvane_capnp::AnnotatedValue, orvane_capnp::Error>;
  const Case cases[] = {
      {"Result", capnp::typeId<Result>(), 0xbab0f33e1934323dull},
      {"Void", capnp::typeId<orvane_capnp::Void>(), 0xf8a8024230d6af2dull},
      {"Error", capnp::typeId<orvane_capnp::Error>(), 0xc4e34e4c517d11d9ull},
      {"Complex", capnp::typeId<orvane_capnp::Complex>(), 0xaaf1afaf97b4b157ull},
      {"VectorData", capnp::typeId<orvane_capnp::VectorData>(), 0x994c65b80df38978ull},
      {"Value", capnp::typeId<orvane_capnp::Value>(), 0xb1838b4771be75acull},
      {"Mode", capnp::typeId<orvane_capnp::Mode>(), 0xdd2da53aac55edf9ull},
      {"AnnotatedValue", capnp::typeId<orvane_capnp::AnnotatedValue>(), 0xf408ee376e837cdcull},
      {"AnnotatedValue.Metadata", capnp::typeId<orvane_capnp::AnnotatedValue::Metadata>(), 0xad53d8ca57af3018ull},
      {"Subscription", capnp::typeId<orvane_capnp::Subscription>(), 0xedac21a53de1b1d4ull},
      {"StreamingHandle", capnp::typeId<orvane_capnp::StreamingHandle>(), 0xf51e28a7f5b41574ull},
      {"Session", capnp::typeId<Session>(), 0xb9d445582da4a55cull},
      {"StreamingHandle.sendValues$Params", capnp::typeId<orvane_capnp::StreamingHandle::SendValuesParams>(),
       0xa30bad0f967c47b6ull},
      {"Session.listNodes$Params", capnp::typeId<Session::ListNodesParams>(), 0x92035429255ef5a8ull},
      {"Session.listNodes$Results", capnp::typeId<Session::ListNodesResults>(), 0xebd34bdb74c961b0ull},
      {"Session.getValues$Params", capnp::typeId<Session::GetValuesParams>(), 0xcd242e1bb990dfe7ull},
      {"Session.getValues$Results", capnp::typeId<Session::GetValuesResults>(), 0xe948518c129575bbull},
      {"Session.setValue$Params", capnp::typeId<Session::SetValueParams>(), 0xa8f6fded40f38065ull},
      {"Session.setValue$Results", capnp::typeId<Session::SetValueResults>(), 0x8aef0146a9595df9ull},
      {"Session.subscribe$Params", capnp::typeId<Session::SubscribeParams>(), 0xb9b18be9afb1b3e4ull},
      {"Session.subscribe$Results", capnp::typeId<Session::SubscribeResults>(), 0xa0ca6692df48c93full},
      {"Session.disconnectDevice$Params", capnp::typeId<Session::DisconnectDeviceParams>(), 0xe682e60b2cd90782ull},
      {"Session.listNodesJson$Params", capnp::typeId<Session::ListNodesJsonParams>(), 0xcd837fe86531f6c1ull},
      {"Session.listNodesJson$Results", capnp::typeId<Session::ListNodesJsonResults>(), 0xa8151642645bfa32ull},
      {"Session.unsubscribe$Params", capnp::typeId<Session::UnsubscribeParams>(), 0xb16a1640db91e61cull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected) << std::hex << "0x" << c.actual;
  }
}

TEST(SessionSchema, MethodsCarryTheirWireOrdinalsAndResultTypes) {
  struct Case {
    const char* method;
    std::uint16_t ordinal;
    std::uint64_t resultId;  // the named `Void`, the library's stream result, or the implicit struct
  };
  const Case cases[] = {
      {"listNodes", 0, capnp::typeId<Session::ListNodesResults>()},
      {"getValues", 1, capnp::typeId<Session::GetValuesResults>()},
      {"setValue", 2, capnp::typeId<Session::SetValueResults>()},
      {"subscribe", 3, capnp::typeId<Session::SubscribeResults>()},
      {"disconnectDevice", 4, capnp::typeId<orvane_capnp::Void>()},
      {"listNodesJson", 5, capnp::typeId<Session::ListNodesJsonResults>()},
      {"unsubscribe", 6, capnp::typeId<orvane_capnp::Void>()},
  };
  const capnp::InterfaceSchema session = capnp::Schema::from<Session>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const capnp::InterfaceSchema::Method method = session.getMethodByName(c.method);
    EXPECT_EQ(method.getOrdinal(), c.ordinal);
    EXPECT_EQ(method.getResultType().getProto().getId(), c.resultId);
  }
  const auto sendValues = capnp::Schema::from<orvane_capnp::StreamingHandle>().getMethodByName("sendValues");
  EXPECT_EQ(sendValues.getOrdinal(), 0);
  EXPECT_EQ(sendValues.getResultType().getProto().getId(), capnp::typeId<capnp::StreamResult>());
}

// Sizes (data words / pointers) of every struct, the implicit ones included.
TEST(SessionSchema, StructSizesAreTheProtocols) {
  struct Case {
    std::string name;
    capnp::StructSchema schema;
    std::uint16_t dataWords;
    std::uint16_t pointers;
  };
  using Result = orvane_capnp::Result<orvane_capnp::AnnotatedValue, orvane_capnp::Error>;
  const Case cases[] = {
      {"Void", capnp::Schema::from<orvane_capnp::Void>(), 0, 0},
      {"Error", capnp::Schema::from<orvane_capnp::Error>(), 1, 1},
      {"Complex", capnp::Schema::from<orvane_capnp::Complex>(), 2, 0},
      {"VectorData", capnp::Schema::from<orvane_capnp::VectorData>(), 1, 1},
      {"Value", capnp::Schema::from<orvane_capnp::Value>(), 2, 1},
      {"AnnotatedValue", capnp::Schema::from<orvane_capnp::AnnotatedValue>(), 0, 2},
      {"AnnotatedValue.Metadata", capnp::Schema::from<orvane_capnp::AnnotatedValue::Metadata>(), 1, 1},
      {"Subscription", capnp::Schema::from<orvane_capnp::Subscription>(), 0, 3},
      {"Result", capnp::Schema::from<Result>(), 1, 1},
      {"listNodes$Params", capnp::Schema::from<Session::ListNodesParams>(), 1, 2},
      {"listNodes$Results", capnp::Schema::from<Session::ListNodesResults>(), 0, 1},
      {"getValues$Params", capnp::Schema::from<Session::GetValuesParams>(), 0, 1},
      {"getValues$Results", capnp::Schema::from<Session::GetValuesResults>(), 0, 1},
      {"setValue$Params", capnp::Schema::from<Session::SetValueParams>(), 1, 2},
      {"setValue$Results", capnp::Schema::from<Session::SetValueResults>(), 0, 1},
      {"subscribe$Params", capnp::Schema::from<Session::SubscribeParams>(), 0, 1},
      {"subscribe$Results", capnp::Schema::from<Session::SubscribeResults>(), 0, 1},
      {"disconnectDevice$Params", capnp::Schema::from<Session::DisconnectDeviceParams>(), 0, 0},
      {"listNodesJson$Params", capnp::Schema::from<Session::ListNodesJsonParams>(), 1, 2},
      {"listNodesJson$Results", capnp::Schema::from<Session::ListNodesJsonResults>(), 0, 1},
      {"unsubscribe$Params", capnp::Schema::from<Session::UnsubscribeParams>(), 0, 2},
      {"sendValues$Params", capnp::Schema::from<orvane_capnp::StreamingHandle::SendValuesParams>(), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto proto = c.schema.getProto().getStruct();
    EXPECT_EQ(proto.getDataWordCount(), c.dataWords);
    EXPECT_EQ(proto.getPointerCount(), c.pointers);
  }
}

TEST(SessionSchema, SetValueModeDefaultsToNormal) {
  capnp::MallocMessageBuilder message;
  auto params = message.initRoot<Session::SetValueParams>();
  EXPECT_EQ(params.getMode(), orvane_capnp::Mode::NORMAL);
  EXPECT_EQ(static_cast<std::uint16_t>(orvane_capnp::Mode::NORMAL), 0);
  EXPECT_EQ(static_cast<std::uint16_t>(orvane_capnp::Mode::TRANSACTIONAL), 3);
}

// The generated dispatch names the interface by the schema's display name, which therefore is
// part of what a kernel sees.
TEST(SessionSchema, UnimplementedMethodsNameTheDisplayName) {
  kj::EventLoop loop;
  kj::WaitScope waitScope(loop);
  orvane_capnp::StreamingHandle::Client handle = kj::heap<orvane_capnp::StreamingHandle::Server>();
  auto request = handle.sendValuesRequest();
  request.initValues(0);
  try {
    request.send().wait(waitScope);
    ADD_FAILURE() << "a server without sendValues answered it";
  } catch (const kj::Exception& e) {
    EXPECT_EQ(e.getType(), kj::Exception::Type::UNIMPLEMENTED);
    const std::string description = e.getDescription().cStr();
    EXPECT_NE(description.find("orvane/session/session_protocol.capnp:StreamingHandle"), std::string::npos)
        << description;
    EXPECT_NE(description.find("sendValues"), std::string::npos) << description;
  }
}

}  // namespace
}  // namespace orvane
