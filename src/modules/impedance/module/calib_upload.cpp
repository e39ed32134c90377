#include "modules/impedance/module/calib_upload.hpp"

#include <memory>

#include "foundation/exceptions.hpp"
#include "foundation/operation_callbacks.hpp"
#include "foundation/vector_element_type.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

// Cancels an upload once the flag it watches is set.
class FileDownloadCancelCallback final : public CancelCallback {
 public:
  explicit FileDownloadCancelCallback(const std::atomic<bool>& interrupt) : interrupt_(interrupt) {}
  bool cancelled() override { return interrupt_.load(); }

 private:
  const std::atomic<bool>& interrupt_;
};

}  // namespace

void uploadCalibImage(ClientSession& session, const std::string& node, const std::vector<std::uint8_t>& image,
                      const std::atomic<bool>& interrupt) {
  // The session keeps only a weak reference: the callback ends with this upload.
  const auto cancel = std::make_shared<FileDownloadCancelCallback>(interrupt);
  session.setCancelCallback(cancel);
  try {
    session.setVector(node, image.data(), VQ_VECTOR_ELEMENT_TYPE_UINT8, image.size());
  } catch (const VQInterruptException&) {
    ORVANE_THROW(VQException("File download interrupted."));
  }
}

}  // namespace orvane
