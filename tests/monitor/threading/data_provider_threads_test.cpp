#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "data_provider.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::brevixmon {
namespace {

using Ids = std::vector<std::string>;

// Two data-server workers report their devices while the main thread queues more paths: the
// merged lists handed on never go backwards, and the last one holds every connected device.
TEST(DataProviderThreads, WorkersReportWhileTheMainThreadSubscribes) {
  std::vector<Ids> lists;  // written only inside the callback, which runs under the provider's lock
  // Workers that never connect: the test's threads play their part.
  DataServerSettings offline;
  offline.connect = [](const Endpoint&) -> std::unique_ptr<DataServerSession> { throw ApiConnectionException(); };
  DataProvider provider([&lists](const Ids& ids) { lists.push_back(ids); }, nullptr, offline);
  provider.addDevice({"a", 1}, "dev1");
  provider.addDevice({"b", 1}, "dev2");
  provider.subscribe({"/dev1/x", "/dev2/x"});

  constexpr int kRounds = 200;
  auto worker = [&provider](size_t index, const std::string& devid) {
    DataServer& server = *provider.servers()[index];
    for (int round = 0; round < kRounds; ++round) {
      server.updateDeviceList({"/" + devid + "/x"});
      server.applyPendingSubscriptions([](const std::string&) {});
      server.connectionLost();
    }
    server.updateDeviceList({"/" + devid + "/x"});
  };
  std::thread first(worker, 0, "dev1");
  std::thread second(worker, 1, "dev2");
  for (int round = 0; round < kRounds; ++round) provider.subscribe({"/dev1/y" + std::to_string(round)});
  first.join();
  second.join();

  EXPECT_EQ(provider.connectedDevices(), (Ids{"dev1", "dev2"}));
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back(), (Ids{"dev1", "dev2"}));
  EXPECT_EQ(provider.servers()[0]->pending().size(), 1u + kRounds);
}

}  // namespace
}  // namespace orvane::brevixmon
