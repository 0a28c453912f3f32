/*
 * Turns a command into a running Windows process. request_for() chooses between the shell form and
 * the quoted argument form and fills a LaunchRequest; the caller may add streams, a directory and
 * an environment, and launch() hands it all to CreateProcessW. Standard streams must be
 * inheritable handles, which the open functions and inheritable_copy() produce. Handles passed in
 * a request stay the caller's, while the null device handles that launch() opens itself are closed
 * when it returns.
 */
#include "proc/launch_windows.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/paths.h"
#include "proc/argv_quoting.h"
#include "proc/wide_windows.h"

namespace tavrin::proc::win {
namespace {

// The security descriptor stays null, which gives the object the default one; only the inherit
// flag matters here.
SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

// The variables sorted by name without regard to case, as Windows keeps
// them, each "NAME=value\0", the block closed by one more "\0".
std::wstring environment_block(const Environment& env) {
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  for (const auto& [name, value] : env) entries.emplace_back(widen(name), widen(value));
  // An ordinal comparison does not depend on the user's locale, so the order is the same on every
  // host.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.first.c_str(), static_cast<int>(a.first.size()),
                                b.first.c_str(), static_cast<int>(b.first.size()),
                                TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& [name, value] : entries) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  // With no variables there is no entry terminator to precede the closing one, and an empty block
  // still needs two zeros.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The attribute list that limits inheritance to the given handles.
class HandleList {
 public:
  // The attribute list stores a pointer to the handle array and does not copy it, so handles_ must
  // stay alive and unchanged as long as list_ is used. That is why the class keeps its own array
  // and cannot be copied. When either step fails, get() returns null.
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    // This call is expected to fail; its purpose is to report the size needed for one attribute.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      // An initialized list has to be deleted; clearing list_ keeps the destructor from doing it a
      // second time.
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// The quoting rules work on UTF-8, so the argument goes there and back.
std::wstring quote_argument(std::wstring_view argument) { return widen(windows_quote_argument(narrow(argument))); }

std::wstring command_line(const Argv& args) { return widen(windows_command_line(args)); }

std::wstring shell_path() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"ComSpec", buffer, MAX_PATH);
  // Zero means the variable is absent or empty. When the buffer is too small the call returns the
  // size it needs, which is not below MAX_PATH, so such a result is not read as text.
  if (length > 0 && length < MAX_PATH) return std::wstring(buffer, length);
  length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return std::wstring(buffer, length) + L"\\cmd.exe";
  return L"cmd.exe";
}

// With /s cmd.exe removes just the first and the last quote after /c: the line "a b.exe" "c",
// quotes included, is wrapped as ""a b.exe" "c"" and comes out as it went in. /d skips the AutoRun
// commands from the registry.
std::wstring shell_command_line(std::string_view line) {
  return L"cmd.exe /d /s /c \"" + widen(line) + L"\"";
}

Handle open_null_input() {
  auto attributes = inheritable();
  return Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle open_null_output() {
  auto attributes = inheritable();
  return Handle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle open_append(const std::filesystem::path& file) {
  auto attributes = inheritable();
  // Append access without general write access makes the system put each write at the current end
  // of the file, so several writers do not overwrite one another. Sharing delete lets the file be
  // renamed or removed while a child still holds it.
  return Handle(CreateFileW(file.native().c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle inheritable_copy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  // The copy has the same access as the original but is inheritable, and the original's own
  // inherit flag stays as it was.
  if (!DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return {};
  return Handle(copy);
}

// Settles the three streams, limits inheritance to them, then starts the process. On failure the
// result has the error set and no handles; on success it owns both the process and the thread
// handle.
Launched launch(const LaunchRequest& request) {
  Handle null_input;
  Handle null_output;
  if (request.input == nullptr) null_input = open_null_input();
  if (request.output == nullptr) null_output = open_null_output();
  // Without the null device the child would have to get this program's own
  // streams or none at all; it gets neither and does not start.
  if ((request.input == nullptr && !null_input) || (request.output == nullptr && !null_output)) {
    Launched failed;
    failed.error = GetLastError();
    return failed;
  }
  const HANDLE input = request.input != nullptr ? request.input : null_input.get();
  const HANDLE output = request.output != nullptr ? request.output : null_output.get();

  // Each handle is listed once, even when output and error are the same one, and an absent error
  // stream is left out.
  std::vector<HANDLE> handles;
  for (const HANDLE handle : {input, output, request.error})
    if (handle != nullptr && std::find(handles.begin(), handles.end(), handle) == handles.end())
      handles.push_back(handle);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = request.error;

  DWORD flags = request.creation_flags | CREATE_UNICODE_ENVIRONMENT;
  // Declared outside the block below because startup points into it until CreateProcessW has
  // returned.
  std::optional<HandleList> handle_list;
  if (!handles.empty()) {
    handle_list.emplace(handles);
    if (handle_list->get() != nullptr) {
      startup.lpAttributeList = handle_list->get();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }

  std::wstring line = request.command_line;  // CreateProcessW may write into it
  // Left unset, it becomes a null pointer below and the child gets a copy of this process's
  // environment; an empty set of variables gives a truly empty one.
  std::optional<std::wstring> block;
  if (request.env) block = environment_block(*request.env);

  PROCESS_INFORMATION info{};
  // The inherit flag must be TRUE for a handle list to work; the list then narrows what is
  // inherited.
  const BOOL started = CreateProcessW(
      request.application.empty() ? nullptr : request.application.c_str(), line.data(), nullptr,
      nullptr, handles.empty() ? FALSE : TRUE, flags, block ? block->data() : nullptr,
      request.cwd ? request.cwd->native().c_str() : nullptr, &startup.StartupInfo, &info);
  Launched launched;
  if (!started) {
    launched.error = GetLastError();
    return launched;
  }
  launched.process.reset(info.hProcess);
  launched.thread.reset(info.hThread);
  launched.pid = static_cast<Pid>(info.dwProcessId);
  return launched;
}

LaunchRequest request_for(const Argv& args, bool shell) {
  LaunchRequest request;
  if (shell) {
    // The shell's path is given as the application, so the "cmd.exe" that begins the command line
    // is not searched for.
    request.application = shell_path();
    request.command_line = shell_command_line(args.empty() ? std::string() : args.front());
  } else {
    request.command_line = command_line(args);
    // A program given by its full path starts exactly that file: without the
    // application name CreateProcessW would search for the first token,
    // looking in the current directory before the path's own.
    if (!args.empty()) {
      const std::filesystem::path program = path_from_utf8(args.front());
      // An application name gets no ".exe" added, so a path without an extension is left to the
      // usual search, which does add it.
      if (program.is_absolute() && program.has_extension()) request.application = program.wstring();
    }
  }
  return request;
}

}  // namespace tavrin::proc::win
