#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "binmsg/session_raw_sequence.hpp"
#include "foundation/revision.hpp"
#include "simserver/awg_model.hpp"
#include "simserver/impedance_reference.hpp"
#include "simserver/mds_model.hpp"
#include "simserver/node_tree.hpp"
#include "simserver/scenario.hpp"

namespace orvane::sim {

// The protocol state of one connected client: its subscriptions, unfinished vector uploads
// and the bytes waiting to be sent to it.
//
// What a caller must know: the simulation only appends framed messages to `outbox`; the
// server sends and clears it.
class SimClient {
 public:
  explicit SimClient(std::uint64_t id) : id_(id) {}
  std::uint64_t id() const noexcept { return id_; }
  std::vector<std::uint8_t>& outbox() noexcept { return outbox_; }
  // The protocol line the client sent in its hello, without its line end.
  const std::string& hello() const noexcept { return hello_; }
  void setHello(std::string line) { hello_ = std::move(line); }
  // True once after the client sent a request whose replies are to be held back by the
  // simulation's reply delay.
  bool takeDelayed() noexcept { return std::exchange(delayed_, false); }
  // True once after the client sent the request that the simulation's hold caught: its reply
  // and every later request of the client wait until the hold is released.
  bool takeHeld() noexcept { return std::exchange(held_, false); }
  // Whether changes of `path` go to this client: the latest subscribe or unsubscribe whose
  // expression covers the path decides, so a wildcard covers nodes that appear later.
  bool subscribed(const std::string& path) const;

 private:
  friend class Simulation;
  struct Rule {
    std::string pattern;  // normalised expression
    bool on = true;
  };
  // Records a subscribe (on) or unsubscribe of a normalised expression. False when the
  // client already holds too many expressions.
  bool addRule(const std::string& pattern, bool on);
  struct Upload {
    std::uint64_t total = 0;
    std::uint8_t elementType = 0;
    std::vector<std::uint8_t> data;
  };
  std::uint64_t id_;
  std::string hello_;
  std::vector<std::uint8_t> outbox_;
  std::vector<Rule> rules_;
  // Answers of subscribed() since the rules last changed.
  mutable std::unordered_map<std::string, bool> covered_;
  std::map<std::pair<std::string, std::uint16_t>, Upload> uploads_;
  bool delayed_ = false;
  bool held_ = false;
};

// The simulated data server without its sockets: the node tree of the scenario, the value
// generators, the "/sim" control branch and the answer to every request a client sends.
//
// What a caller must know: everything runs on one thread. handle answers one received
// request into the client's outbox (and pushes value changes into the outboxes of every
// subscribed client); advance moves the generators to simulation time `now`.
class Simulation {
 public:
  // Control nodes a client sets to steer the simulation.
  static constexpr const char* addDevicePath = "/sim/devices/add";          // text: device JSON
  static constexpr const char* removeDevicePath = "/sim/devices/remove";    // text: device id
  static constexpr const char* dropConnectionsPath = "/sim/connections/drop";  // integer 1
  static constexpr const char* silentFaultPath = "/sim/fault/silent";       // integer 0 / 1
  static constexpr const char* errorFaultPath = "/sim/fault/errorcode";     // integer code
  // Read-only: the connections the server holds open, the hello included.
  static constexpr const char* connectionCountPath = "/sim/connections/count";
  // Read-only text: the protocol line of the asking connection's hello ("proto bin v4 r..."),
  // so a client can tell which protocol level its library asked for.
  static constexpr const char* connectionHelloPath = "/sim/connections/hello";
  // Read-only text: JSON of the requests per node path and kind since the last reset, e.g.
  // {"/dev8001/system/properties/timebase": {"get": 1}}; requests on "/sim" are not counted.
  static constexpr const char* requestCountsPath = "/sim/requests/counts";
  static constexpr const char* resetRequestCountsPath = "/sim/requests/reset";  // integer 1
  // Read-only text: JSON array of every set and sync outside "/sim" since the last reset, in
  // the order received: {"kind": "setDouble", "path": "/dev8001/x", "value": 1.5}, with
  // "refused": true on a set the node refused.
  static constexpr const char* setRecordPath = "/sim/requests/sets";
  // Read-only integer: requests outside "/sim" since the last reset whose reply a client
  // always waits for (all but plain sets and tagged requests).
  static constexpr const char* roundTripsPath = "/sim/requests/roundtrips";
  // Integer milliseconds (0 to 60000): replies to requests outside "/sim" are held this long.
  static constexpr const char* replyDelayPath = "/sim/fault/delay";
  // Text: a node path, or empty. The next request outside "/sim" on exactly that path (any
  // letter case, the leading slash optional) is answered, but its reply and every later request
  // of its client wait until the text is set again; one request is caught per setting.
  static constexpr const char* holdPath = "/sim/fault/hold";
  // Read-only integer: the clients the hold keeps waiting now.
  static constexpr const char* heldCountPath = "/sim/fault/held";
  // Text "<path> <count>": the demodulator stream at the path skips that many samples now, so
  // its clients see a gap in the timestamps.
  static constexpr const char* streamGapPath = "/sim/streams/gap";
  // Text "<path> <rate>": the sample stream at the path goes on at that rate now (its samples
  // spaced accordingly); its rate node is left as it is.
  static constexpr const char* streamRatePath = "/sim/streams/rate";
  // Text "<device> short", "<device> open", "<device> load R [C]" or "<device> none": the
  // reference connected to the device's impedance input, which its streams declared with a
  // "reference" role measure.
  static constexpr const char* impedanceReferencePath = "/sim/impedance/reference";
  // Text "<vector node path> 1" / "... 0": the node's value is sent without its last block.
  static constexpr const char* dropLastBlockPath = "/sim/fault/vector/droplast";
  // Text "<vector node path> 1" / "... 0": an upload to the node loses every connection when
  // its second block arrives, so a client sees its link go in the middle of the upload.
  static constexpr const char* dropMidUploadPath = "/sim/fault/vector/dropmidway";
  // Text "<node path> 1" / "... 0": the node refuses every set from now on, or takes them again.
  static constexpr const char* refuseSetsPath = "/sim/fault/refuse";
  // Read-only integer: the server's revision packed as major * 10^7 + minor * 10^5 + build.
  static constexpr const char* aboutRevisionPath = "/vq/about/revision";

