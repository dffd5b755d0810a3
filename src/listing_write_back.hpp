// A changed file's record written back from its line of a checked listing,
// as id3stamp writes one, into the file the check read.
#pragma once

#include "listing_check.hpp"

enum class written_back { ok, cant_open, cant_write, cant_restore };

// Opens the file the line names again, for writing, and writes the line's
// record there. A file put in its place since the check is not written:
// cant_open.
[[nodiscard]] written_back write_back(const listing_text& text, const named_file& file);
