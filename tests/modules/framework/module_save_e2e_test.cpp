// A module saving against the simulated data server, over real sockets: the device type a save
// records is read from the server through the module's session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../../files/files_test_support.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "nodes/chunk_header.hpp"
#include "samples/sample_records.hpp"
#include "session/client_session.hpp"
#include "saving_module.hpp"
#include "simserver_process.hpp"
#include "temp_directory.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScenario = R"({
  "devices": [{
    "id": "dev8001", "type": "KORAX8", "options": [], "profile": false,
    "nodes": {"/demods/0/sample": {"type": "demod", "rate": 100}}
  }]
})";

TEST(ModuleSaveAgainstSimServer, Hdf5SaveRecordsTheModuleAndTheDeviceTypeReadFromTheServer) {
  SimServerProcess server(kScenario);
  TempDirectory directory;
  threading::ExceptionCarrier carrier{8};
  ClientSession session{"127.0.0.1", server.port(), VQ_API_LEVEL6};
  session.connect();
  auto module = std::make_shared<SavingModule>(carrier, session, directory.path().string(), "", SavingModule::kName,
                                               "dev8001");
  module->start();
  std::vector<CoreDemodSample> samples(4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i].timestamp = 100 + i;
  auto node = orvane::testing::makeNode<CoreDemodSample>("/dev8001/demods/0/sample", {samples}, true);
  node->chunks().front()->header->createdTimestamp = 1;
  CoreNodeTree results;
  results["/dev8001/demods/0/sample"] = node;
  module->setResults(results);
  module->set("/savingModule/save/fileformat", std::int64_t{4});
  module->set("/savingModule/save/save", std::int64_t{1});
  module->waitUntilSaved();
  module->stop();
  const fs::path file = directory.path() / "savingModule_000" / "savingModule_00000.h5";
  ASSERT_TRUE(fs::is_regular_file(file));
  const auto h5py = orvane::testing::run(
      "/usr/bin/python3 -c \"import h5py, sys\n"
      "f = h5py.File(sys.argv[1], 'r')\n"
      "print(f.attrs['module'], f.attrs['devicetype'])\" '" +
      file.string() + "' 2>&1");
  EXPECT_EQ(h5py.status, 0) << h5py.output;
  EXPECT_THAT(h5py.output, ::testing::HasSubstr("saving KORAX8"));
}

}  // namespace
}  // namespace orvane::test
