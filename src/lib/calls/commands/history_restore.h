/*
 * Carries the decoded entries from history_restore's argument reader to the store.
 */
#pragma once

#include <vector>

#include "history/store.h"

namespace corvane::calls {

struct HistoryRestoreArgs {
  std::vector<history::Entry> entries;
};

}  // namespace corvane::calls