  explicit Simulation(const Scenario& scenario);

  const Revision& revision() const noexcept { return revision_; }
  NodeTree& tree() noexcept { return tree_; }

  // Registers a client for value pushes; detach before destroying it.
  void attach(SimClient& client);
  void detach(SimClient& client);

  // Answers one received request of `client`.
  void handle(SimClient& client, const SessionRawSequence& request);

  // Moves generators and streams to `now` and pushes what changed to subscribers.
  void advance(SimTime now);

  // Stores the number of open connections in its read-only node (and pushes it).
  void setConnectionCount(std::int64_t count);
  // Stores the number of clients the hold keeps waiting in its read-only node.
  void setHeldCount(std::int64_t count);

  // The outcome of a set on a plain value: code 0 on success, else the error code and why.
  struct SetOutcome {
    std::uint16_t code = 0;
    std::string message;
  };
  // Sets node `path` to `value` with the effects of a binary-message set (conversion to the
  // node's kind, the control branch, pushes to subscribers) and tells the outcome instead of
  // replying to a client.
  SetOutcome setValue(const std::string& path, const SimValue& value);

  // Called on the simulation's thread after a node took a new value (streamed samples
  // excepted). An observer must not add or remove observers.
  using ChangeObserver = std::function<void(const std::string& path, const SimNode& node)>;
  // Called on the simulation's thread with the samples a demodulator stream node produced in
  // one advance, oldest first. The same rule holds as for a change observer.
  using SampleObserver =
      std::function<void(const std::string& path, const SimNode& node, const std::vector<DemodSample>& samples)>;
  // Adds an observer of changes and, when given, of streamed samples; the id removes both.
  std::uint64_t addObserver(ChangeObserver observer, SampleObserver samples = {});
  void removeObserver(std::uint64_t id);

