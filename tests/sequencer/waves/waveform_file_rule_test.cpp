// How a read of a text waveform file ends, as one rule over its layout, its lines, its values, the
// caller's checks of the layout and how the file reads from one pass to the next: every row of
// the table beside readCsvWaveform, with whether the samples were made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_file.hpp"
#include "waveform_file_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::testing::ElementsAreArray;

// Passes over a text that changes, given to the reader in place of the file's own: the k-th pass
// reads texts[k] (the last text for every later pass). Within a pass, the text turns into `reread`
// at its first seek, where the reader reads the white space it held back again; the seek numbered
// `refusedSeek` (counted from 1; 0: none) fails, after which nothing more reads, as from a stream
// whose seek failed.
class ChangingText {
 public:
  ChangingText(std::vector<std::string> texts, std::optional<std::string> reread, int refusedSeek)
      : texts_(std::move(texts)), reread_(std::move(reread)), refusedSeek_(refusedSeek) {}

  CsvTextOpener opener() {
    return [this]() -> std::unique_ptr<CsvTextSource> {
      const std::string& text = texts_[std::min(opened_++, texts_.size() - 1)];
      return std::make_unique<Pass>(text, reread_ ? *reread_ : text, refusedSeek_);
    };
  }

 private:
  class Pass final : public CsvTextSource {
   public:
    Pass(std::string text, std::string reread, int refusedSeek)
        : text_(std::move(text)), reread_(std::move(reread)), refusedSeek_(refusedSeek) {}
    std::size_t read(char* into, std::size_t count) override {
      const std::string& text = seeks_ == 0 ? text_ : reread_;
      if (broken_ || at_ >= text.size()) return 0;
      const std::size_t got = std::min(count, text.size() - at_);
      std::memcpy(into, text.data() + at_, got);
      at_ += got;
      return got;
    }
    bool seek(std::uint64_t offset) override {
      if (++seeks_ == refusedSeek_) {
        broken_ = true;
        return false;
      }
      at_ = offset;
      return true;
    }

   private:
    std::string text_;
    std::string reread_;
    int refusedSeek_;
    int seeks_ = 0;
    bool broken_ = false;
    std::size_t at_ = 0;
  };

  std::vector<std::string> texts_;
  std::optional<std::string> reread_;
  int refusedSeek_;
  std::size_t opened_ = 0;
};

class WaveformFileRule : public WaveformFileTest {};

