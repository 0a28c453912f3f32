#pragma once
// DESIGNER batch mode of the fake 1cv8: the table of batch commands it
// understands, the options each takes, and the commands themselves, which
// work on the session's infobase state and log what the platform would.

#include <string>

#include "batch_options.h"
#include "session.h"

namespace fake1cv8 {

// Runs the one batch command of a DESIGNER command line; gives the exit code.
int run_designer(Session& session);

// The configuration a command works on: the main one, or the extension named
// by -Extension. `node` holds "files" and "applied"; absent with `error` set
// when the extension does not exist and may not be created.
struct Target {
  fake::Json* node = nullptr;
  std::string extension;  // empty for the main configuration
  std::string error;
};
Target find_target(Session& session, const BatchOptions& options, bool create);

// Log line used by every command whose file operand does not exist.
std::string missing_file(const std::string& path);

int check_config(Session& session, const BatchOptions& options);
int check_modules(Session& session, const BatchOptions& options);
int dump_db_cfg_list(Session& session, const BatchOptions& options);
int dump_ib(Session& session, const BatchOptions& options);
int restore_ib(Session& session, const BatchOptions& options);
int dump_cfg(Session& session, const BatchOptions& options);
int load_cfg(Session& session, const BatchOptions& options);
int update_db_cfg(Session& session, const BatchOptions& options);
int delete_cfg(Session& session, const BatchOptions& options);
int dump_config_to_files(Session& session, const BatchOptions& options);
int load_config_from_files(Session& session, const BatchOptions& options);
int dump_external(Session& session, const BatchOptions& options);
int load_external(Session& session, const BatchOptions& options);

}  // namespace fake1cv8
