"""A small MCP server over HTTP: JSON-RPC requests POSTed at "<prefix>/mcp"
answered as JSON (streamable HTTP without streaming), or an event stream at
"<prefix>/sse" whose messages are POSTed to "<prefix>/messages" (SSE).
Enough for a client to initialise, list the tools and call them; GET pages
answer JSON objects. A failure to listen is written to standard error and
ends the process with 1, as a real server reports it in its log."""

import json
import queue
import socket
import sys
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

PROTOCOL_VERSION = "2025-03-26"


class Tool:
    """One tool: `handler(arguments)` gives a JSON-able object."""

    def __init__(self, name, description, handler, properties=None, required=()):
        self.name = name
        self.description = description
        self.handler = handler
        self.schema = {"type": "object", "properties": properties or {}, "required": list(required)}

    def listing(self):
        return {"name": self.name, "description": self.description, "inputSchema": self.schema}


def transport_path(transport):
    return "/sse" if transport == "sse" else "/mcp"


class _Endpoint:
    def __init__(self, name, version, tools):
        self.name = name
        self.version = version
        self.tools = {tool.name: tool for tool in tools}

    def answer(self, message):
        """The response object of one JSON-RPC message, or None for a notification."""
        method = message.get("method")
        ident = message.get("id")
        if ident is None:
            return None
        params = message.get("params") or {}
        if method == "initialize":
            result = {
                "protocolVersion": params.get("protocolVersion", PROTOCOL_VERSION),
                "capabilities": {"tools": {}},
                "serverInfo": {"name": self.name, "version": self.version},
            }
        elif method == "ping":
            result = {}
        elif method == "tools/list":
            result = {"tools": [tool.listing() for tool in self.tools.values()]}
        elif method == "tools/call":
            result = self._call(params.get("name"), params.get("arguments") or {})
        else:
            return {"jsonrpc": "2.0", "id": ident, "error": {"code": -32601, "message": f"no method {method}"}}
        return {"jsonrpc": "2.0", "id": ident, "result": result}

    def _call(self, name, arguments):
        tool = self.tools.get(name)
        if tool is None:
            return {"content": [{"type": "text", "text": f"unknown tool {name}"}], "isError": True}
        try:
            value = tool.handler(arguments)
        except Exception as error:  # a tool's failure is its answer, not the server's end
            return {"content": [{"type": "text", "text": f"{type(error).__name__}: {error}"}], "isError": True}
        return {"content": [{"type": "text", "text": json.dumps(value, ensure_ascii=False)}],
                "structuredContent": value, "isError": False}


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Server6(_Server):
    address_family = socket.AF_INET6


def serve(name, version, host, port, transport, endpoints, pages=None):
    """Serves until the process ends. `endpoints` maps a path prefix ("" or
    "/configs/x") to its tools; `pages` maps a GET path to a function giving
    the object to answer."""
    path = transport_path(transport)
    mcp = {prefix + path: _Endpoint(name, version, tools) for prefix, tools in endpoints.items()}
    messages = {prefix + "/messages": mcp[prefix + path] for prefix in endpoints} if path == "/sse" else {}
    sessions = {}
    pages = pages or {}

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def _send(self, code, body=b"", content_type="application/json"):
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def _json(self, code, value):
            self._send(code, json.dumps(value, ensure_ascii=False).encode("utf-8"))

        def do_GET(self):
            url = urlsplit(self.path)
            url = url._replace(path=unquote(url.path))
            if url.path in pages:
                return self._json(200, pages[url.path]())
            if path == "/sse" and url.path in mcp:
                return self._stream(url.path[: -len(path)])
            self._json(404, {"error": f"nothing at {url.path}"})

        def do_POST(self):
            url = urlsplit(self.path)
            url = url._replace(path=unquote(url.path))
            length = int(self.headers.get("Content-Length") or 0)
            try:
                message = json.loads(self.rfile.read(length) or b"null")
            except ValueError:
                return self._json(400, {"error": "not JSON"})
            if not isinstance(message, dict):
                return self._json(400, {"error": "one JSON-RPC message per request"})
            if path == "/mcp" and url.path in mcp:
                response = mcp[url.path].answer(message)
                return self._send(202) if response is None else self._json(200, response)
            if url.path in messages:
                session = sessions.get((parse_qs(url.query).get("session_id") or [""])[0])
                if session is None:
                    return self._json(404, {"error": "unknown session"})
                response = messages[url.path].answer(message)
                if response is not None:
                    session.put(response)
                return self._send(202)
            self._json(404, {"error": f"nothing at {url.path}"})

        def _stream(self, prefix):
            session_id = uuid.uuid4().hex
            outbox = sessions[session_id] = queue.Queue()
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            try:
                self._event("endpoint", f"{prefix}/messages?session_id={session_id}")
                while True:
                    try:
                        self._event("message", json.dumps(outbox.get(timeout=15), ensure_ascii=False))
                    except queue.Empty:
                        self.wfile.write(b": keep-alive\n\n")
                        self.wfile.flush()
            except OSError:
                pass
            finally:
                sessions.pop(session_id, None)
                self.close_connection = True

        def _event(self, kind, data):
            self.wfile.write(f"event: {kind}\ndata: {data}\n\n".encode("utf-8"))
            self.wfile.flush()

    server_class = _Server6 if ":" in host else _Server
    try:
        server = server_class((host, port), Handler)
    except OSError as error:
        print(f"{name}: cannot listen on {host}:{port}: {error}", file=sys.stderr, flush=True)
        sys.exit(1)
    print(f"{name}: serving MCP on http://{host}:{port} ({', '.join(sorted(mcp))})", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
