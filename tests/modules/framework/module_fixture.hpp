#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/testing/temp_directory.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "session_fixture.hpp"
#include "test_module.hpp"

using orvane::testing::ScopedEnvironment;
using orvane::testing::TempDirectory;

namespace orvane::test {

// A connected session over the fake connection and test modules made on it, stopped (and
// their threads joined) before the session goes.
class ModuleTest : public SessionTest {
 protected:
  ModuleTest() {
    connect();
    fake->listings["/dev8001/demods/0/sample"] = {"/dev8001/demods/0/sample"};
    fake->listings["/dev8001/demods/*/sample"] = {"/dev8001/demods/0/sample", "/dev8001/demods/1/sample"};
  }
  ~ModuleTest() override {
    for (const auto& module : modules_) module->stop();
  }

  // A started module with its files below the temporary directory.
  std::shared_ptr<TestModule> startModule() {
    auto module = std::make_shared<TestModule>(carrier, *session, directory.path().string());
    module->start();
    modules_.push_back(module);
    return module;
  }

  TempDirectory directory;
  threading::ExceptionCarrier carrier{8};

 private:
  std::vector<std::shared_ptr<TestModule>> modules_;
};

}  // namespace orvane::test
