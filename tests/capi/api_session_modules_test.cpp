// Modules behind a connection handle, against the simulated data server: type names, handles,
// parameters through the handle, the exceptions of module threads, and module events.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capi/api_session.hpp"
#include "capi/api_session_state.hpp"
#include "capi/connection_proxy.hpp"
#include "capi/module_event.hpp"
#include "capi/text_conversion.hpp"
#include "modules/factory/module_vocabulary_binding.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/testing/log_capture.hpp"
#include "modules/framework/core_module.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_data.hpp"
#include "orvane/vqapi.h"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/vector_data.hpp"
#include "simserver_process.hpp"
#include "test_module.hpp"

namespace orvane {
namespace {

const char* const kScenario = R"({"aboutrevision": "23.2.41338", "devices": [{"id": "dev8001", "type": "KORAX8",
    "profile": false, "nodes": {"/oscs/0/freq": 1.0}}]})";

template <class T>
std::shared_ptr<vqData<T>> nodeWithChunks(bool timestamped, std::initializer_list<std::size_t> sizes) {
  auto node = std::make_shared<vqData<T>>(timestamped);
  for (std::size_t size : sizes) {
    auto chunk = vqData<T>::makeChunk();
    chunk->data.resize(size);
    node->chunks().push_back(chunk);
  }
  return node;
}

// A connected API session with test modules adopted into its registry.
class ApiSessionModules : public ::testing::Test {
 protected:
  ApiSessionModules() {
    installModuleParamVocabulary();
    session.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  }

  // Adopts a started test module and returns its handle.
  std::uint64_t addTestModule(test::TestModule** out = nullptr) {
    ModuleRegistry& registry = session.modules();
    auto moduleSession = registry.makeModuleSession();
    auto carrier = std::make_unique<threading::ExceptionCarrier>(16);
    auto module = std::make_shared<test::TestModule>(*carrier, *moduleSession,
                                                     std::filesystem::temp_directory_path().string());
    module->start();
    if (out != nullptr) *out = module.get();
    return registry.adoptModule(std::move(module), std::move(moduleSession), std::move(carrier));
  }

  // Reads the module's results (beside them its changed parameters) and moves the cursor onto
  // the node of `wanted`.
  void selectNode(std::uint64_t handle, const std::string& wanted) {
    session.readModule(handle, "");
    std::string path;
    std::uint32_t type = 0;
    std::uint64_t chunks = 0;
    while (path != wanted) session.nextModuleNode(handle, path, type, chunks);
  }

  test::SimServerProcess server{kScenario};
  ApiSession session;
};

void expectCodeAndText(const std::function<void()>& call, std::int32_t code, const std::string& text) {
  try {
    call();
    FAIL() << "nothing thrown, expected " << text;
  } catch (const VQException& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(std::string(e.what()), text);
  }
}

TEST(ModuleTypeNames, UnknownNamesAreNotFoundAndTheRecorderHasTwoNames) {
  EXPECT_EQ(getModuleType("trigger"), MODULE_TYPE_RECORDER);
  EXPECT_EQ(getModuleType("record"), MODULE_TYPE_RECORDER);
  EXPECT_EQ(getModuleType("awgModule"), MODULE_TYPE_AWG_MODULE);
  try {
    getModuleType("nope");
    FAIL();
  } catch (const ApiNotFoundException& e) {
    EXPECT_EQ(e.code(), 0x4003);
    EXPECT_NE(std::string(e.what()).find("Path 'nope'."), std::string::npos) << e.what();
  }
}

TEST(ApiSessionModulesOffline, EveryModuleOperationNeedsAConnect) {
  ApiSession session;
  expectCodeAndText([&] { session.createModule("sweep"); }, 0x800C, "Connection invalid");
  expectCodeAndText([&] { session.executeModule(1); }, 0x800C, "Connection invalid");
}

TEST_F(ApiSessionModules, AnUnknownTypeCreatesNothing) {
  EXPECT_THROW(session.createModule("nope"), ApiNotFoundException);
  EXPECT_EQ(session.modules().size(), 0u);
}

TEST_F(ApiSessionModules, HandlesAreNeverZeroAndNeverReused) {
  const std::uint64_t first = addTestModule();
  const std::uint64_t second = addTestModule();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);

  session.clearModule(first);
  expectCodeAndText([&] { session.clearModule(first); }, 0x8000, "No module found for the handle specified.");
  const std::uint64_t third = addTestModule();
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  // The stale handle does not reach the new module.
  expectCodeAndText([&] { session.getModuleDouble(first, "level"); }, 0x8000,
                    "No module found for the handle specified.");
}

TEST_F(ApiSessionModules, ParametersThroughTheHandle) {
  test::TestModule* module = nullptr;
  const std::uint64_t handle = addTestModule(&module);
  session.setModuleParameter(handle, "level", 2.5);
  session.setModuleParameter(handle, "count", std::int64_t{7});
  session.setModuleParameter(handle, "label", std::string("a\0b", 3));
  EXPECT_EQ(session.getModuleDouble(handle, "level"), 2.5);
  EXPECT_EQ(session.getModuleInt(handle, "count"), 7);
  EXPECT_EQ(session.getModuleString(handle, "label"), std::string("a\0b", 3));
  EXPECT_EQ(session.getModuleProgress(handle), module->progress());
  const auto listed = session.listModuleNodes(handle, "*", 0);
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const std::string& p) { return p.ends_with("/level"); }))
      << ::testing::PrintToString(listed);
}

