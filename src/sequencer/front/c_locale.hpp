#pragma once

#include <locale.h>

namespace orvane::sequencer {

// The "C" locale, for number parsing that must not follow the process's LC_NUMERIC.
locale_t cLocale();

}  // namespace orvane::sequencer
