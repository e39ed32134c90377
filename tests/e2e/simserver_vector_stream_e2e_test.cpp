// Streams of complex result vectors from two devices whose clocks start far apart, polled by
// a client session over real TCP.

#include <gtest/gtest.h>

#include <complex>
#include <map>
#include <string>
#include <vector>

#include "nodes/vq_data.hpp"
#include "samples/vector_data.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

namespace orvane::test {
namespace {

constexpr std::uint64_t kOffset = 1000000000000;  // dev2's clock starts 10^12 ticks later

const char* const kScenario = R"({
  "devices": [
    {"id": "dev1", "type": "TRVQA2", "profile": false, "nodes": {
      "/qas/0/result/data/0/wave": {"type": "vectorstream", "period": 0.02, "length": 16}}},
    {"id": "dev2", "type": "TRVQA2", "profile": false, "clockoffset": 1000000000000, "nodes": {
      "/qas/0/result/data/0/wave": {"type": "vectorstream", "period": 0.02, "length": 16,
                                    "resultlogger": true}}}
  ]
})";

// The vectors of a polled node, whatever its vector class.
template <class T>
std::vector<CoreVectorData> vectorsOf(const VqNode& node) {
  std::vector<CoreVectorData> result;
  const auto* data = dynamic_cast<const vqData<T>*>(&node);
  if (data == nullptr) return result;
  for (const auto& chunk : data->chunks()) result.insert(result.end(), chunk->data.begin(), chunk->data.end());
  return result;
}

TEST(VectorStreamAgainstSimServer, TwoDevicesStreamNumberedVectorsOnTheirOwnClocks) {
  SimServerProcess server(kScenario);
  ClientSession session("127.0.0.1", server.port(), VQ_API_LEVEL6);
  session.connect();
  session.subscribe("/dev1/qas/0/result/data/0/wave");
  session.subscribe("/dev2/qas/0/result/data/0/wave");

  const struct {
    std::string path;
    bool resultLogger;
    std::uint64_t clockStart;
  } streams[] = {{"/dev1/qas/0/result/data/0/wave", false, 0},
                 {"/dev2/qas/0/result/data/0/wave", true, kOffset}};

  CoreNodeTree tree;
  std::map<std::string, std::vector<CoreVectorData>> received;
  for (int i = 0; i < 200; ++i) {
    session.pollAndAppend(0.02, 50, tree, 0);
    bool enough = true;
    for (const auto& s : streams) {
      const auto it = tree.find(s.path);
      received[s.path] = it == tree.end() ? std::vector<CoreVectorData>{}
                         : s.resultLogger ? vectorsOf<TrvResultLoggerVectorData>(*it->second)
                                          : vectorsOf<CoreVectorData>(*it->second);
      enough = enough && received[s.path].size() >= 4;
    }
    if (enough) break;
  }
  session.unsubscribe("/dev*/qas/0/result/data/0/wave");

  for (const auto& s : streams) {
    SCOPED_TRACE(s.path);
    const std::vector<CoreVectorData>& vectors = received[s.path];
    ASSERT_GE(vectors.size(), 4u);
    for (std::size_t v = 0; v < vectors.size(); ++v) {
      const std::vector<std::complex<double>> values = vectors[v].toComplexDoubles();
      ASSERT_EQ(values.size(), 16u) << "vector " << v;
      // Element i of vector k is (k + i / 1024, i / 1024 - k).
      const double k = values[0].real();
      for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], std::complex<double>(k + i / 1024.0, i / 1024.0 - k)) << "vector " << v;
      }
      EXPECT_GE(vectors[v].timestamp, s.clockStart);
      EXPECT_LT(vectors[v].timestamp, s.clockStart + 60000000ull * 60) << "within a minute of the clock's start";
      if (v == 0) continue;
      EXPECT_EQ(k, vectors[v - 1].toComplexDoubles()[0].real() + 1) << "consecutive vectors, none lost";
      EXPECT_GT(vectors[v].timestamp, vectors[v - 1].timestamp) << "rising timestamps";
    }
  }
}

}  // namespace
}  // namespace orvane::test
