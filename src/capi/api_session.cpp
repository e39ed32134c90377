#include "capi/api_session.hpp"

#include <mutex>

#include <boost/exception/diagnostic_information.hpp>

#include "capi/api_session_state.hpp"
#include "device/node_path.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "foundation/logging.hpp"
#include "foundation/naming_mode.hpp"

namespace orvane {

const Revision ApiSession::kMinimumServerRevision{0, 0, 15729};

namespace {

constexpr std::size_t kCarrierCapacity = 1024;
const char* const kRevisionNode = "/vq/about/revision";

}  // namespace

ApiSession::ApiSession() : carrier_(kCarrierCapacity) {}

ApiSession::~ApiSession() {
  if (!state_) return;
  try {
    carrier_.close();
    state_->modules->requestStop();
    carrier_.close();
    releaseModules();
    state_->session->disconnect();
  } catch (const std::exception& e) {
    ORVANE_LOG(debug) << "Exception caught during ApiSession's destruction: " << e.what();
  } catch (...) {
    ORVANE_LOG(debug) << "Exception caught during ApiSession's destruction: Unknown error";
  }
}

void ApiSession::connect(const char* host, std::uint16_t port, VQAPIVersion_enum apiLevel) {
  initUtf8PathLocale();
  // The C interface names modules in mode 0 ("trigger" and "record" both name the recorder);
  // the first connect fixes that for the process, later ones leave whatever is set then.
  static std::once_flag namingModeFixed;
  std::call_once(namingModeFixed, [] { namingMode.store(0); });
  checkServerRevision(host == nullptr ? std::string() : std::string(host), port, apiLevel, std::string());
  carrier_.reopen();
  state_->session->connect();
}

void ApiSession::checkServerRevision(const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel,
                                     const std::string& moduleText) {
  auto state = std::make_unique<ApiSessionState>();
  createApiClientSession(*state, host, port, apiLevel, moduleText, carrier_);
  state_ = std::move(state);  // the previous state, its modules and its connection end here
  ClientSession& session = *state_->session;
  session.connect();
  if (!session.needsRevisionCheck()) return;
  const auto packed = static_cast<std::uint32_t>(session.getInt(kRevisionNode));
  if (Revision(packed) < kMinimumServerRevision) {
    ORVANE_THROW(VQException("The Data Server version is below " + kMinimumServerRevision.toString() +
                             ". Please update the Orvane Data Server."));
  }
}

void ApiSession::disconnect() {
  ClientSession& session = client();
  state_->modules->requestStop();
  carrier_.close();
  releaseModules();
  session.disconnect();
}

void ApiSession::releaseModules() {
  if (std::exception_ptr stored = carrier_.pop()) {
    try {
      std::rethrow_exception(stored);
    } catch (const VQException& e) {
      ORVANE_LOG(error) << "Child Thread " << describeException(e);
    } catch (...) {
      ORVANE_LOG(error) << "Non-VQ exception in child thread:\n" << boost::current_exception_diagnostic_information();
    }
  }
  state_->modules->clear();
}

ClientSession& ApiSession::client() {
  if (!state_) ORVANE_THROW(VQException("Connection invalid", VQ_ERROR_CONNECTION));
  return *state_->session;
}

void ApiSession::setVector(const std::string& path, const void* data, VQVectorElementType_enum type,
                           std::uint64_t count) {
  if (path.find('*') != std::string::npos) {
    ORVANE_THROW(VQInternalException("Setting vector to wildcard paths is not supported."));
  }
  client().setVector(path, data, type, count);
}

std::vector<std::string> ApiSession::listNodes(const std::string& paths, std::uint32_t flags) {
  ClientSession& session = client();
  return session.listNodes(NodePaths(paths), flags);
}

std::string ApiSession::listNodesJson(const std::string& paths, std::uint32_t flags) {
  ClientSession& session = client();
  return session.listNodesJson(NodePaths(paths), flags).text;
}

void ApiSession::pollEvent(VQEvent& event, std::int64_t timeoutMs) { client().pollEvent(event, timeoutMs); }

}  // namespace orvane
