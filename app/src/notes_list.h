// The order of the desktop's notes list: newest `modified` first, ties by
// age of the row (its id).
#pragma once

#include <vector>

#include "brenik/vault/db.h"

namespace brenik::app::scanning {

// The notes in list order; each is moved from.
std::vector<vault::NoteSummary> in_list_order(const std::vector<vault::NoteSummary*>& notes);
void sort_as_listed(std::vector<vault::NoteSummary>& notes);

}  // namespace brenik::app::scanning
