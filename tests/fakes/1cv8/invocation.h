#pragma once
// One command line of the fake 1cv8, taken apart the way the platform reads
// it: the mode first, then the connection, authentication and start-up keys,
// and in DESIGNER one batch command whose options run up to `/Out`.

#include <optional>
#include <string>
#include <vector>

namespace fake1cv8 {

enum class Mode { Designer, Enterprise, CreateInfobase };

struct Invocation {
  Mode mode = Mode::Designer;
  std::optional<std::string> file_dir;  // /F <dir>
  std::optional<std::string> server;    // /S <srvr>/<ref>
  std::optional<std::string> user;      // /N<user>
  std::string password;                 // /P<password>; empty when not given
  bool dialogs_disabled = false;        // /DisableStartupDialogs
  std::optional<std::string> out_log;   // /Out <file>
  std::string batch_key;                // DESIGNER: the batch command as written, e.g. /DumpIB
  std::vector<std::string> batch_args;  // its options, in order
  std::optional<std::string> epf;       // ENTERPRISE: /Execute <file>
  std::string c_param;                  // ENTERPRISE: /C<parameter>
  std::string conn_string;              // CREATEINFOBASE: File="<dir>";Locale="ru_RU";
  bool add_to_list = false;             // CREATEINFOBASE: /AddToList [name]
  std::string list_name;
  std::string error;  // the log line for a command line the platform would reject
  std::vector<std::string> arguments;  // the whole command line as given
};

// Absent when the first argument names no mode: there is nothing to run then.
std::optional<Invocation> parse_invocation(const std::vector<std::string>& arguments);

// The command key fault files match: the batch key in DESIGNER, else the mode's name.
std::string fault_key(const Invocation& invocation);

}  // namespace fake1cv8