// No module takes a NaN into a double parameter from its callers: a NaN setting means nothing,
// and would run through the module's arithmetic unnoticed (a trigger that never fires, a grid
// with a NaN column offset, an advisor that computes without end).
TEST_F(ApiSessionModules, EveryModuleRefusesNaNInItsDoubleParameters) {
  std::size_t refused = 0;
  for (const char* name : {"sweep", "zoomFFT", "record", "pllAdvisor", "pidAdvisor", "deviceSettings",
                           "precompensationAdvisor", "saveEngine", "awgModule", "impedanceModule",
                           "multiDeviceSyncModule", "scopeModule", "dataAcquisitionModule", "quantumAnalyzerModule"}) {
    const std::uint64_t handle = session.createModule(name);
    for (const auto& [key, node] : session.getModuleByHandle(handle).get("*")) {
      if (dynamic_cast<const vqData<CoreDouble>*>(node.get()) == nullptr) continue;
      const std::string& path = key;
      try {
        session.setModuleParameter(handle, path, std::numeric_limits<double>::quiet_NaN());
        ADD_FAILURE() << name << path << " took NaN";
      } catch (const VQException& e) {
        const std::string message = e.what();
        EXPECT_TRUE(message == "The module parameter " + path + " does not accept NaN." ||
                    message == "Path " + path + " is read-only.")
            << name << path << ": " << message;
        ++refused;
      }
    }
    session.clearModule(handle);
  }
  EXPECT_GT(refused, 100u);
}

