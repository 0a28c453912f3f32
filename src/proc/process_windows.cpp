// Running and starting programs on Windows: run-and-wait through pipes, the
// detached start of a long-lived server with its output in a log file, and
// the Windows answers the platform-free half asks for.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "proc/capture_windows.h"
#include "proc/launch_windows.h"
#include "proc/process.h"
#include "proc/process_detail.h"
#include "proc/wide_windows.h"

namespace tavrin::proc {
namespace {

// The errors that mean the program (or a directory on its path) is not there.
bool is_not_found(unsigned long error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Being noreturn lets `run` end on this call without a return value after its switch.
[[noreturn]] void throw_start_error(unsigned long error, const std::filesystem::path& program) {
  throw_file_error("cannot start", program, windows_error_code(error));
}

// An empty argument list gives an empty path, so reporting a failed start never reads the front of
// an empty vector.
std::filesystem::path program_path(const Argv& args) {
  return args.empty() ? std::filesystem::path() : std::filesystem::path(win::widen(args.front()));
}

}  // namespace

nlohmann::ordered_json run(const Argv& args, const RunOptions& options) {
  if (!options.execute) return detail::dry_run_record(args, options);
  detail::log_run(args, options);
  // Finished and timed-out runs return from the switch; only a failed start goes on below it.
  const auto captured = win::run_captured(args, options.cwd, options.env, options.timeout);
  switch (captured.outcome) {
    case win::Captured::Outcome::finished:
      return detail::finished_record(args, captured.exit_code, captured.out, captured.err);
    case win::Captured::Outcome::timed_out:
      return detail::failed_record(args, detail::timed_out_message(options.timeout));
    case win::Captured::Outcome::not_started:
      break;
  }
  // A missing program becomes a failed record the caller can read, while any other start error,
  // such as ERROR_ACCESS_DENIED, is thrown.
  if (is_not_found(captured.start_error))
    return detail::failed_record(args, windows_error_code(captured.start_error).message());
  throw_start_error(captured.start_error, program_path(args));
}

// Returns as soon as the program is launched, without waiting for it or putting it in a job. The
// request holds raw handles, so `log` and `input` must outlive the launch call.
Pid spawn_detached(const Argv& args, const DetachedOptions& options) {
  const auto& log_file = options.log_file;
  // A bare name such as "server.log" has no parent path, so there is no directory to create.
  if (log_file.has_parent_path()) std::filesystem::create_directories(log_file.parent_path());
  const win::Handle log = win::open_append(log_file);
  if (!log) throw_file_error("cannot open the log file", log_file, last_os_error());
  const win::Handle input = win::open_null_input();

  auto request = win::request_for(args, options.shell);
  request.cwd = options.cwd;
  request.env = options.env;
  request.input = input.get();
  request.output = log.get();
  request.error = log.get();
  // Without this program's console and in a group of its own, the server does not get a Ctrl+C
  // typed there.
  request.creation_flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  const auto launched = win::launch(request);
  if (!launched.process) throw_start_error(launched.error, program_path(args));
  return launched.pid;
}

namespace detail {

std::optional<std::string> capture_stdout(const Argv& args, std::chrono::duration<double> timeout) {
  constexpr std::size_t kWholeUpTo = 8 * 1024 * 1024;
  auto captured = win::run_captured(args, std::nullopt, std::nullopt, timeout, kWholeUpTo);
  // A timeout and a failed start both give nothing. The exit code is not looked at, so a program
  // that ends with 1 still has its output returned.
  if (captured.outcome != win::Captured::Outcome::finished) return std::nullopt;
  return captured.out.bytes();
}

// -n keeps addresses and ports numeric, and -o adds the owning process id.
Argv listeners_command() { return {"netstat", "-ano", "-p", "tcp"}; }

std::vector<Listener> parse_listeners(std::string_view text, int port) { return parse_netstat(text, port); }

// netstat is the only table read here.
bool surely_unheld(int) { return false; }

std::filesystem::path venv_python_relative() {
  return std::filesystem::path(L".venv") / L"Scripts" / L"python.exe";
}

std::string_view bare_python() { return "python.exe"; }

}  // namespace detail

}  // namespace tavrin::proc
