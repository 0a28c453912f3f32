// The conformance suite's fixture tools for its tasks scenarios, declared to
// the MCP layer as they are: their answers are the plain texts the suite
// looks for, not this program's YAML.
#pragma once

#include <vector>

#include "mcp/tool.h"

namespace tavrin::testserver {

std::vector<mcp::ToolDeclaration> task_fixture_tools();

}  // namespace tavrin::testserver
