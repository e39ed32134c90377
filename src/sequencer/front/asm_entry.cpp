#include "sequencer/front/asm_entry.hpp"

namespace orvane::sequencer {

namespace {
thread_local std::int32_t nextAsmId = 0;
}  // namespace

std::int32_t takeAsmId() noexcept { return nextAsmId++; }
void resetAsmIdCounter() noexcept { nextAsmId = 0; }

AsmEntry::AsmEntry(const Assembler& record, std::int32_t sourceLine, bool isCaseExit)
    : asmId(takeAsmId()), instruction(record), line(sourceLine), caseExit(isCaseExit) {}

AsmEntry::AsmEntry(std::int32_t sourceLine) : asmId(takeAsmId()), line(sourceLine) {}

void insertAsmList(std::vector<AsmEntry>& list, std::size_t at, const std::vector<AsmEntry>& entries) {
  if (&list == &entries) {
    const std::vector<AsmEntry> copy = entries;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), copy.begin(), copy.end());
    return;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), entries.begin(), entries.end());
}

}  // namespace orvane::sequencer
