#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "device/node_path.hpp"

namespace orvane {

class StringNodeReader;

// A shared handle on a `StringNodeReader` that outlives it: objects that read through a
// reader later, possibly on another thread (a lazily read device type held by a module),
// keep this link instead of a reference, so that a reader that has gone away is reported as
// an error instead of being called.
//
// A caller must know: reads through one link are serialised, and `detach` waits for a read in
// progress, so the reader is never destroyed under a read.
class StringNodeReaderLink {
 public:
  explicit StringNodeReaderLink(StringNodeReader& reader) noexcept : reader_(&reader) {}
  StringNodeReaderLink(const StringNodeReaderLink&) = delete;
  StringNodeReaderLink& operator=(const StringNodeReaderLink&) = delete;

  // The reader's getString. Throws `VQAPIException` "The reader of node '<path>' no longer
  // exists." once the reader is gone; the reader's own errors pass through.
  std::string getString(const NodePath& path);

  // True while the reader exists.
  bool attached() const;

  // Cuts the link (waiting for a read in progress). Later reads throw.
  void detach() noexcept;

 private:
  mutable std::mutex mutex_;
  StringNodeReader* reader_;
};

// The one thing the device-type reader needs of a client session: reading a text node from
// the data server. The client session implements it.
//
// A caller must know: the call blocks for one round trip, and connection and server errors
// pass through to the caller unchanged. A reader owns its link; it detaches it when it is
// destroyed (an implementation whose members the reads need detaches it first thing in its
// own destructor with `detachLink`).
class StringNodeReader {
 public:
  StringNodeReader() : link_(std::make_shared<StringNodeReaderLink>(*this)) {}
  // A copy is another reader with a link of its own.
  StringNodeReader(const StringNodeReader&) : StringNodeReader() {}
  StringNodeReader& operator=(const StringNodeReader&) { return *this; }
  virtual ~StringNodeReader() { link_->detach(); }

  // The node's value as a text (the bytes of its string or binary value; "" for an empty
  // value).
  virtual std::string getString(const NodePath& path) = 0;

  // The shared link to this reader.
  std::shared_ptr<StringNodeReaderLink> link() const { return link_; }

 protected:
  void detachLink() noexcept { link_->detach(); }

 private:
  std::shared_ptr<StringNodeReaderLink> link_;
};

}  // namespace orvane
