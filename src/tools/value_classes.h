// The checks of a caller's text by the class its parameter declares, made by
// the runner before any tool runs: a value that could become a second key on
// a platform command line, a path where a name belongs, or a switch the
// platform does not know for the parameter is refused with one message that
// names the argument.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/tool.h"

namespace tavrin::tools {

// The class of a parameter: the row's own declaration, else the class every
// tool gives a parameter of that name (profile, platform_version, task_id,
// ...), else none.
std::optional<ParamClass> class_of(const Tool& tool, std::string_view param);

// Why one value does not fit its class, or nothing when it does.
std::optional<std::string> value_problem(const ParamClass& declared, std::string_view value);

// The first argument of the call that does not fit its class, as the message
// the caller gets, or nothing when all fit.
std::optional<std::string> argument_problem(const Tool& tool, const Args& args);

}  // namespace tavrin::tools
