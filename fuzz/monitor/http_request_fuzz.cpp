// Requests to the monitor's web server, from whoever reaches its port: the bytes of one connection,
// read by the server's own parser into one request after the other, each answered as the server
// answers it. Every request must get its answer, and:
//
// - a request whose body the server would not delimit as the client did (a Transfer-Encoding
//   other than a single chunked, any Transfer-Encoding in HTTP/1.0, Content-Length values that
//   the parser refuses) gets 400 (501 for codings before chunked) and ends the connection, so
//   that no byte after its header is read as a request;
// - a request whose Host is not one of the allowed names (exactly one Host header) gets nothing
//   but 403 (400 for HTTP/1.1 without Host) and ends the connection: no file, no wiring document,
//   no change, no websocket;
// - a file is served only from the resource folder: a secret file lies beside that folder (and
//   links inside the folder lead to it), and its bytes never appear in a file's answer, which is
//   always the content of a file of the resource folder;
// - a wiring change or a websocket is refused to a request whose Origin (at most one) names
//   another host than its Host;
// - the run's folder changes only by a wiring change the server accepted, and exactly by it: a
//   refused one (a body that is no UTF-8 text, a foreign Host or Origin, an unknown system)
//   leaves every file as it was, and an accepted one writes the body, byte for byte, to the
//   system's wiring file and nothing else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "foundation/logging.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "http_answer.hpp"
#include "monitor.hpp"
#include "system.hpp"
#include "web_sessions.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace orvane;
using namespace orvane::brevixmon;
using web::HttpAnswer;

// The bytes of the file beside the resource folder that no answer may carry.
const std::string kSecret = "secret beside the resource folder: 5f1d2c";
// The wiring that "lab1" holds at the start of every input; "lab2" holds none.
const std::string kInitialWiring = R"({"cables":[]})";
// Names that may reach the server besides the loopback names, as the command line allows them.
const std::vector<std::string> kExtraHosts = {"monitor.lab", "10.1.2.3", "fe80::1"};
// Requests of one connection that one input may hold.
constexpr int kMaxRequests = 8;

void writeFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below `root`, links not followed: a file by its content, a link by its target, a
// folder by its name.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
  Snapshot entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = "file " + readFile(entry.path());
    }
  }
  return entries;
}

// The run's folder: the resource folder "res" with files and links, the secret beside it, a
// sibling folder whose name begins like the resource folder's, and the wiring folder.
struct World {
  World() {
    logging::setLogLevel(logging::fatal);
    const fs::path res = folder.path() / "res";
    fs::create_directories(res / "sub");
    fs::create_directories(res / "folder.js");
    fs::create_directories(folder.path() / "res.old");
    fs::create_directories(wiring());
    writeFile(res / "index.html", "<!doctype html><title>monitor</title>");
    writeFile(res / "app.js", "console.log('monitor');");
    writeFile(res / "favicon.ico", std::string("\0\0\1\0", 4));
    writeFile(res / "style.css", "body{}");
    writeFile(res / "sub" / "page.html", "<p>page</p>");
    writeFile(folder.path() / "secret.txt", kSecret);
    writeFile(folder.path() / "res.old" / "old.js", kSecret);
    writeFile(wiring() / "notes.txt", "not a wiring");
    fs::create_symlink("app.js", res / "alias.js");
    fs::create_symlink("../secret.txt", res / "outside.js");
    fs::create_symlink("..", res / "up");
    fs::create_symlink("../wiring", res / "wiring");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(res)) {
      if (!entry.is_symlink() && entry.is_regular_file()) served.insert(readFile(entry.path()));
    }

    state.resourceDirectory = res;
    for (const std::string& host : kExtraHosts) state.allowedHosts.add(host);
    state.monitor = std::make_unique<Monitor>(loop, wiring(), configs);
  }

  fs::path wiring() const { return folder.path() / "wiring"; }
  System& system(std::string_view slug) const { return *state.monitor->findSystem(slug); }

  testing::TempDirectory folder{"fuzz_http_request", testing::TempDirectory::Place::memory};
  boost::asio::io_context loop;
  // Systems without instruments: no data-server worker runs.
  std::vector<Config> configs{Config{"127.0.0.1", 1, "lab1", {{RackSlot{1, 1, std::nullopt, std::nullopt}}}},
                              Config{"127.0.0.1", 1, "lab2", {}}};
  web::ServerState state;
  // The contents of the files of the resource folder.
  std::set<std::string> served;
};

World& world() {
  static World instance;
  return instance;
}

// --- What the server must do, worked out from the request alone.

std::vector<std::string_view> fieldValues(const web::Request& request, http::field name) {
  std::vector<std::string_view> values;
  for (const auto& field : request) {
    if (field.name() == name) values.emplace_back(field.value());
  }
  return values;
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool isPortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoul(std::string(text)) <= 65535;
}

