#pragma once

namespace orvane {

// The callbacks through which a long operation (a transfer of a connection, a compilation)
// asks whether to stop and tells how far it is.

// Asked by long operations whether to stop. Owned by the caller; connections keep only a
// weak reference, so the callback may go away at any time.
class CancelCallback {
 public:
  virtual ~CancelCallback() = default;
  // True when the running transfer is to be cancelled.
  virtual bool cancelled() = 0;
};

// Told by long operations how far they are. Owned by the caller, held weakly.
class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  // progress runs from 0 to 1.
  virtual void progress(double progress) = 0;
};

}  // namespace orvane
