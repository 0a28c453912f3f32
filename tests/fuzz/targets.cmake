# The fuzz targets and the seconds each one fuzzes in the suite, as
# <name>:<seconds>. The suite's short runs together stay within three
# minutes; longer runs are made by hand (scripts/fuzz.sh <name> <seconds>).
# 0 holds a target's short run back while a finding of it is open; its
# corpus still replays.
# Read by tests/fuzz/CMakeLists.txt (which builds them) and by
# tests/CMakeLists.txt (which runs them).
set(TAVRIN_FUZZ_TARGETS
  jsonrpc:20
  http_head:10
  tool_args:15
  settings:15
  stack_files:20
  platform_outputs:20
  archive:15
  index_meta:10
  console_text:10
  masking:15
  sandbox:20
  shell_words:10)
