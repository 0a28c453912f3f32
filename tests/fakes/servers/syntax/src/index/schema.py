"""The index's layout and the parser version it is built with: an index whose
`meta` table holds another parser_version is stale and must be rebuilt."""

PARSER_VERSION = "3"

TABLES = (
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE pages (path TEXT PRIMARY KEY, size INTEGER NOT NULL)",
)
