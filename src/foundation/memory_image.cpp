#include "foundation/memory_image.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/exceptions.hpp"
#include "foundation/result_codes.hpp"

namespace orvane {

namespace {

constexpr VQResult_enum kSuccess = VQ_SUCCESS;
constexpr VQResult_enum kInvalidCharacter = VQ_ERROR_COMMAND;
constexpr VQResult_enum kOutOfRange = VQ_ERROR_LENGTH;
constexpr VQResult_enum kCannotRead = VQ_ERROR_FILE;

constexpr std::size_t kMaxTokenLength = 4095;
constexpr std::size_t kMaxValueDigits = 9;
constexpr std::size_t kChunkSize = 4096;

int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isWhiteSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The character-level state machine of the format. Feeding one character either continues
// or ends the load with a result code; the previous character is kept across the file's
// chunks because it decides where a block comment ends.
class MemoryImageParser {
public:
  MemoryImageParser(std::uint8_t* buffer, std::uint32_t bufferSize, std::int32_t* extent)
      : buffer_(buffer), bufferSize_(buffer != nullptr ? bufferSize : 0), extent_(extent) {}

  // Consumes one character; returns `kSuccess` to go on, any other code to stop.
  VQResult_enum feed(char c) {
    const VQResult_enum result = step(c);
    previous_ = c;
    return result;
  }

  // Ends the file: a token still open is stored, so its bytes are not lost.
  VQResult_enum finish() {
    if (state_ == State::addressToken || state_ == State::dataToken) return endToken();
    return kSuccess;
  }

private:
  enum class State { betweenTokens, afterSlash, lineComment, blockComment, addressToken, dataToken };

  VQResult_enum step(char c) {
    switch (state_) {
      case State::betweenTokens:
        return startToken(c);
      case State::afterSlash:
        if (c == '/') {
          state_ = State::lineComment;
          return kSuccess;
        }
        if (c == '*') {
          state_ = State::blockComment;
          return kSuccess;
        }
        return kInvalidCharacter;
      case State::lineComment:
        if (c == '\n') state_ = State::betweenTokens;
        return kSuccess;
      case State::blockComment:
        if (c == '/' && previous_ == '*') state_ = State::betweenTokens;
        return kSuccess;
      case State::addressToken:
      case State::dataToken:
        return continueToken(c);
    }
    return kInvalidCharacter;
  }

  VQResult_enum startToken(char c) {
    if (isWhiteSpace(c)) return kSuccess;
    if (c == '/') {
      state_ = State::afterSlash;
      return kSuccess;
    }
    tokenLength_ = 0;
    if (c == '@') {
      state_ = State::addressToken;
      return kSuccess;
    }
    if (hexDigitValue(c) < 0) return kInvalidCharacter;
    state_ = State::dataToken;
    token_[tokenLength_++] = c;
    return kSuccess;
  }

  VQResult_enum continueToken(char c) {
    if (hexDigitValue(c) >= 0) {
      if (tokenLength_ == kMaxTokenLength) return kOutOfRange;
      token_[tokenLength_++] = c;
      return kSuccess;
    }
    if (!isWhiteSpace(c) && c != '/') return kInvalidCharacter;
    const VQResult_enum result = endToken();
    state_ = c == '/' ? State::afterSlash : State::betweenTokens;
    return result;
  }

  VQResult_enum endToken() {
    const std::string_view token(token_.data(), tokenLength_);
    if (state_ == State::addressToken) {
      offset_ = readValue(token, token.size());
      return kSuccess;
    }
    // An odd digit count makes the first digit a byte of its own; pairs follow.
    std::size_t position = 0;
    if (token.size() % 2 == 1) {
      if (const VQResult_enum result = writeByte(readValue(token.substr(0, 1), 1)); result != kSuccess) {
        return result;
      }
      position = 1;
    }
    for (; position < token.size(); position += 2) {
      if (const VQResult_enum result = writeByte(readValue(token.substr(position, 2), 2));
          result != kSuccess) {
        return result;
      }
    }
    return kSuccess;
  }

  VQResult_enum writeByte(std::uint64_t value) {
    if (offset_ >= bufferSize_) return kOutOfRange;
    buffer_[offset_] = static_cast<std::uint8_t>(value);
    ++offset_;
    if (extent_ != nullptr && offset_ > static_cast<std::uint64_t>(*extent_)) {
      *extent_ = static_cast<std::int32_t>(offset_);
    }
    return kSuccess;
  }

  std::uint8_t* buffer_;
  std::uint64_t bufferSize_;
  std::int32_t* extent_;
  State state_ = State::betweenTokens;
  char previous_ = '\0';
  std::array<char, kMaxTokenLength> token_{};
  std::size_t tokenLength_ = 0;
  // 64 bits wide, so that an address mark far past the buffer never wraps back into it.
  std::uint64_t offset_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

VQResult_enum parseFile(std::FILE* file, MemoryImageParser& parser) {
  std::array<char, kChunkSize> chunk;
  for (;;) {
    const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), file);
    for (std::size_t i = 0; i < count; ++i) {
      if (const VQResult_enum result = parser.feed(chunk[i]); result != kSuccess) return result;
    }
    if (count < chunk.size()) break;
  }
  // A read error (a folder given as the file, an I/O failure) must not pass as a short file.
  if (std::ferror(file) != 0) return kCannotRead;
  return parser.finish();
}

}  // namespace

std::uint64_t readValue(std::string_view text, std::size_t digitCount) {
  if (digitCount > kMaxValueDigits || digitCount > text.size()) {
    ORVANE_THROW(VQOutOfRangeException());
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digitCount; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) ORVANE_THROW(VQOutOfRangeException());
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

VQResult_enum writeBuffer(const char* fileName, std::uint8_t* buffer, std::uint32_t bufferSize,
                         std::int32_t* extent) noexcept {
  if (extent != nullptr) *extent = 0;
  if (buffer != nullptr && bufferSize > 0) std::memset(buffer, 0, bufferSize);
  if (fileName == nullptr) return kCannotRead;
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName, "rb"));
  if (!file) return kCannotRead;
  try {
    MemoryImageParser parser(buffer, bufferSize, extent);
    return parseFile(file.get(), parser);
  } catch (const VQOutOfRangeException&) {
    return kOutOfRange;
  } catch (...) {
    // Only a failure to allocate the exception itself can get here.
    return kOutOfRange;
  }
}

}  // namespace orvane