TEST_F(ApiSessionModules, VectorParametersAndTheirBuffers) {
  const std::uint64_t handle = addTestModule();
  const double values[] = {1.0, 2.0, 3.0};
  session.setModuleParameter(handle, "coefficients", values, VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 3);
  double read[3] = {};
  std::uint32_t size = sizeof read;
  std::uint32_t type = 99;
  std::uint32_t count = 99;
  session.getVector(handle, "coefficients", read, size, type, count);
  EXPECT_EQ(type, 5u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(size, sizeof read);  // the caller's value stays
  EXPECT_EQ(read[2], 3.0);

  size = sizeof read - 1;
  EXPECT_THROW(session.getVector(handle, "coefficients", read, size, type, count), ApiLengthException);
  EXPECT_EQ(size, sizeof read);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(type, 5u);
}

TEST_F(ApiSessionModules, SetErrorsNameWhatIsWrongInOrder) {
  const double value = 1.0;
  // The element type is checked before the handle.
  expectCodeAndText([&] { session.setModuleParameter(12345, "level", &value, 9, 1); }, 0x8000,
                    "Unknown vector element type 9");
  expectCodeAndText([&] { session.setModuleParameter(12345, "level", 1.0); }, 0x8000,
                    "Illegal module handle encountered in attempt to set parameter 'level'.");
}

TEST_F(ApiSessionModules, AModuleThreadsExceptionSurfacesOnceAndBeforeASet) {
  test::TestModule* module = nullptr;
  const std::uint64_t handle = addTestModule(&module);
  const std::uint64_t other = addTestModule();
  module->failNextStep = true;
  // The loop has ended once it is no longer running; only then is its exception surely handed
  // to the module's carrier.
  while (!module->hasThrown() || module->isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Another module's calls are not blamed for it.
  EXPECT_NO_THROW(session.getModuleDouble(other, "level"));
  // The set that meets the stored exception reports it and is not carried out.
  EXPECT_THROW(session.setModuleParameter(handle, "count", std::int64_t{3}), VQAPIException);
  EXPECT_EQ(session.getModuleInt(handle, "count"), 0);
}

TEST_F(ApiSessionModules, ExecuteRestartsAStoppedWorker) {
  test::TestModule* module = nullptr;
  const std::uint64_t handle = addTestModule(&module);
  module->stop();
  ASSERT_TRUE(module->isStopped() || !module->isRunning());
  session.executeModule(handle);
  EXPECT_TRUE(module->isRunning());
  EXPECT_FALSE(session.isModuleFinished(handle));
}

TEST_F(ApiSessionModules, TextsThatNameFilesOrFoldersRefuseANulByteAndKeepTheirValue) {
  // A byte-array set can carry a NUL, where a file system would cut the name.
  const std::string withNul("dir\0x", 5);
  const struct {
    const char* type;
    std::vector<const char*> paths;
  } cases[] = {
      {"dataAcquisitionModule", {"save/directory", "save/filename"}},
      {"sweep", {"save/directory", "save/filename"}},
      {"deviceSettings", {"path", "filename"}},
      {"impedanceModule", {"directory", "path", "filename"}},
      {"awgModule", {"directory", "compiler/sourcefile", "compiler/waveforms", "elf/file"}},
  };
  for (const auto& c : cases) {
    const std::uint64_t handle = session.createModule(c.type);
    for (const char* path : c.paths) {
      SCOPED_TRACE(std::string(c.type) + " " + path);
      const std::string before = session.getModuleString(handle, path);
      expectCodeAndText([&] { session.setModuleParameter(handle, path, withNul); }, 0x8000,
                        std::string("The module parameter /") + path + " does not accept a NUL byte.");
      EXPECT_EQ(session.getModuleString(handle, path), before);
    }
    session.clearModule(handle);
  }
  // A text that names no file keeps every byte.
  const std::uint64_t handle = session.createModule("deviceSettings");
  session.setModuleParameter(handle, "command", withNul);
  EXPECT_EQ(session.getModuleString(handle, "command"), withNul);
}

// ---- Module events ----

TEST_F(ApiSessionModules, EventBlocksGrowByPowersOfTwoAndAreReused) {
  test::TestModule* module = nullptr;
  const std::uint64_t handle = addTestModule(&module);
  auto node = nodeWithChunks<CoreDemodSample>(true, {69, 8, 200});
  node->chunks().front()->data[68].x = 4.5;
  node->chunks().front()->header->name = "a name of more than thirty-one bytes";
  // 30 bytes and a two-byte character that would end past the record's 31 bytes of text.
  node->chunks().back()->header->name = std::string(30, 'a') + "\xC3\xA4";
  module->results["/dev8001/demods/0/sample"] = node;
  selectNode(handle, "/dev8001/demods/0/sample");

  VQModuleEvent* event = nullptr;
  session.getModuleChunk(handle, 0, event);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->allocatedSize, 8192u);  // 4416 data bytes + 472
  EXPECT_EQ(event->valueType, 3u);
  EXPECT_EQ(event->count, 69u);
  EXPECT_STREQ(event->path, "/dev8001/demods/0/sample");
  EXPECT_EQ(event->header, &event->chunkHeader);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(event->value), reinterpret_cast<std::uint8_t*>(event) + 472);
  EXPECT_EQ(static_cast<VQDemodSample*>(event->value)[68].x, 4.5);
  EXPECT_EQ(std::string(event->chunkHeader.name), std::string("a name of more than thirty-one bytes").substr(0, 31));

  // A smaller chunk reuses the block and keeps the bytes after its records.
  VQModuleEvent* const first = event;
  session.getModuleChunk(handle, 1, event);
  EXPECT_EQ(event, first);
  EXPECT_EQ(event->allocatedSize, 8192u);
  EXPECT_EQ(event->count, 8u);
  EXPECT_EQ(static_cast<VQDemodSample*>(event->value)[68].x, 4.5);
  EXPECT_EQ(event->chunkHeader.name[0], '\0');

  // A larger one moves to a new block; the old one is gone.
  session.getModuleChunk(handle, 2, event);
  EXPECT_NE(event, first);
  EXPECT_EQ(event->allocatedSize, 16384u);
  EXPECT_EQ(std::string(event->chunkHeader.name), std::string(30, 'a')) << "a character is never cut in half";
  expectCodeAndText([&] { session.deallocateModuleEvent(handle, first); }, 0x8000,
                    "Attempt to free untracked memory.");

  // An index at or past the chunk count is refused and the event stays valid.
  EXPECT_THROW(
      {
        try {
          session.getModuleChunk(handle, 3, event);
        } catch (const VQException& e) {
          EXPECT_EQ(e.code(), 0x801F);
          throw;
        }
      },
      VQException);
  EXPECT_EQ(event->count, 200u);

  session.deallocateModuleEvent(handle, event);
  expectCodeAndText([&] { session.deallocateModuleEvent(handle, event); }, 0x8000,
                    "Attempt to free untracked memory.");
}

