// Scenario files, the JSON a user hands the simulated data server (and a device declaration
// set through "/sim/devices/add"): any text must become a scenario or be refused with
// ScenarioError, and a scenario that was taken must run: the server built from it advances its
// generators and lists its nodes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "simserver/scenario.hpp"
#include "simserver/simulation.hpp"

#include "../fresh_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::fuzz::forgetEarlierLogLines();
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    orvane::sim::parseDevice(text, "fuzz");
  } catch (const orvane::sim::ScenarioError&) {
  }
  orvane::sim::Scenario scenario;
  try {
    scenario = orvane::sim::parseScenario(text, "fuzz");
  } catch (const orvane::sim::ScenarioError&) {
    return 0;
  }
  orvane::sim::Simulation simulation(scenario);
  orvane::sim::SimClient client(1);
  simulation.attach(client);
  simulation.advance(orvane::sim::SimTime{} + std::chrono::milliseconds(3));
  simulation.advance(orvane::sim::SimTime{} + std::chrono::milliseconds(250));
  (void)simulation.listingJson("*", 0);
  simulation.detach(client);
  return 0;
}
