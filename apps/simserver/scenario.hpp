#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/revision.hpp"
#include "simserver/generators.hpp"
#include "simserver/pid_loop.hpp"
#include "simserver/scope_shots.hpp"
#include "simserver/sim_value.hpp"
#include "simserver/vector_stream.hpp"

namespace orvane::sim {

// A scenario file that cannot be used. The message names the file (or other origin) and
// the problem, e.g. "lab.json: devices[1].id: 'Dev8' is not 'dev' followed by digits".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a node's value changes over time.
struct GeneratorSpec {
  enum class Kind { toggling, sequence, randomWalk, demodStream, scopeStream, vectorStream, pidLoop };
  Kind kind = Kind::toggling;
  SimTime period{std::chrono::seconds(1)};  // toggling
  SimValue other = std::int64_t{1};         // toggling: the second value
  std::vector<SimValue> values;             // sequence: the values in turn
  RandomWalkGenerator::Settings walk;       // random walk
  DemodStream::Settings demod;              // demodulator stream
  ScopeSettings scope;                      // scope shots
  VectorStream::Settings vectors;           // complex result vectors
  PidLoopStream::Settings pidLoop;          // a PID's error stream
};

// One node of a device, its path relative to the device ("/demods/0/sample").
struct NodeSpec {
  std::string path;
  SimValue value;
  std::optional<GeneratorSpec> generator;
  // Whether the node is a setting (listed under the settings-only flag). Declared value
  // nodes are, unless the scenario says otherwise; streams never are.
  bool setting = true;
  // Every set of the node is refused with an error reply (a value the instrument rejects),
  // whose code is refuseCode: 0x8000, or the result code of the device status the scenario
  // gives (0x9000 to 0x9015, 0x9101, 0x9102).
  bool refuseSets = false;
  std::uint16_t refuseCode = 0x8000;
  // Numeric sets store the value held within [first, second], and confirm that value.
  std::optional<std::pair<double, double>> clamp = std::nullopt;
  // A sequencer's program-image node: it takes uint32 vectors up to 256 MiB and keeps only
  // their size (the upload record shows the size and checksum).
  bool programImage = false;
};

// What a device says about itself in discovery answers.
struct DiscoverySpec {
  // Interface names the device can be reached through.
  std::vector<std::string> interfaces{"1GbE"};
  // The interface the server is connected to it through; "none" for not connected.
  std::string connected = "1GbE";
  // Who uses the device; empty for nobody.
  std::string owner;
  std::string status = "free";
  // The options text; when absent, the device's options, one per line.
  std::optional<std::string> options;
};

// The synchronisation model of a device: how its multi-device synchronisation nodes answer.
// The family (from the device type) decides which nodes it has.
struct MdsSpec {
  // The device whose trigger input this device's trigger output is cabled to; empty for none.
  std::string next;
  // Reads of the ready word after a command before it shows the reached state (bit value 4).
  std::uint32_t readyDelay = 2;
  // The trigger-line delay the device measures ("raw/mds/measure").
  std::int64_t measure = 10;
  // The board revision text of PZ devices ("system/boardrevisions/0").
  std::string boardRevision = "1.4";
  // Seconds between two sync pulses of a PZ device that drives them.
  double pulsePeriod = 0.5;
};

// The AWG sequencer cores of a device: their program-image, progress and enable nodes, the
// revision the images are checked against, and the settings the compilation reads.
struct AwgSpec {
  // Sequencer cores; node indices 0 to cores - 1.
  std::uint32_t cores = 1;
  // The node branch of the cores: "awgs", "qachannels" or "sgchannels".
  std::string channels = "awgs";
  // The bitstream revision ("system/fpgarevision", or "system/slaverevision" of KORAX
  // devices); 0 for a device that does not report one.
  std::int64_t revision = 70000;
  // "system/awg/channelgrouping" of KORAX devices.
  std::int64_t grouping = 0;
  // "raw/system/awg/fifoplay", absent when not given.
  std::optional<bool> fifoPlay;
  // "system/clocks/sampleclock/freq" in Hz.
  double sampleClock = 2.4e9;
};

// One simulated instrument.
struct DeviceSpec {
  std::string id;    // "dev8001"
  std::string type;  // instrument type name as the device reports it
  std::vector<std::string> options;
  double clockbase = defaultClockbase;
  // Ticks added to every timestamp of the device, so that devices' clocks can start far apart.
  std::uint64_t clockOffset = 0;
  // The profile's nodes first (for a monitored type, unless the declaration turns it off),
  // then the declared ones, which replace profile nodes of the same path.
  std::vector<NodeSpec> nodes;
  DiscoverySpec discovery;
  // Leaf listings of the device in the order of its declaration, absolute paths upper-case, as
  // an instrument's own server lists them; otherwise sorted and lower-case.
  bool declaredListing = false;
  // Present when the device simulates the multi-device synchronisation of its family.
  std::optional<MdsSpec> mds;
  // Present when the device has AWG sequencer cores.
  std::optional<AwgSpec> awg;
};

// Everything the server simulates.
struct Scenario {
  // What the server reports in its hello.
  Revision revision;
  // What "/vq/about/revision" reports; the hello's revision when absent.
  std::optional<Revision> aboutRevision;
  std::vector<DeviceSpec> devices;
};

// Parses scenario JSON; `origin` names the text in error messages. Throws ScenarioError.
Scenario parseScenario(const std::string& text, const std::string& origin);

// Reads and parses a scenario file. Throws ScenarioError naming the file.
Scenario loadScenario(const std::string& fileName);

// Parses the JSON of one device declaration (the form of an entry of "devices").
// Throws ScenarioError.
DeviceSpec parseDevice(const std::string& text, const std::string& origin);

// The scenario the server runs when it is given no file.
Scenario defaultScenario();

}  // namespace orvane::sim
