#pragma once
// A cheap well-formedness check of XML sources, enough for the platform's
// "XML parse error" path: after an optional byte-order mark and blanks the
// text must start with '<', and every '<' must be closed by a '>' before the
// next '<' (comments and CDATA sections are skipped whole). It is not a
// parser: balanced but wrongly nested elements pass.

#include <optional>
#include <string>
#include <string_view>

namespace fake1cv8 {

struct XmlProblem {
  int line = 1;
  std::string reason;
};

std::optional<XmlProblem> check_xml(std::string_view text);

// The load's log line for a source file whose XML does not pass; absent for
// good XML and for files that are not .xml.
std::optional<std::string> xml_error_line(const std::string& relative, std::string_view bytes);

}  // namespace fake1cv8
