// The project name as it appears in relay names and service names: one slug
// rule for the settings file, the command line and every derived name.
#pragma once

#include <optional>
#include <string>

namespace tavrin {

// The project slug: runs outside [A-Za-z0-9] become one "-", hyphens stripped
// from both ends, lower-cased, cut to 32 characters. Blank gives empty; a
// non-blank name without latin letters or digits throws ProjectNameError.
std::string slug(const std::optional<std::string>& project);

}  // namespace tavrin
