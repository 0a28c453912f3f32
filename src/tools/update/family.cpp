#include "tools/update/family.h"

namespace tavrin::tools {

Value answer_of(Value result) {
  if (!result.contains("error")) return ok_result(result);
  const std::string error = result["error"].get<std::string>();
  result.erase("error");
  return error_result(error, result);
}

Family update_tools() { return {update_mcp_server_tool(), self_update_tool()}; }

}  // namespace tavrin::tools
