#pragma once
// rac's output format: one `key : value` line per property, keys padded to
// one column across the records of an answer, a blank line after each
// record. Values holding a blank or a double quote are written in double
// quotes, a quote inside doubled, as rac does.

#include <string>
#include <utility>
#include <vector>

namespace fakerac {

using Record = std::vector<std::pair<std::string, std::string>>;

std::string format_records(const std::vector<Record>& records);

}  // namespace fakerac