TEST_F(WaveformFileRule, HowAReadEndsIsDecidedByTheFirstRowThatApplies) {
  // Where the reader finds the file.
  enum class At { Written, NoFile, Missing, EndlessDevice };
  struct Case {
    const char* name;
    std::string content;
    std::string refusal;  // empty: read
    bool made;            // the samples were made
    std::vector<double> samples = {};
    bool tooLarge = false;  // `size` refuses the layout
    bool unusable = false;  // `use` refuses the layout
    // Later passes read `later` (where given); within a pass, white space read again is `reread`,
    // and seek `refusedSeek` fails.
    std::optional<std::string> later = {};
    std::optional<std::string> reread = {};
    int refusedSeek = 0;
    At at = At::Written;
  };
  const std::string p = path();
  const std::string inconsistent = formatCsvMessage(35, p, 0);
  const auto bad = [&](int line) { return formatCsvMessage(36, p, line); };
  const auto outOfRange = [&](int line) { return formatCsvMessage(37, p, line); };
  const std::string changed = formatCsvMessage(255, p, 0);
  const std::string tooLarge = "too large";
  const std::string unusable = "cannot play";
  constexpr std::uint64_t kHeld = 1 << 16;
  std::string wideHeader = "% Time (s)";
  for (int i = 0; i < 65536; ++i) wideHeader += ",c";
  // "0.5", a run of white space that starts more than is held back before a block ends, "0.25".
  const std::size_t runAt = kCsvReadBlock - kCsvHeldSpace - 1;
  const std::string spaced =
      "%" + std::string(runAt - 5, 'x') + "\n0.5" + std::string(kCsvHeldSpace + 2, ' ') + "0.25\n";
  std::string notSpace = spaced;
  notSpace[runAt + kCsvHeldSpace] = 'x';
  const std::string tc = "% Time (s),a,b\n";
  const std::string tv = "% Time (s), Value\n";

  const std::vector<Case> cases = {
      {"no file", "", formatCompilerMessage(227, "w"), false, {}, false, false, {}, {}, 0, At::NoFile},
      {"cannot be opened", "", formatCompilerMessage(254, p), false, {}, false, false, {}, {}, 0, At::Missing},
      {"not a regular file, longer than held", "", formatCompilerMessage(256, p, kHeld), false, {}, false, false,
       {}, {}, 0, At::EndlessDevice},
      {"no data line", "% a comment\n\n", bad(1), false},
      {"a plain table whose first line holds no value", ",,;\n1\n", bad(1), false},
      {"time-value blocks: a time that is no number", tv + "-1,1\nx,2\n", bad(2), false},
      {"time-value blocks of different lengths", tv + "-1,1\n1,2\n-1,3\n", inconsistent, false},
      {"time-value blocks of different lengths after a bad value", tv + "-1,x\n1,2\n-1,3\n", inconsistent, false},
      {"more than 65535 channels", wideHeader + "\n0,1\n", inconsistent, false},
      {"plain: the first line does not fit", "1,2,3\n4\n5\n6\n", inconsistent, false},
      {"plain: a line in the middle does not fit", "1\n2,3\n4\n", inconsistent, false},
      {"plain: the last line does not fit", "1\n2\n3,4\n", inconsistent, false},
      {"plain: a bad value before the line that does not fit", "1\nx\n3,4\n", bad(2), false},
      {"plain: a value out of range before it", "1\n-4\n3,4\n", outOfRange(2), false},
      {"plain: a bad value after it", "1\n2,3\nx\n", inconsistent, false},
      {"plain lines before a time header are the header's", "1,2,3\n4\n" + tc + "0,5,6\n", "", true,
       {2, 3, 0, 0, 5, 6}},
      {"time columns: the first line does not fit", tc + "0,1,2,3\n0,1\n0,1\n", inconsistent, false},
      {"time columns: a line in the middle does not fit", tc + "0,1\n0,1,2,3\n0,1\n", inconsistent, false},
      {"time columns: the last line does not fit", tc + "0,1\n0,1\n0,1,2,3\n", inconsistent, false},
      {"time columns: a bad value before it", tc + "0,1\n0,x\n0,1,2,3\n", bad(2), false},
      {"time columns, header after the data: a line does not fit", "0,1\n0,1,2,3\n" + tc, inconsistent, false},
      {"time columns, header after the data: a bad value before it", "0,x\n0,1,2,3\n" + tc, bad(1), false},
      {"time columns, header after the data: every line fits", "0,1\n0,1,2\n" + tc, "", true, {1, 0, 1, 2}},
      {"a layout `size` refuses", "1\n2\n", tooLarge, false, {}, true},
      {"a layout `size` refuses, with a bad value", "1\nx\n", tooLarge, false, {}, true},
      {"a layout both refuse", "1\n2\n", tooLarge, false, {}, true, true},
      {"a bad value", "1\nx\n", bad(2), true},
      {"a value out of range", "1\n0x40000\n", outOfRange(2), true},
      {"a layout `use` refuses", "1,2\n3,4\n", unusable, false, {}, false, true},
      {"a layout `use` refuses, with a bad value", "1,2\nx,4\n", bad(2), false, {}, false, true},
      {"a layout `use` refuses, with a value out of range", "1,2\n3,0x40000\n", outOfRange(2), false, {}, false,
       true},
      {"time-value blocks `use` refuses, with a bad value", tv + "-1,1\n1,x\n", bad(2), false, {}, false, true},
      {"time columns after the data `use` refuses", "0,1\n" + tc, unusable, false, {}, false, true},
      {"a line more in a later pass", "1\n2\n", changed, true, {}, false, false, "1\n2\n3\n"},
      {"a line less in a later pass", "1\n2\n3\n", changed, true, {}, false, false, "1\n2\n"},
      {"a line that no longer fits", "1,2\n3,4\n", changed, true, {}, false, false, "1,2\n3,4,5\n"},
      {"a line more while `use` refuses", "1,2\n3,4\n", changed, false, {}, false, true, "1,2\n3,4\n5,6\n"},
      {"white space read again that is no longer white space", spaced, changed, false, {}, false, false, {},
       notSpace},
      {"white space read again that is short", spaced, changed, false, {}, false, false, {},
       spaced.substr(0, runAt + kCsvHeldSpace)},
      {"a return to where the reading stood that fails", spaced, changed, false, {}, false, false, {}, {}, 2},
      {"white space read again", spaced, "", true, {0.5, 0.25}, false, false, {}, spaced},
      {"values", "0.5\n0.25\n", "", true, {0.5, 0.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Waveform w = waveformAt(write("w.csv", c.content).string());
    if (c.at == At::NoFile) w.file.reset();
    if (c.at == At::Missing) fs::remove(p);
    if (c.at == At::EndlessDevice) {
      fs::remove(p);
      fs::create_symlink("/dev/zero", p);
    }
    bool sizeSeen = false;
    CsvReadOptions options{.size = [&](const Waveform&, std::uint64_t) {
                             sizeSeen = true;
                             if (c.tooLarge) throw CsvException(tooLarge);
                           },
                           .use = [&](const Waveform& scanned, std::uint64_t) {
                             EXPECT_TRUE(sizeSeen) << "`use` before `size`";
                             EXPECT_TRUE(scanned.signal.samples.empty());
                             if (c.unusable) throw CsvException(unusable);
                           },
                           .heldLimit = kHeld};
    ChangingText text({c.content, c.later.value_or(c.content)}, c.reread, c.refusedSeek);
    if (c.later || c.reread || c.refusedSeek != 0) options.open = text.opener();
    std::string refusal;
    try {
      readCsvWaveform(w, 2, options);
    } catch (const CsvException& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(!w.signal.samples.empty(), c.made);
    if (c.refusal.empty()) EXPECT_THAT(w.signal.samples, ElementsAreArray(c.samples));
    fs::remove(p);
  }
}

}  // namespace
}  // namespace orvane::sequencer::testing