  // The device a kernel serves (the first present one) and its clock now, in ticks; nothing
  // when no device is present.
  struct SyncStamp {
    std::string device;
    std::uint64_t timestamp = 0;
  };
  std::optional<SyncStamp> syncStamp() const;

  // Disconnects a present device (lower-case id): its nodes go until a client connects it
  // again. An absent device is left as it is.
  void disconnectDevice(const std::string& id);

  // The JSON listing of `expression` under `flags` (list_flags): entry to its description.
  std::string listingJson(const std::string& expression, std::uint32_t flags) const;

  // The error code for a path that names no node: device not found or node not found.
  std::uint16_t missingCode(const std::string& path) const;

  // How long replies to requests outside "/sim" are held back; 0 for no delay.
  std::chrono::milliseconds replyDelay() const noexcept { return replyDelay_; }

  // How long a synchronisation group stays locked without a keep-alive of its holder.
  void setGroupKeepAliveTimeout(std::chrono::milliseconds timeout) { mds_.setKeepAliveTimeout(timeout); }

  // True once after a client set the drop control: the server then closes every connection.
  bool takeDropRequest() noexcept { return std::exchange(dropRequested_, false); }

  // True once after a client set the hold control: the server then lets every held client go on.
  bool takeHoldRelease() noexcept { return std::exchange(holdRelease_, false); }

 private:
  void dispatch(SimClient& client, const SessionRawSequence& request);
  void get(SimClient& client, const SessionRawSequence& request, bool asPollData);
  void setNumeric(SimClient& client, const SessionRawSequence& request);
  void setBytes(SimClient& client, const SessionRawSequence& request);
  void subscribe(SimClient& client, const SessionRawSequence& request, bool on);
  void asyncSubscribe(SimClient& client, const SessionRawSequence& request, bool on);
  void asyncGet(SimClient& client, const SessionRawSequence& request);
  // Applies a subscribe or unsubscribe; the status code of the outcome (0 for success).
  std::uint16_t applySubscription(SimClient& client, const std::string& expression, bool on);
  // The value messages that carry a node's current value, as `client` reads it.
  void valuePayloads(const SimClient& client, const std::string& path, const SimNode& node,
                     std::vector<std::vector<std::uint8_t>>& out) const;
  // Appends the value message of one tagged reply to an asynchronous request.
  void appendAsyncReply(std::vector<std::uint8_t>& out, const std::string& path, std::uint16_t command,
                        std::uint16_t result, std::uint32_t tag) const;
  void countRequest(const SessionRawSequence& request);
  std::string requestCountsJson() const;
  // Records a set (or sync, without path and value) of a request outside "/sim".
  void recordSet(std::uint16_t type, const std::string& path, const SimValue& value, bool refused);
  // Records a program image a node took: its size and checksum instead of its words.
  void recordImage(std::uint16_t type, const std::string& path, const VectorValue& image);
  std::string setRecordJson() const;
  // Counts the request as a round trip when a client always waits for its reply.
  void countRoundTrip(const SessionRawSequence& request);
  // Replies to a set of a node that refuses sets; records the attempt.
  void refuseSet(std::vector<std::uint8_t>& out, const SessionRawSequence& request, const SimValue& value);
  void list(SimClient& client, const SessionRawSequence& request, bool json);
  void getNodes(SimClient& client, const SessionRawSequence& request);
  void vectorBlock(SimClient& client, const SessionRawSequence& request);
  void connectDevice(SimClient& client, const SessionRawSequence& request, bool connect);
  // Stores a new value, runs the control branch's effect and pushes it to subscribers.
  void change(const std::string& path, SimNode& node, SimValue value);
  // After a change of a "rate", "timeconstant" or "order" node: the sample stream beside it
  // ("sample" in the same branch) takes that rate and the low-pass filter of that time
  // constant and order.
  void governStream(const std::string& path);
  // Pushes the node's value to its subscribers and tells the change observers.
  void publish(const std::string& path, const SimNode& node);
  // Takes the frequency of the oscillator node a stream follows, when it names one.
  void followOscillator(DemodStream& stream);
  // Gives a stream with a reference role what it measures of its device's connected reference.
  void followReference(const std::string& path, DemodStream& stream);
  // A number node of the tree, or `fallback` when it is missing or not a number.
  double numberAt(const std::string& path, double fallback);
  // Hands out the vectors of a vector stream node that fell due, each stamped with its due time.
  void advanceVectors(const std::string& path, SimNode& node);
  // Runs a PID's simulated loop up to now and pushes its error samples to subscribers.
  void advancePidLoop(const std::string& path, SimNode& node);
  void applyControl(const std::string& path, const SimValue& value);
  // The control sets whose value is a line of words (see their paths above), each parsed and
  // applied; a line that does not fit throws ScenarioError.
  void gapStream(const std::string& line);
  void setStreamRate(const std::string& line);
  void setImpedanceReference(const std::string& line);
  void setDropLastBlock(const std::string& line);
  void setDropMidUpload(const std::string& line);
  void setRefuseSets(const std::string& line);
  // Runs applyControl for a set on a control path; false after replying with the error when
  // the scenario refuses the value. Other paths pass untouched.
  bool applyControlOrReply(std::vector<std::uint8_t>& out, std::uint16_t reference,
                           const std::string& path, const SimValue& value);
  // Replies to a set whose path names no node: an error when the device is unknown, else a
  // not-found status.
  void replySetTargetMissing(std::vector<std::uint8_t>& out, const SessionRawSequence& request) const;

