// A module saving against the simulated data server, over real sockets: the device type a save
// records is read from the server through the module's session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../../files/files_test_support.hpp"
#include "nodes/chunk_header.hpp"
#include "samples/sample_records.hpp"
#include "saving_module.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScenario = R"({
  "devices": [{
    "id": "dev8001", "type": "KORAX8", "options": [], "profile": false,
    "nodes": {"/demods/0/sample": {"type": "demod", "rate": 100}}
  }]
})";

class ModuleSaveAgainstSimServer : public SimServerModuleTest<SavingModule> {
 protected:
  ModuleSaveAgainstSimServer() : SimServerModuleTest(kScenario) {
    module_ = std::make_shared<SavingModule>(carrier_, session_, directory_.path().string(), "", SavingModule::kName,
                                             "dev8001");
    module_->start();
  }
};

TEST_F(ModuleSaveAgainstSimServer, Hdf5SaveRecordsTheModuleAndTheDeviceTypeReadFromTheServer) {
  std::vector<CoreDemodSample> samples(4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i].timestamp = 100 + i;
  auto node = orvane::testing::makeNode<CoreDemodSample>("/dev8001/demods/0/sample", {samples}, true);
  node->chunks().front()->header->createdTimestamp = 1;
  CoreNodeTree results;
  results["/dev8001/demods/0/sample"] = node;
  module_->setResults(results);
  module_->set("/savingModule/save/fileformat", std::int64_t{4});
  module_->set("/savingModule/save/save", std::int64_t{1});
  module_->waitUntilSaved();
  module_->stop();
  const fs::path file = directory_.path() / "savingModule_000" / "savingModule_00000.h5";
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
