#include "simserver/device_profiles.hpp"

#include <cstdint>
#include <functional>
#include <map>

namespace orvane::sim {

namespace {

// Collects the nodes of one profile. Settings are values a user chooses; readings (status,
// usage, counters, the error list) are not.
class Profile {
 public:
  void setting(const std::string& path, SimValue value) { add(path, std::move(value), true); }
  void reading(const std::string& path, SimValue value) { add(path, std::move(value), false); }
  std::vector<NodeSpec> take() { return std::move(nodes_); }

 private:
  void add(const std::string& path, SimValue value, bool setting) {
    NodeSpec node;
    node.path = path;
    node.value = std::move(value);
    node.setting = setting;
    nodes_.push_back(std::move(node));
  }
  std::vector<NodeSpec> nodes_;
};

using Int = std::int64_t;

SimValue text(const std::string& value) { return ByteValue{value, true}; }

std::string at(const std::string& base, int index, const std::string& rest) {
  return base + std::to_string(index) + rest;
}

void errorList(Profile& p) { p.reading("/raw/error/json/errors", text("")); }

void korax(Profile& p, int outputs) {
  p.setting("/system/clocks/referenceclock/source", Int{2});
  p.reading("/system/clocks/referenceclock/freq", 10e6);
  p.reading("/system/clocks/referenceclock/status", Int{0});
  errorList(p);
  for (int core = 0; core < outputs / 2; ++core) {
    const std::string awg = at("/awgs/", core, "");
    p.setting(awg + "/enable", Int{0});
    p.reading(awg + "/sequencer/memoryusage", 0.0);
    p.reading(awg + "/waveform/memoryusage", 0.0);
    for (int j = 0; j < 2; ++j) {
      const int n = 2 * core + j;
      const std::string out = at(awg + "/outputs/", j, "");
      p.setting(out + "/modulation/mode", Int{0});
      p.setting(out + "/enables/0", Int{1});
      p.setting(out + "/enables/1", Int{0});
      p.setting(at("/sines/", 2 * core, at("/enables/", j, "")), Int{j == 0 ? 1 : 0});
      p.setting(at("/sines/", 2 * core + 1, at("/enables/", j, "")), Int{0});
      const std::string sigout = at("/sigouts/", n, "");
      p.setting(sigout + "/offset", 0.0);
      p.setting(sigout + "/delay", 0.0);
      p.setting(sigout + "/direct", Int{0});
      p.setting(sigout + "/range", 0.8);
      p.reading(sigout + "/over", Int{0});
      p.setting(sigout + "/filter", Int{0});
      p.setting(sigout + "/on", Int{0});
    }
  }
  for (int k = 0; k < 2 * outputs; ++k) p.setting(at("/oscs/", k, "/freq"), 10e6 * (k + 1));
}

void holva(Profile& p) {
  // Port 0 links the first instrument; the others are free.
  for (int port = 0; port < 18; ++port) {
    const std::string base = at("/tsyncs/", port, "/connection");
    p.reading(base + "/status", Int{port == 0 ? 2 : 0});
    p.reading(base + "/serial", text(port == 0 ? "dev8001" : ""));
    p.reading(base + "/devtype", text(port == 0 ? "KORAX8" : ""));
    p.setting(base + "/alias", text(""));
  }
  errorList(p);
  p.setting("/execution/enable", Int{0});
}

void trvHead(Profile& p) {
  p.reading("/system/clocks/referenceclock/in/sourceactual", Int{2});
  p.reading("/system/clocks/referenceclock/in/freq", 10e6);
  p.reading("/system/clocks/referenceclock/in/status", Int{0});
  errorList(p);
}

void qaChannels(Profile& p, int channels) {
  for (int c = 0; c < channels; ++c) {
    const std::string q = at("/qachannels/", c, "");
    p.setting(q + "/centerfreq", 5e9);
    p.setting(q + "/input/on", Int{0});
    p.setting(q + "/input/range", 10.0);
    p.reading(q + "/input/overrangecount", Int{0});
    p.setting(q + "/output/on", Int{0});
    p.setting(q + "/output/range", 10.0);
    p.setting(q + "/generator/enable", Int{0});
    p.reading(q + "/generator/sequencer/triggered", Int{0});
    p.setting(q + "/mode", Int{1});
    p.setting(q + "/spectroscopy/length", Int{4096});
    p.setting(q + "/readout/integration/length", Int{2048});
    p.setting(q + "/spectroscopy/delay", 0.0);
    p.setting(q + "/readout/integration/delay", 200e-9);
    p.setting(q + "/oscs/0/freq", 10e6);
    p.setting(q + "/oscs/0/gain", 1.0);
    p.setting(q + "/readout/result/enable", Int{0});
    p.setting(q + "/readout/result/source", Int{0});
    p.setting(q + "/readout/result/length", Int{1024});
    p.setting(q + "/readout/result/averages", Int{1});
    p.reading(q + "/readout/result/acquired", Int{0});
    p.reading(q + "/readout/result/overdio", Int{0});
  }
}

void sgChannels(Profile& p, int channels) {
  for (int c = 0; c < channels; ++c) {
    const std::string g = at("/sgchannels/", c, "");
    p.setting(g + "/centerfreq", 5e9);
    p.setting(g + "/output/on", Int{0});
    p.setting(g + "/output/range", 10.0);
    p.setting(g + "/output/rflfpath", Int{1});
    p.setting(g + "/awg/modulation/enable", Int{0});
    p.setting(g + "/sines/0/oscselect", Int{0});
    p.setting(g + "/sines/0/freq", 10e6);
    p.reading(g + "/awg/commandtable/status", Int{0});
    p.reading(g + "/awg/elf/progress", 0.0);
    p.reading(g + "/awg/waveform/memoryusage", 0.0);
    p.setting(g + "/awg/enable", Int{0});
  }
}

void zivid(Profile& p) {
  p.setting("/system/extclk", Int{1});
  errorList(p);
  p.setting("/awgs/0/enable", Int{0});
  p.reading("/awgs/0/sequencer/memoryusage", 0.0);
  p.reading("/awgs/0/waveform/memoryusage", 0.0);
  p.setting("/qas/0/monitor/length", Int{1024});
  p.setting("/qas/0/monitor/averages", Int{1});
  p.setting("/qas/0/integration/mode", Int{0});
  p.setting("/qas/0/integration/length", Int{4096});
  p.setting("/oscs/0/freq", 10e6);
  p.setting("/qas/0/result/source", Int{0});
  p.setting("/qas/0/result/length", Int{1024});
  p.setting("/qas/0/result/averages", Int{1});
  p.reading("/qas/0/result/acquired", Int{0});
  p.setting("/qas/0/result/mode", Int{0});
  for (int i = 0; i < 2; ++i) {
    const std::string in = at("/sigins/", i, "");
    p.setting(in + "/range", 1.0);
    p.setting(in + "/ac", Int{0});
    p.setting(in + "/imp50", Int{1});
  }
  p.reading("/status/flags/binary", Int{0});
  for (int i = 0; i < 2; ++i) {
    p.setting(at("/sigouts/", i, "/on"), Int{0});
    p.setting(at("/sigouts/", i, "/range"), 1.5);
    p.setting(at("/awgs/0/outputs/", i, "/mode"), Int{0});
  }
}

}  // namespace

std::vector<NodeSpec> profileNodes(const std::string& type) {
  static const std::map<std::string, std::function<void(Profile&)>> profiles = {
      {"KORAX4", [](Profile& p) { korax(p, 4); }},
      {"KORAX8", [](Profile& p) { korax(p, 8); }},
      {"HOLVA", holva},
      {"TRVQA2", [](Profile& p) { trvHead(p); qaChannels(p, 2); }},
      {"TRVQA4", [](Profile& p) { trvHead(p); qaChannels(p, 4); }},
      {"TRVSG4", [](Profile& p) { trvHead(p); sgChannels(p, 4); }},
      {"TRVSG8", [](Profile& p) { trvHead(p); sgChannels(p, 8); }},
      {"VOVAV", [](Profile& p) { trvHead(p); qaChannels(p, 1); sgChannels(p, 6); }},
      {"ZIVID", zivid},
  };
  const auto it = profiles.find(type);
  if (it == profiles.end()) return {};
  Profile profile;
  it->second(profile);
  return profile.take();
}

}  // namespace orvane::sim