  Revision revision_;
  NodeTree tree_;
  MdsModel mds_{tree_, [this](const std::string& path, SimNode& node, SimValue value) { change(path, node, std::move(value)); }};
  AwgModel awg_{tree_, [this](const std::string& path, SimNode& node, SimValue value) { change(path, node, std::move(value)); }};
  std::set<SimClient*> clients_;
  struct Observer {
    ChangeObserver changed;
    SampleObserver samples;
  };
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t lastObserver_ = 0;
  std::map<std::string, DeviceSpec> disconnected_;
  // Requests per lower-case path and kind ("get", "set", "subscribe", ...).
  std::map<std::string, std::map<std::string, std::uint64_t>> requestCounts_;
  struct SetRecord {
    std::uint16_t type;
    std::string path;
    SimValue value;
    bool refused;
    // Milliseconds since the simulation started, when the set arrived.
    double time = 0;
    // A program image: its size in bytes and CRC-16 (0x1021, initial 0xFFFF).
    std::optional<std::pair<std::uint64_t, std::uint16_t>> image;
  };
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::vector<SetRecord> setRecord_;
  std::uint64_t roundTrips_ = 0;
  // Connected impedance references by device id.
  std::map<std::string, ConnectedReference> references_;
  std::chrono::milliseconds replyDelay_{0};
  // The lower-case path, with its leading slash, whose next request the hold catches; empty
  // when none is armed.
  std::string holdTarget_;
  bool holdRelease_ = false;
  // Lower-case vector node paths whose multi-block uploads drop every connection midway.
  std::set<std::string> dropMidUpload_;
  SimTime now_{0};
  bool dropRequested_ = false;
  bool silent_ = false;
  std::uint16_t errorCode_ = 0;
};

// Appends one framed binary message to out.
void appendMessage(std::vector<std::uint8_t>& out, std::uint16_t type, std::uint16_t reference,
                   const std::vector<std::uint8_t>& payload = {});

// Appends an error reply (type 16): status code and, when not empty, a text.
void appendErrorReply(std::vector<std::uint8_t>& out, std::uint16_t reference, std::uint16_t code,
                      const std::string& text = {});

}  // namespace orvane::sim