TEST_F(ApiSessionModules, EachKindWritesItsRecordLayout) {
  test::TestModule* module = nullptr;
  const std::uint64_t handle = addTestModule(&module);
  auto doubles = nodeWithChunks<CoreDouble>(false, {2});
  doubles->chunks().front()->data[1].value = 0.25;
  auto stampedInts = nodeWithChunks<CoreInteger>(true, {1});
  stampedInts->chunks().front()->data[0] = CoreInteger(77, -5);
  auto changes = nodeWithChunks<CoreTreeChange>(true, {1});
  changes->chunks().front()->data[0] = CoreTreeChange(9, 2, std::string(40, 'n'));
  auto text = nodeWithChunks<std::string>(false, {1});
  text->chunks().front()->data[0] = std::string("ab\0cd", 5);
  auto vectors = nodeWithChunks<CoreVectorData>(false, {1});
  auto empty = nodeWithChunks<CoreDouble>(false, {});
  const std::string longPath = "/" + std::string(299, 'p');
  module->results["/a/doubles"] = doubles;
  module->results["/b/ints"] = stampedInts;
  module->results["/c/changes"] = changes;
  module->results["/d/text"] = text;
  module->results["/e/vectors"] = vectors;
  module->results["/f/empty"] = empty;
  module->results[longPath] = doubles;
  VQModuleEvent* event = nullptr;
  auto chunkOf = [&](const std::string& path) {
    selectNode(handle, path);
    session.getModuleChunk(handle, 0, event);
  };

  chunkOf(longPath);
  EXPECT_EQ(std::strlen(event->path), 255u);  // cut, and still terminated

  chunkOf("/a/doubles");
  EXPECT_EQ(event->valueType, 1u);
  EXPECT_EQ(static_cast<double*>(event->value)[1], 0.25);

  chunkOf("/b/ints");
  EXPECT_EQ(event->valueType, 33u);
  const auto* ints = static_cast<std::int64_t*>(event->value);
  EXPECT_EQ(ints[0], 77);
  EXPECT_EQ(ints[1], -5);

  chunkOf("/c/changes");
  EXPECT_EQ(event->valueType, 48u);
  const auto* change = static_cast<std::uint8_t*>(event->value);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(change + 12)), std::string(31, 'n'));

  chunkOf("/d/text");
  EXPECT_EQ(event->valueType, 7u);
  EXPECT_EQ(event->count, 1u);
  const auto* bytes = static_cast<std::uint8_t*>(event->value);
  std::uint32_t length = 0;
  std::memcpy(&length, bytes, 4);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 4), 5), std::string("ab\0\0\0", 5));

  // Vectors leave the event as it is.
  selectNode(handle, "/e/vectors");
  VQModuleEvent* none = nullptr;
  session.getModuleChunk(handle, 0, none);
  EXPECT_EQ(none, nullptr);

  selectNode(handle, "/f/empty");
  try {
    session.getModuleChunk(handle, 0, event);
    FAIL();
  } catch (const VQException& e) {
    EXPECT_EQ(e.code(), 0x800E);
  }
  session.deallocateModuleEvent(handle, event);
}

TEST_F(ApiSessionModules, ChunksAreFoundInAnyOrderOfReads) {
  test::TestModule* module = nullptr;
  const std::uint64_t handle = addTestModule(&module);
  auto node = std::make_shared<vqData<CoreDouble>>(false);
  for (std::size_t i = 0; i < 10; ++i) {
    auto chunk = vqData<CoreDouble>::makeChunk();
    chunk->data.resize(i + 1);  // the chunk's index shows in its count
    node->chunks().push_back(chunk);
  }
  module->results["/x"] = node;
  selectNode(handle, "/x");
  VQModuleEvent* event = nullptr;
  for (std::uint64_t index : {0, 1, 2, 9, 8, 3, 3, 7, 0, 5, 6, 4}) {
    session.getModuleChunk(handle, index, event);
    EXPECT_EQ(event->count, index + 1) << index;
  }
  // Another operation in between, and a node that changed meanwhile.
  node->chunks().pop_front();
  session.getModuleProgress(handle);
  session.getModuleChunk(handle, 4, event);
  EXPECT_EQ(event->count, 6u);
  session.deallocateModuleEvent(handle, event);
}

