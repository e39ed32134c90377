#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::brevixmon {

class Device;
class System;
struct Config;
struct Wiring;

// The server's websocket messages as compact JSON texts, members in the order clients see them.
// Texts that are not valid UTF-8 (a wiring stored by an older build, a value from a data server,
// the parser's quote of a bad request) are written with U+FFFD in place of each bad byte, so a
// message is always valid JSON.

// {"type":"error","meta":{"tag":…},"payload":{"code":…,"error":…,"debug":…}}; "meta" only with
// a tag, "debug" only when given.
std::string errorMessage(const std::optional<std::string>& tag, int32_t code, std::string_view error,
                         const std::optional<std::string>& debug);

// {"type":"overview","meta":…,"payload":{"systems":[…]}}: every configuration without its
// "host" and "port".
std::string overviewMessage(const std::optional<std::string>& tag, const std::vector<Config>& configs);

// The full state of a system: its racks and wiring, and every device with its visible
// properties that have a value ("devices" is null for a system without devices).
std::string snapshotMessage(const std::optional<std::string>& tag, std::string_view slug,
                            const System& system);

// A system's new wiring (null when removed).
std::string wiringMessage(std::string_view slug, const Wiring& wiring);

// One device's state and the visible properties the last update changed (null for a property
// that lost its value).
std::string deviceMessage(std::string_view slug, const Device& device);

}  // namespace orvane::brevixmon
