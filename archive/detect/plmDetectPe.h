// A small reader of a PE executable's string-table resources, for finding the
// offsets that self-extractor stubs keep there. Reads the file as data only;
// every offset is checked against the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "streams/plmStreamsBase.h"

namespace plm {

// The strings with the identifiers firstId..lastId of the executable's string
// table (the first language found), each cut to maxChars characters; a
// missing string is empty. Characters outside ASCII read as "?". An empty
// result when the file is no PE executable or has no string table.
std::vector<std::string> ReadPeStringTable(TStream32& stream, int64_t size, uint16_t firstId, uint16_t lastId,
                                           size_t maxChars);

}  // namespace plm