// The host a Host value names ("name", "name:port", "[address]" or "[address]:port"), in lower
// case and without a trailing dot; nothing when the value is none of these.
std::optional<std::string> namedHost(std::string_view value) {
  std::string_view name = value;
  std::string_view port;
  bool hasPort = false;
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = value.substr(1, close - 1);
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      hasPort = true;
      port = rest.substr(1);
    }
  } else if (const auto colon = value.find(':'); colon != std::string_view::npos) {
    name = value.substr(0, colon);
    hasPort = true;
    port = value.substr(colon + 1);
  }
  if (name.empty() || (hasPort && !isPortNumber(port))) return std::nullopt;
  std::string host = lowerCase(name);
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  return host;
}

// The 16 bytes of an IPv6 address, or nothing.
std::optional<std::string> ipv6Bytes(const std::string& text) {
  in6_addr address{};
  if (text.find('\0') != std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(address.s6_addr), sizeof address.s6_addr);
}

// Whether the request names, in its one Host header, one of the server's names; an IPv6 address
// in any spelling.
bool addressedToServer(const web::Request& request) {
  const auto hosts = fieldValues(request, http::field::host);
  if (hosts.size() != 1) return false;
  const std::optional<std::string> host = namedHost(hosts.front());
  if (!host) return false;
  if (host->find(':') != std::string::npos) {
    const std::optional<std::string> address = ipv6Bytes(*host);
    return address && (address == ipv6Bytes("::1") || address == ipv6Bytes("fe80::1"));
  }
  const std::set<std::string> allowed = {"localhost", "127.0.0.1", "monitor.lab", "10.1.2.3"};
  return allowed.contains(*host);
}

// Whether a browser that sent these headers may change a wiring or open a websocket.
bool mayChangeState(const web::Request& request) {
  const auto hosts = fieldValues(request, http::field::host);
  const auto origins = fieldValues(request, http::field::origin);
  if (!addressedToServer(request) || origins.size() > 1) return false;
  if (origins.empty()) return true;
  const auto scheme = origins.front().find("://");
  return scheme != std::string_view::npos &&
         lowerCase(origins.front().substr(scheme + 3)) == lowerCase(hosts.front());
}

// Whether the body ends where the client meant it to for every reader: by Content-Length (the
// parser refuses values that disagree) or by one chunked coding, in HTTP/1.1.
bool framingTrusted(const web::Request& request) {
  const auto encodings = fieldValues(request, http::field::transfer_encoding);
  if (encodings.empty()) return true;
  if (request.version() < 11 || encodings.size() != 1) return false;
  // The parser hands a field's value without the white space around it.
  return lowerCase(encodings.front()) == "chunked";
}

// The slug of a path "/<slug>/wiring".
std::optional<std::string> wiringSlug(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  const auto slash = path.find('/', 1);
  if (slash == std::string_view::npos || path.substr(slash) != "/wiring") return std::nullopt;
  return std::string(path.substr(1, slash - 1));
}

