#include "sequencer/front/c_locale.hpp"

namespace orvane::sequencer {

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace orvane::sequencer
