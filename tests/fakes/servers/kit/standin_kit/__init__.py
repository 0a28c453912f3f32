"""What the four stand-in stack servers share: the common command-line
options, the failure switches, and a small MCP server over HTTP (plain
JSON-RPC POSTs at the streamable-HTTP path, or an SSE stream with a message
endpoint). Standard library only, so a wheelhouse of our own satisfies it."""

from standin_kit.switches import apply_start_switches, failure_switch
from standin_kit.mcp_http import Tool, serve
from standin_kit.options import add_listen_options

__all__ = ["Tool", "add_listen_options", "apply_start_switches", "failure_switch", "serve"]
