// The callbacks that connect a running compilation or upload to the AWG module, and the check
// of the file names a client gives.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "foundation/exceptions.hpp"
#include "modules/awg/awg_module_support.hpp"
#include "modules/framework/module_param.hpp"
#include "modules/framework/module_value_ref.hpp"

namespace orvane {
namespace {

std::shared_ptr<ModuleParamDouble> progressParam(std::mutex& lock) {
  return std::make_shared<ModuleParamDouble>(lock, "progress", 0.0, std::make_unique<ModuleValueRefVoid<double>>(),
                                             nullptr, ModuleParamRange<double>(), ModuleParam::kReadOnly);
}

TEST(ElfUploadProgressCallback, TheTransferMovesThroughTheFirstFifthOfTheCoresShare) {
  struct Case {
    std::uint64_t cores;
    std::uint64_t core;
    double value;
    double progress;
  };
  for (const Case& c : {Case{2, 0, 1.0, 0.1}, Case{2, 1, 0.5, 0.55}, Case{1, 0, 0.25, 0.05}, Case{0, 0, 1.0, 0.2},
                        Case{2, 1, 10.0, 0.98}}) {
    SCOPED_TRACE(c.value);
    std::mutex lock;
    const auto progress = progressParam(lock);
    const auto made = std::chrono::steady_clock::now();
    ElfUploadProgressCallback callback(progress, c.cores, c.core);
    // Calls within 100 ms of the last accepted one (or of the start) are dropped; a busy machine
    // may not make the call that soon, and then it need not be.
    callback.progress(c.value);
    if (std::chrono::steady_clock::now() - made < std::chrono::milliseconds(100)) {
      EXPECT_EQ(progress->get(), 0.0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    callback.progress(c.value);
    EXPECT_DOUBLE_EQ(progress->get(), c.progress);
  }
}

TEST(CancelCallbacks, ASetPendingStopsCompilationsAndTransfers) {
  std::atomic<bool> pending{false};
  CompilerCancelCallback compiler(pending);
  ElfUploadCancelCallback upload(pending);
  EXPECT_FALSE(compiler.cancelled());
  EXPECT_FALSE(upload.cancelled());
  pending = true;
  try {
    compiler.cancelled();
    ADD_FAILURE() << "no interruption";
  } catch (const VQInterruptException& e) {
    EXPECT_STREQ(e.what(), "Compiler interrupted.");
  }
  EXPECT_TRUE(upload.cancelled());
}

TEST(CheckRelativeName, NamesStayInsideTheirFolder) {
  struct Case {
    const char* name;
    bool accepted;
  };
  for (const Case& c : {Case{"prog.wavik", true}, Case{"sub/wave.csv", true}, Case{"a..b.csv", true},
                        Case{"/etc/hostname", false}, Case{"../x.elf", false}, Case{"sub/../../x", false},
                        Case{"sub/..", false}}) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      EXPECT_NO_THROW(checkRelativeName(c.name, "ELF file"));
    } else {
      try {
        checkRelativeName(c.name, "ELF file");
        ADD_FAILURE() << "accepted";
      } catch (const VQAPIException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ELF file name '" + std::string(c.name) + "' must be relative to its folder and must not contain '..'.");
      }
    }
  }
}

}  // namespace
}  // namespace orvane
