#pragma once
// One run of the fake 1cv8 against an infobase: where the base lives, its
// state, the /Out log being collected and the injected faults that apply.
// Commands change `state` and set `changed`; `finish` saves the state (only
// after a success) and writes the log, as the platform does at exit.

#include <filesystem>
#include <optional>
#include <string>

#include "common/faults.h"
#include "common/infobase_state.h"
#include "common/run_log.h"
#include "invocation.h"

namespace fake1cv8 {

inline constexpr const char* kBaseFile = "1Cv8.1CD";

struct Session {
  explicit Session(const Invocation& invocation) : invocation(invocation) {}

  const Invocation& invocation;
  std::filesystem::path base_dir;
  fake::Json state;
  bool changed = false;
  fake::RunLog log;
  fake::Faults faults;
};

// Directory of a file base, or $FAKE_1C_SERVER_ROOT/<srvr>/<ref> of a server
// base (characters a file name cannot hold in <srvr> become '_'). Absent when
// the run names no base or the server root is not set.
std::optional<std::filesystem::path> base_dir_of(const Invocation& invocation);
std::filesystem::path server_dir(const std::string& srvr, const std::string& ref);

// Everything before the command: command-line errors, faults, the base and
// the sign-in. Gives the exit code when the run ends here.
std::optional<int> open_session(Session& session);

// Logs one line and gives 1, the platform's exit code for a failed batch.
int fail(Session& session, std::string line);

// Saves a changed state after a success, writes the /Out log (left empty by
// `fake-silent`), gives the exit code.
int finish(Session& session, int code);

// The faults that come before any work: a hang, chatter, a silent failure.
std::optional<int> early_faults(Session& session);

}  // namespace fake1cv8
