// Demodulator samples streamed by simserver's kernel, through the kernel connection into the
// fair queue and out as events, decoded back into samples.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include "broker/fair_queue.hpp"
#include "capnp/capnp_connection.hpp"
#include "foundation/testing/eventually.hpp"
#include "device_scenarios.hpp"
#include "simserver_kernel_fixture.hpp"

namespace orvane {
namespace {

// Two streams of one device at 1000 samples per second on a 60 MHz clock (60000 ticks per
// sample): one sent as sample records, one as TRV demodulator vectors.
constexpr const char* kNodes = R"(
  "/demods/0/sample": {"type": "demod", "rate": 1000, "frequency": 2.0e6, "amplitude": 0.5},
  "/demods/1/sample": {"type": "demod", "rate": 1000, "amplitude": 0.25, "vector": true})";
constexpr std::uint64_t kTicksPerSample = 60000;
constexpr double kRate = 1000;

struct Sample {
  std::uint64_t timestamp;
  double x;
  double y;
};

template <class T>
T at(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The samples of one event: 64-byte sample records as the event's elements (value type 3, as
// the binary-message road delivers them) or a TRV demodulator vector (value type 72) that
// starts in this event's block.
std::vector<Sample> decodeSamples(const VQEvent& event) {
  std::vector<Sample> samples;
  if (event.valueType == VQ_VALUE_TYPE_DEMOD_SAMPLE) {
    for (std::uint32_t i = 0; i < event.count; ++i) {
      const std::uint8_t* record = event.data + std::size_t{i} * 64;
      samples.push_back({at<std::uint64_t>(record), at<double>(record + 8), at<double>(record + 16)});
      EXPECT_EQ(at<double>(record + 24), 2.0e6) << "the record's demodulation frequency";
    }
    return samples;
  }
  const std::uint8_t* block = event.data;
  const auto elementType = at<std::uint8_t>(block + 37);
  const auto elements = at<std::uint32_t>(block + 32);
  const std::uint8_t* data = block + kVectorBlockHeaderSize;
  EXPECT_EQ(event.valueType, VQ_VALUE_TYPE_TRV_DEMOD_VECTOR);
  EXPECT_EQ(elementType, 3) << "64-bit elements";
  EXPECT_EQ(at<std::uint32_t>(block + 40), 12u | 0x01u << 16) << "a 48-byte extra header of version 0.1";
  const auto first = at<std::uint64_t>(data);
  const double scaling = at<double>(data + 32);
  const std::size_t pairs = (elements * 8 - 48) / 16;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::uint8_t* pair = data + 48 + i * 16;
    samples.push_back({first + i * kTicksPerSample, static_cast<double>(at<std::int64_t>(pair)) * scaling,
                       static_cast<double>(at<std::int64_t>(pair + 8)) * scaling});
  }
  return samples;
}

class KernelSamplesTest : public test::SimServerKernelTest {
 protected:
  KernelSamplesTest() : SimServerKernelTest(test::dev8001Scenario("PLAIN", kNodes)) {}
  ~KernelSamplesTest() noexcept override = default;

  // Takes events from the queue until every path of `wanted` has `count` samples, for at most
  // ten seconds; samples by lower-case path.
  std::map<std::string, std::vector<Sample>> collect(const std::vector<std::string>& wanted, std::size_t count) {
    std::map<std::string, std::vector<Sample>> samples;
    const auto enough = [&] {
      for (const std::string& path : wanted) {
        if (samples[path].size() < count) return false;
      }
      return true;
    };
    orvane::testing::eventually(enough, std::chrono::seconds(10), [&] {
      await(queue_.populate(*event_, std::chrono::milliseconds(100))).get();
      if (event_->valueType == 0) return;
      std::string path = getEventPathLowerCase(*event_);
      const std::vector<Sample> got = decodeSamples(*event_);
      samples[path].insert(samples[path].end(), got.begin(), got.end());
    });
    return samples;
  }

  broker::FairQueue queue_{io_.provider->getTimer(), std::uint64_t{1} << 26};
  std::unique_ptr<VQEvent> event_ = std::make_unique<VQEvent>();
  CapnProtoConnection connection_{io_.provider->getNetwork(), io_.provider->getTimer(), queue_};
};

TEST_F(KernelSamplesTest, ASubscribedStreamDeliversEverySampleInOrderAsEvents) {
  await(connection_.connect("127.0.0.1", server().kernelPort(), VQ_API_LEVEL6)).get();
  await(connection_.subscribe(NodePath("/dev8001/demods/*/sample"))).get();
  const std::map<std::string, double> amplitudes = {{"/dev8001/demods/0/sample", 0.5},
                                                    {"/dev8001/demods/1/sample", 0.25}};
  const auto streamed = collect({"/dev8001/demods/0/sample", "/dev8001/demods/1/sample"}, 300);
  for (const auto& [path, amplitude] : amplitudes) {
    SCOPED_TRACE(path);
    const auto found = streamed.find(path);
    ASSERT_NE(found, streamed.end());
    const std::vector<Sample>& samples = found->second;
    ASSERT_GE(samples.size(), 300u);
    // The simulated signal turns once a second: sample k sits at angle 2 pi k / rate.
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (i > 0) {
        ASSERT_EQ(samples[i].timestamp, samples[i - 1].timestamp + kTicksPerSample) << "at " << i;
      }
      const double angle = 2 * std::numbers::pi * static_cast<double>(samples[i].timestamp / kTicksPerSample) / kRate;
      ASSERT_NEAR(samples[i].x, amplitude * std::cos(angle), 1e-8) << "at " << i;
      ASSERT_NEAR(samples[i].y, amplitude * std::sin(angle), 1e-8) << "at " << i;
    }
  }
  await(connection_.unsubscribe(NodePath("/dev8001/demods/*/sample"))).get();
}

TEST_F(KernelSamplesTest, AStreamsLastSampleIsFetchedInItsStreamedForm) {
  await(connection_.connect("127.0.0.1", server().kernelPort(), VQ_API_LEVEL6)).get();
  // Let the streams produce a few samples first.
  io_.provider->getTimer().afterDelay(50 * kj::MILLISECONDS).wait(io_.waitScope);
  for (const char* path : {"/dev8001/demods/0/sample", "/dev8001/demods/1/sample"}) {
    SCOPED_TRACE(path);
    await(connection_.getValueAsPollData(NodePath(path))).get();
    await(queue_.populate(*event_, std::chrono::milliseconds(1000))).get();
    EXPECT_EQ(getEventPathLowerCase(*event_), path);
    EXPECT_EQ(decodeSamples(*event_).size(), 1u);
  }
}

}  // namespace
}  // namespace orvane