bool isUtf8Text(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

void fail(const char* what) {
  std::fprintf(stderr, "http request fuzz: %s\n", what);
  std::abort();
}

// Each outcome a branch of its own, so that the fuzzer tells the outcomes apart although the
// monitor's code is not instrumented for it.
void noteOutcome(const HttpAnswer& answer) {
  switch (answer.step) {
    case HttpAnswer::Step::upgrade: return;
    case HttpAnswer::Step::close: return;
    case HttpAnswer::Step::readBody: return;
    case HttpAnswer::Step::respond: break;
  }
  switch (answer.status) {
    case http::status::ok: return;
    case http::status::reset_content: return;
    case http::status::bad_request: return;
    case http::status::forbidden: return;
    case http::status::not_found: return;
    case http::status::not_implemented: return;
    default: fail("an answer of a status the server never gives");
  }
}

// Checks the answer to one request and what it did to the run's folder.
void check(const web::Request& request, const HttpAnswer& answer, const Snapshot& before, const Snapshot& after) {
  World& w = world();
  const std::string_view method = request.method_string();
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  const std::optional<std::string> slug = wiringSlug(path);
  const bool knownSlug = slug && (*slug == "lab1" || *slug == "lab2");
  const bool changesWiring = slug && (method == "POST" || method == "DELETE");
  const bool allowed = mayChangeState(request);
  const bool ok = answer.step == HttpAnswer::Step::respond && answer.status == http::status::ok;
  const bool refusal = answer.step == HttpAnswer::Step::respond && answer.closeAfterWrite;
  noteOutcome(answer);
  if (answer.body.find(kSecret) != std::string::npos) fail("the secret beside the resource folder served");
  if (answer.step == HttpAnswer::Step::readBody) fail("a body asked for twice");

  // A body the server may not delimit as the client did: nothing after the header is read.
  if (!framingTrusted(request)) {
    if (!refusal || (answer.status != http::status::bad_request && answer.status != http::status::not_implemented)) {
      fail("a request of untrusted framing not refused with 400 or 501 and the end of its connection");
    }
    if (after != before) fail("a request of untrusted framing changed the run's folder");
    return;
  }

  // Every request gets an answer, but for the methods no route takes.
  const bool routed = method == "GET" || method == "HEAD" || method == "POST" || (method == "DELETE" && slug);
  if (routed == (answer.step == HttpAnswer::Step::close)) fail("a request without its answer");

  // Under a name not the server's own: nothing but the refusal, and the connection ends.
  if (routed && !addressedToServer(request)) {
    const bool noHost = fieldValues(request, http::field::host).empty() && request.version() >= 11;
    if (!refusal || answer.status != (noHost ? http::status::bad_request : http::status::forbidden)) {
      fail("a request to a foreign or missing Host not refused with the end of its connection");
    }
    if (after != before) fail("a request to a foreign Host changed the run's folder");
    return;
  }

  if (answer.step == HttpAnswer::Step::upgrade && !(method == "GET" && path == "/ws" && allowed)) {
    fail("a websocket opened for a foreign Host or Origin");
  }
  if (changesWiring && !allowed && !(answer.status == http::status::forbidden || answer.status == http::status::not_found)) {
    fail("a wiring change from a foreign Host or Origin not refused");
  }
  if (changesWiring && allowed && knownSlug && answer.status == http::status::forbidden) {
    fail("a wiring change from an allowed Host refused");
  }

  // Files: only those of the resource folder.
  if (method == "GET" && !slug && ok && !w.served.contains(answer.body)) {
    fail("a file served that is none of the resource folder");
  }

  // The folder changes only by an accepted wiring change, and exactly by it.
  Snapshot expected = before;
  const std::string file = "wiring/" + slug.value_or("") + ".json";
  if (changesWiring && ok) {
    if (!knownSlug || !allowed) fail("a wiring change accepted from where none may come");
    if (method == "POST") {
      if (!isUtf8Text(request.body())) fail("a wiring body that is no UTF-8 text accepted");
      expected[file] = "file " + request.body();
    } else {
      expected.erase(file);
    }
  }
  if (changesWiring && allowed && knownSlug && method == "POST" && !ok && isUtf8Text(request.body())) {
    fail("a wiring document refused");
  }
  if (after != expected) fail("the run's folder changed otherwise than by an accepted wiring change");

  // A wiring read gives the file's content.
  if (slug && knownSlug && method == "GET") {
    const auto stored = before.find(file);
    if (stored == before.end() ? answer.status != http::status::reset_content
                               : !ok || "file " + answer.body != stored->second) {
      fail("a wiring read that is not the stored document");
    }
  }
}

// Reads the next request of `input` into `parser` as the server reads it: the header first, the
// body only when the answer asks for it. False when the input ends before the header does or the
// header does not parse: the server then ends the connection, after a 400 for a header whose
// Content-Length or Transfer-Encoding it refuses.
bool readHeader(std::string_view& input, http::request_parser<http::string_body>& parser) {
  boost::beast::error_code error;
  while (!parser.is_header_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), error);
    input.remove_prefix(used);
    if (error || used == 0) {
      if (const auto answer = web::answerHeaderError(error);
          answer && (answer->status != http::status::bad_request || !answer->closeAfterWrite)) {
        fail("a header of refused framing answered otherwise than 400 and the end of its connection");
      }
      return false;
    }
  }
  return true;
}

// Reads the rest of the body; false when the input ends first or the body does not parse.
bool readBody(std::string_view& input, http::request_parser<http::string_body>& parser) {
  boost::beast::error_code error;
  while (!parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), error);
    input.remove_prefix(used);
    if (error == http::error::need_more && input.empty() && !parser.is_done()) {
      // The end of a body without a length is the end of the connection.
      parser.put_eof(error);
      if (error) return false;
      break;
    }
    if (error && error != http::error::need_more) return false;
    if (used == 0 && !parser.is_done()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  w.system("lab1").updateWiring(kInitialWiring);
  w.system("lab2").removeWiring();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int n = 0; n < kMaxRequests && !input.empty(); ++n) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(web::kMaxBodyBytes);
    if (!readHeader(input, parser)) return 0;
    const Snapshot before = snapshot(w.folder.path());
    HttpAnswer answer = web::answerRequest(w.state, parser.get(), parser.is_done());
    if (answer.step == HttpAnswer::Step::readBody) {
      if (!readBody(input, parser)) {
        if (snapshot(w.folder.path()) != before) fail("a wiring change stored before its body arrived");
        return 0;
      }
      answer = web::answerWiringBody(w.state, parser.get());
    }
    check(parser.get(), answer, before, snapshot(w.folder.path()));
    // The connection goes on as the server's does: after a whole request it kept alive.
    if (answer.step != HttpAnswer::Step::respond || answer.closeAfterWrite || !parser.is_done() ||
        !parser.get().keep_alive()) {
      return 0;
    }
  }
  return 0;
}