TEST_F(ApiSessionModules, APwaRecordIsSizedFromItsBins) {
  test::TestModule* module = nullptr;
  const std::uint64_t handle = addTestModule(&module);
  auto node = nodeWithChunks<CorePwaWave>(false, {1});
  CorePwaWave& wave = node->chunks().front()->data[0];
  wave.samplecount = 1;  // far fewer than the bins written
  wave.harmonic = 3;
  wave.bins.resize(40);
  wave.bins[39].countbin = 9;
  module->results["/pwa"] = node;
  selectNode(handle, "/pwa");
  VQModuleEvent* event = nullptr;
  session.getModuleChunk(handle, 0, event);
  EXPECT_EQ(event->valueType, 8u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(event->allocatedSize, 2048u);  // 48 + 40 x 32 bytes of records
  const auto* record = static_cast<std::uint8_t*>(event->value);
  std::uint32_t harmonic = 0;
  std::uint32_t bins = 0;
  std::uint32_t lastCount = 0;
  std::memcpy(&harmonic, record + 24, 4);
  std::memcpy(&bins, record + 28, 4);
  std::memcpy(&lastCount, record + 48 + 39 * 32 + 24, 4);
  EXPECT_EQ(harmonic, 3u);
  EXPECT_EQ(bins, 40u);
  EXPECT_EQ(lastCount, 9u);
  session.deallocateModuleEvent(handle, event);
}

TEST_F(ApiSessionModules, AnAdvisorRecordHoldsItsPointsAndRefusesShortSignals) {
  test::TestModule* module = nullptr;
  const std::uint64_t handle = addTestModule(&module);
  auto good = nodeWithChunks<CoreAdvisorWave>(false, {1});
  good->chunks().front()->data[0] = CoreAdvisorWave(4, 1, {1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0});
  good->chunks().front()->data[0].headerValue = 0x1122334455667788;
  auto shortY = nodeWithChunks<CoreAdvisorWave>(false, {1});
  shortY->chunks().front()->data[0] = CoreAdvisorWave(4, 1, {1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0});
  shortY->chunks().front()->data[0].signals["y"].resize(1);
  module->results["/good"] = good;
  module->results["/short"] = shortY;

  selectNode(handle, "/good");
  VQModuleEvent* event = nullptr;
  session.getModuleChunk(handle, 0, event);
  EXPECT_EQ(event->valueType, 66u);
  EXPECT_EQ(event->count, 1u);
  const auto* record = static_cast<std::uint8_t*>(event->value);
  std::uint64_t count = 0;
  std::uint64_t headerValue = 0;
  double lastY = 0;
  std::memcpy(&count, record + 8, 8);
  std::memcpy(&headerValue, record + 24, 8);
  std::memcpy(&lastY, record + 32 + 24 + 16, 8);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(record[16], 1);  // option
  EXPECT_EQ(record[17], 4);  // type
  EXPECT_EQ(headerValue, 0x1122334455667788u);
  EXPECT_EQ(lastY, 6.0);

  selectNode(handle, "/short");
  try {
    session.getModuleChunk(handle, 0, event);
    FAIL();
  } catch (const VQException& e) {
    EXPECT_EQ(e.code(), 0x800E);
  }
  session.deallocateModuleEvent(handle, event);
}

TEST_F(ApiSessionModules, AnEventOfAnotherModuleIsRefused) {
  test::TestModule* one = nullptr;
  test::TestModule* two = nullptr;
  const std::uint64_t first = addTestModule(&one);
  const std::uint64_t second = addTestModule(&two);
  one->results["/x"] = nodeWithChunks<CoreDouble>(false, {1});
  two->results["/x"] = nodeWithChunks<CoreDouble>(false, {1});
  selectNode(first, "/x");
  selectNode(second, "/x");
  VQModuleEvent* event = nullptr;
  session.getModuleChunk(first, 0, event);
  VQModuleEvent* const kept = event;
  EXPECT_THROW(session.getModuleChunk(second, 0, event), std::bad_alloc);
  EXPECT_EQ(event, kept);
  expectCodeAndText([&] { session.deallocateModuleEvent(second, event); }, 0x8000,
                    "Attempt to free untracked memory.");
  session.deallocateModuleEvent(first, event);
}

// A module that goes with events still handed out frees them after one info record that counts
// them; a module whose events all came back says nothing.
TEST_F(ApiSessionModules, AClearedModuleCountsTheEventsNotGivenBack) {
  const std::string leak =
      "Memory leak detected: 2 pointers are still in repository on lifecycle end. They will be forcibly freed.";
  for (const bool givenBack : {false, true}) {
    SCOPED_TRACE(givenBack);
    test::TestModule* module = nullptr;
    const std::uint64_t handle = addTestModule(&module);
    module->results["/x"] = nodeWithChunks<CoreDouble>(false, {1, 1});
    selectNode(handle, "/x");
    VQModuleEvent* events[] = {nullptr, nullptr};
    session.getModuleChunk(handle, 0, events[0]);
    session.getModuleChunk(handle, 1, events[1]);
    if (givenBack) {
      for (VQModuleEvent* event : events) session.deallocateModuleEvent(handle, event);
    }
    testing::LogCapture log;
    session.clearModule(handle);
    EXPECT_EQ(log.count(logging::info, "Memory leak detected: "), givenBack ? 0u : 1u);
    EXPECT_EQ(log.count(logging::info, leak), givenBack ? 0u : 1u);
  }
}

// ---- Through the exports ----

// A test module adopted into the registry of the connected `handle`, started once `prepare` has
// given it what it holds; its module handle.
std::uint64_t adoptTestModule(VQConnectionProxy* handle, const std::function<void(test::TestModule&)>& prepare = {}) {
  ModuleRegistry& registry = handle->session->modules();
  auto moduleSession = registry.makeModuleSession();
  auto carrier = std::make_unique<threading::ExceptionCarrier>(16);
  auto module = std::make_shared<test::TestModule>(*carrier, *moduleSession,
                                                   std::filesystem::temp_directory_path().string());
  if (prepare) prepare(*module);
  module->start();
  return registry.adoptModule(std::move(module), std::move(moduleSession), std::move(carrier));
}

TEST(ModuleExports, NextNodeCutsThePathAndRefusesAnEmptyBuffer) {
  test::SimServerProcess server(kScenario);
  VQConnectionProxy* handle = nullptr;
  ASSERT_EQ(vqAPIInit(&handle), ::VQ_SUCCESS);
  ASSERT_EQ(vqAPIConnect(handle, "127.0.0.1", server.port()), ::VQ_SUCCESS);
  const std::uint64_t m = adoptTestModule(handle, [](test::TestModule& module) {
    module.results["/dev8001/demods/0/sample"] = nodeWithChunks<CoreDemodSample>(false, {1, 2});
    module.results["/z"] = nodeWithChunks<CoreDouble>(false, {1});
    // Paths of 7 and 8 bytes: the 8-byte buffer holds the first with its terminator, not the
    // second.
    module.results["/seven7"] = nodeWithChunks<CoreDouble>(false, {1, 1, 1});
    module.results["/eight88"] = nodeWithChunks<CoreDouble>(false, {1, 1, 1, 1});
  });

  installModuleParamVocabulary();
  ASSERT_EQ(vqAPIModRead(handle, m, ""), ::VQ_SUCCESS);
  char path[8] = "unset";
  ::VQValueType_enum type = ::VQ_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  EXPECT_EQ(vqAPIModNextNode(handle, m, path, 0, &type, &chunks), ::VQ_ERROR_LENGTH);
  EXPECT_STREQ(path, "unset");
  EXPECT_EQ(chunks, 0u);

  // Changed parameters come with the results; every node is visited once, the long paths cut.
  bool sawDemods = false;
  bool sawZ = false;
  bool sawSeven = false;
  bool sawEight = false;
  for (int step = 0; step < 100; ++step) {
    const ::VQResult_enum code = vqAPIModNextNode(handle, m, path, sizeof path, &type, &chunks);
    if (code == ::VQ_WARNING_NOT_FOUND) break;
    EXPECT_LT(std::strlen(path), sizeof path);
    if (type == ::VQ_VALUE_TYPE_DEMOD_SAMPLE) {
      sawDemods = true;
      EXPECT_EQ(code, ::VQ_ERROR_LENGTH);
      EXPECT_STREQ(path, "/dev800");
      EXPECT_EQ(chunks, 2u);
    }
    if (std::strcmp(path, "/z") == 0) {
      sawZ = true;
      EXPECT_EQ(code, ::VQ_SUCCESS);
    }
    if (chunks == 3) {
      sawSeven = true;
      EXPECT_EQ(code, ::VQ_SUCCESS);
      EXPECT_STREQ(path, "/seven7");
    }
    if (chunks == 4) {
      sawEight = true;
      EXPECT_EQ(code, ::VQ_ERROR_LENGTH) << "a buffer of the path's length has no room for its terminator";
      EXPECT_STREQ(path, "/eight8");
    }
  }
  EXPECT_TRUE(sawDemods);
  EXPECT_TRUE(sawZ);
  EXPECT_TRUE(sawSeven);
  EXPECT_TRUE(sawEight);
  EXPECT_EQ(vqAPIModNextNode(handle, m, path, sizeof path, &type, &chunks), ::VQ_WARNING_NOT_FOUND);

  int64_t finished = 7;
  EXPECT_EQ(vqAPIModFinished(handle, m, &finished), ::VQ_SUCCESS);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(vqAPIModClear(handle, m), ::VQ_SUCCESS);
  EXPECT_EQ(vqAPIDestroy(handle), ::VQ_SUCCESS);
}

// A connected handle with a test module adopted into its registry, driven through the exports.
class ModuleExportsOnATestModule : public ::testing::Test {
 protected:
  ModuleExportsOnATestModule() {
    installModuleParamVocabulary();
    EXPECT_EQ(vqAPIInit(&handle), ::VQ_SUCCESS);
    EXPECT_EQ(vqAPIConnect(handle, "127.0.0.1", server.port()), ::VQ_SUCCESS);
    module = adoptTestModule(handle);
  }
  ~ModuleExportsOnATestModule() override {
    EXPECT_EQ(vqAPIModClear(handle, module), ::VQ_SUCCESS);
    EXPECT_EQ(vqAPIDestroy(handle), ::VQ_SUCCESS);
  }

  test::SimServerProcess server{kScenario};
  VQConnectionProxy* handle = nullptr;
  std::uint64_t module = 0;
};

// Numbers only 64-bit types carry go in and come out whole: doubles no float holds (0.1, 1/3,
// past a float's range, the smallest subnormal), integers past 32 bits. Each case sets what the
// one before did not, so a set that never arrived shows too.
TEST_F(ModuleExportsOnATestModule, NumbersKeepEveryBit) {
  for (const double value : {0.1, -1e300, 1.0 / 3, 5e-324, -0.1}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(vqAPIModSetDoubleData(handle, module, "offset", value), ::VQ_SUCCESS);
    double read = 0;
    EXPECT_EQ(vqAPIModGetDouble(handle, module, "offset", &read), ::VQ_SUCCESS);
    EXPECT_EQ(read, value);
  }
  for (const std::int64_t value : {std::int64_t{0x123456789}, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max(), -std::int64_t{0x123456789}}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(vqAPIModSetIntegerData(handle, module, "count", value), ::VQ_SUCCESS);
    int64_t read = 0;
    EXPECT_EQ(vqAPIModGetInteger(handle, module, "count", &read), ::VQ_SUCCESS);
    EXPECT_EQ(read, value);
  }
}

// Texts beyond ASCII and the BMP, set in UTF-16 and read in both forms; bytes with zeros among
// them, set as a byte array and read whole.
TEST_F(ModuleExportsOnATestModule, TextsAndBytesKeepEveryUnit) {
  const std::u16string texts[] = {u"\U0001F600 first", u"Gr\u00fc\u00dfe \u65e5\u672c", u"x", u""};
  for (const std::u16string& text : texts) {
    const std::string utf8 = capi::utf16ToUtf8(text);
    SCOPED_TRACE(utf8);
    ASSERT_EQ(vqAPIModSetStringUnicode(handle, module, "label", text.c_str()), ::VQ_SUCCESS);
    char16_t wide[64];
    uint32_t length = 0;
    ASSERT_EQ(vqAPIModGetStringUnicode(handle, module, "label", wide, &length, 64), ::VQ_SUCCESS);
    EXPECT_EQ(length, text.size() + 1);
    EXPECT_EQ(std::u16string(wide, length - 1), text);
    EXPECT_EQ(wide[length - 1], u'\0');
    char narrow[64];
    ASSERT_EQ(vqAPIModGetString(handle, module, "label", narrow, &length, sizeof narrow), ::VQ_SUCCESS);
    EXPECT_EQ(length, utf8.size() + 1);
    EXPECT_EQ(std::string(narrow), utf8);
  }

  const std::uint8_t bytes[] = {'a', 0, 'b', 0, 0xC3, 0xA9};
  ASSERT_EQ(vqAPIModSetByteArray(handle, module, "label", bytes, sizeof bytes), ::VQ_SUCCESS);
  char read[16];
  uint32_t length = 0;
  ASSERT_EQ(vqAPIModGetString(handle, module, "label", read, &length, sizeof read), ::VQ_SUCCESS);
  EXPECT_EQ(length, sizeof bytes + 1);
  EXPECT_EQ(std::memcmp(read, bytes, sizeof bytes), 0);
  EXPECT_EQ(read[sizeof bytes], '\0');
}

// Every output of text a buffer one short of the text and its terminator: the code, the size
// needed where the export reports it, and neither the buffer nor the guard after it touched.
TEST_F(ModuleExportsOnATestModule, ShortBuffersAreLeftAsTheyWere) {
  const std::u16string text = u"\U0001F600 \u00e9";
  ASSERT_EQ(vqAPIModSetStringUnicode(handle, module, "label", text.c_str()), ::VQ_SUCCESS);
  {
    // UTF-16: the text's units fill the buffer, the terminator would go on the guard.
    std::u16string buffer(text.size() + 1, u'\u2603');
    uint32_t length = 0;
    EXPECT_EQ(vqAPIModGetStringUnicode(handle, module, "label", buffer.data(), &length,
                                       static_cast<uint32_t>(text.size())),
              ::VQ_ERROR_LENGTH);
    EXPECT_EQ(length, text.size() + 1);
    EXPECT_EQ(buffer, std::u16string(text.size() + 1, u'\u2603'));
  }
  {
    const std::string utf8 = capi::utf16ToUtf8(text);
    std::string buffer(utf8.size() + 1, '#');
    uint32_t length = 0;
    EXPECT_EQ(vqAPIModGetString(handle, module, "label", buffer.data(), &length, static_cast<uint32_t>(utf8.size())),
              ::VQ_ERROR_LENGTH);
    EXPECT_EQ(length, utf8.size() + 1);
    EXPECT_EQ(buffer, std::string(utf8.size() + 1, '#'));
  }

  // The listings: a buffer of exactly the text's length has no room for its terminator.
  using List = ::VQResult_enum (*)(VQConnectionProxy*, uint64_t, const char*, char*, uint32_t, uint32_t);
  for (const List list : {&vqAPIModListNodes, &vqAPIModListNodesJSON}) {
    std::string whole(65536, '\0');
    ASSERT_EQ(list(handle, module, "*", whole.data(), static_cast<uint32_t>(whole.size()), 0), ::VQ_SUCCESS);
    whole.resize(std::strlen(whole.c_str()));
    ASSERT_FALSE(whole.empty());
    std::string buffer(whole.size() + 1, '#');
    EXPECT_EQ(list(handle, module, "*", buffer.data(), static_cast<uint32_t>(whole.size()), 0), ::VQ_ERROR_LENGTH);
    EXPECT_EQ(buffer, std::string(whole.size() + 1, '#'));
    EXPECT_EQ(list(handle, module, "*", buffer.data(), static_cast<uint32_t>(buffer.size()), 0), ::VQ_SUCCESS);
    EXPECT_EQ(buffer, whole + '\0');
  }
}

// A listing follows its flags: a recursive one (bit 1) reaches below a named branch and below a
// wildcard's level, any other only the level named; a named parameter lists itself, as named.
TEST_F(ModuleExportsOnATestModule, ListingsFollowTheirFlags) {
  struct Case {
    const char* expression;
    std::uint32_t flags;
    const char* expected;
  };
  const char* const firstLevel =
      "/coefficients\n/count\n/enable\n/gain\n/label\n/level\n/narrow\n/offset\n/old\n/order\n/samples\n"
      "/status\n/total\n/wave";
  const char* const everyLevel =
      "/coefficients\n/count\n/enable\n/gain\n/label\n/level\n/narrow\n/offset\n/old\n/order\n/samples\n"
      "/save/filename\n/status\n/total\n/wave";
  const Case cases[] = {
      {"save", 0, ""},
      {"save", 1, "/save/filename"},
      {"save", 7, "/save/filename"},
      {"testModule/save", 0, ""},
      {"testModule/save", 1, "testModule/save/filename"},
      {"*", 0, firstLevel},
      {"*", 6, firstLevel},
      {"*", 1, everyLevel},
      {"save/filename", 0, "save/filename"},
      {"save/filename", 1, "save/filename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " with flags " + std::to_string(c.flags));
    std::string listed(4096, '#');
    ASSERT_EQ(vqAPIModListNodes(handle, module, c.expression, listed.data(), static_cast<uint32_t>(listed.size()),
                                c.flags),
              ::VQ_SUCCESS);
    EXPECT_EQ(std::string(listed.c_str()), c.expected);
  }
}

// A vector of complex elements has no real values for a vector parameter: the set is queued and
// returns 0 as every module set does, and the module's next call that waits for its queued sets
// (a get, a read) reports the refusal. The parameter keeps its value, and the call after that
// succeeds again.
TEST_F(ModuleExportsOnATestModule, ComplexVectorsAreRefusedByTheNextCall) {
  const double pairs[] = {1.0, 2.0, 3.0, 4.0};
  const float floatPairs[] = {1.0f, 2.0f};
  double read[4] = {-1, -1, -1, -1};
  uint32_t size = sizeof read;
  VQVectorElementType_enum readType = ::VQ_VECTOR_ELEMENT_TYPE_UINT8;
  uint32_t count = 0;
  const auto getVector = [&] {
    size = sizeof read;
    return vqAPIModGetVector(handle, module, "coefficients", read, &size, &readType, &count);
  };
  struct Case {
    VQVectorElementType_enum type;
    const void* data;
    const char* nextCall;
    std::function<::VQResult_enum()> call;
  };
  const Case cases[] = {
      {::VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, pairs, "a get", getVector},
      {::VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT, floatPairs, "a get", getVector},
      {::VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, pairs, "a get of another parameter",
       [&] {
         double offset = 0;
         return vqAPIModGetDouble(handle, module, "offset", &offset);
       }},
      {::VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, pairs, "a read", [&] { return vqAPIModRead(handle, module, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nextCall) + " after complex elements of type " + std::to_string(c.type));
    ASSERT_EQ(vqAPIModSetVector(handle, module, "coefficients", c.data, c.type, 1), ::VQ_SUCCESS);
    EXPECT_EQ(c.call(), ::VQ_ERROR_GENERAL);
    char message[256];
    ASSERT_EQ(vqAPIGetLastError(handle, message, sizeof message), ::VQ_SUCCESS);
    EXPECT_STREQ(message, "Cannot set a Vector to a VQVectorData module parameter for the node /coefficients.");
    ASSERT_EQ(getVector(), ::VQ_SUCCESS);
    EXPECT_EQ(std::vector<double>(read, read + count), (std::vector<double>{1.0, 2.0}));
  }
}

template <class T>
std::vector<std::uint8_t> elementBytes(std::initializer_list<T> elements) {
  std::vector<std::uint8_t> bytes(elements.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(elements), bytes.size());
  return bytes;
}

// A vector parameter of doubles takes a vector of every real element type, each element read
// at its own width: the largest of each unsigned width, floats, doubles no float holds, text
// bytes beyond ASCII.
TEST_F(ModuleExportsOnATestModule, VectorsOfEveryElementTypeAreReadAtTheirWidth) {
  struct Case {
    VQVectorElementType_enum type;
    std::vector<std::uint8_t> bytes;
    std::uint32_t count;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {::VQ_VECTOR_ELEMENT_TYPE_UINT8, elementBytes<std::uint8_t>({255, 0, 7}), 3, {255, 0, 7}},
      {::VQ_VECTOR_ELEMENT_TYPE_UINT16, elementBytes<std::uint16_t>({0xFFFF, 0x1234, 0x8001}), 3, {0xFFFF, 0x1234, 0x8001}},
      {::VQ_VECTOR_ELEMENT_TYPE_UINT32, elementBytes<std::uint32_t>({0xFFFFFFFF, 0x12345678, 0x80000001}), 3,
       {0xFFFFFFFF, 0x12345678, 0x80000001}},
      {::VQ_VECTOR_ELEMENT_TYPE_UINT64, elementBytes<std::uint64_t>({0xFFFFFFFFFFFFF800, 0x123456789, 0x100000000}), 3,
       {0xFFFFFFFFFFFFF800, 0x123456789, 0x100000000}},
      {::VQ_VECTOR_ELEMENT_TYPE_FLOAT, elementBytes<float>({0.1f, -1e30f, 2.5f}), 3, {0.1f, -1e30f, 2.5}},
      {::VQ_VECTOR_ELEMENT_TYPE_DOUBLE, elementBytes<double>({0.1, -1e300, 1.0 / 3}), 3, {0.1, -1e300, 1.0 / 3}},
      {::VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, elementBytes<std::uint8_t>({'a', 0xC3, 0xA9}), 3, {'a', 0xC3, 0xA9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(vqAPIModSetVector(handle, module, "coefficients", c.bytes.data(), c.type, c.count), ::VQ_SUCCESS);
    std::vector<double> read(8, -1.0);
    uint32_t size = static_cast<uint32_t>(read.size() * sizeof(double));
    VQVectorElementType_enum type = ::VQ_VECTOR_ELEMENT_TYPE_UINT8;
    uint32_t count = 0;
    ASSERT_EQ(vqAPIModGetVector(handle, module, "coefficients", read.data(), &size, &type, &count), ::VQ_SUCCESS);
    EXPECT_EQ(type, ::VQ_VECTOR_ELEMENT_TYPE_DOUBLE);
    ASSERT_EQ(count, c.expected.size());
    EXPECT_EQ(std::vector<double>(read.begin(), read.begin() + count), c.expected);
  }
}

}  // namespace
}  // namespace orvane
