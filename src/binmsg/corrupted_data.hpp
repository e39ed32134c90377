#pragma once

namespace orvane {

// Reports a payload whose own lengths or counts do not fit the message: logs the error and
// throws VQException "Corrupted data detected in the communication between an API session
// and the data server." Never returns.
[[noreturn]] void reportCorruptedData();

}  // namespace orvane
