/*
 * Lists a process's top-level windows through the window manager, and reads or answers its dialogs
 * through PowerShell scripts. The check for modal dialogs is the cheap path: one enumeration fills
 * rows and modal() filters them. Dialog text and the security warning take the slow path: a script
 * made for the pid runs in a child PowerShell, and what it prints is parsed into entries or window
 * handles, the handles then getting a posted Enter. Window enumeration throws on failure and
 * dialogs() turns that into an empty answer, while script failures already end as empty text in
 * run_uia.
 */
#include "onec/window_probe.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include <windows.h>

#include "core/logging.h"
#include "core/text.h"
#include "core/wide_windows.h"
#include "proc/process_tree.h"

namespace tavrin::onec {

namespace {

// Bounds one PowerShell call. The caller is blocked meanwhile, so a single probe can hold up a
// watching loop for this long.
constexpr auto kScriptLimit = std::chrono::seconds(60);
constexpr auto kWaitBeforeEnter = std::chrono::milliseconds(400);

HWND handle_of(WindowHandle hwnd) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd)); }
WindowHandle number_of(HWND hwnd) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd)); }

std::string title_of(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  // One character more than the length, because GetWindowTextW writes a terminating null. The
  // title can change between the two calls, so the string is then cut to what was really copied.
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(hwnd, title.data(), length + 1);
  title.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return win::narrow(title);
}

std::string class_of(HWND hwnd) {
  wchar_t name[256] = {};
  const int length = GetClassNameW(hwnd, name, 256);
  return length > 0 ? win::narrow(std::wstring_view(name, static_cast<std::size_t>(length))) : std::string();
}

// Travels through EnumWindows as the LPARAM: pid is the filter, rows collects the matches.
struct Enumeration {
  DWORD pid = 0;
  std::vector<WindowRow> rows{};
};

// Returns TRUE for skipped windows too, since FALSE would stop the enumeration and make
// EnumWindows report failure.
BOOL CALLBACK add_window(HWND hwnd, LPARAM context) {
  auto& enumeration = *reinterpret_cast<Enumeration*>(context);
  DWORD owner_pid = 0;
  // The process that created the window; the owner read below is another window, the one a dialog
  // stands over.
  GetWindowThreadProcessId(hwnd, &owner_pid);
  if (owner_pid != enumeration.pid || !IsWindowVisible(hwnd)) return TRUE;
  const HWND owner = GetWindow(hwnd, GW_OWNER);
  WindowRow row{.hwnd = number_of(hwnd),
                .title = title_of(hwnd),
                .klass = class_of(hwnd),
                .owned = owner != nullptr,
                .enabled = IsWindowEnabled(hwnd) != FALSE};
  if (owner != nullptr) row.owner_enabled = IsWindowEnabled(owner) != FALSE;
  enumeration.rows.push_back(std::move(row));
  return TRUE;
}

// PowerShell's UI Automation, its output as text; empty when PowerShell
// cannot be started, fails to finish in time, or prints nothing.
std::string run_uia(const std::string& script) {
  try {
    const auto captured = proc::run_captured(
        {"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script},
        {.timeout = kScriptLimit});
    // Only these two outcomes are told apart. A script that fails partway still has whatever it
    // printed handed to the parser.
    if (captured.outcome == proc::CapturedRun::Outcome::not_found) {
      log::get(log::kOnec)->debug("UIA probe failed: powershell not found");
      return {};
    }
    if (captured.outcome == proc::CapturedRun::Outcome::timed_out) {
      log::get(log::kOnec)->debug("UIA probe failed: no answer within {}s", kScriptLimit.count());
      return {};
    }
    return std::string(trim(utf8_replaced(captured.out)));
  } catch (const std::exception& failure) {
    log::get(log::kOnec)->debug("UIA probe failed: {}", failure.what());
    return {};
  }
}

}  // namespace

std::vector<WindowRow> window_rows(proc::Pid pid) {
  Enumeration enumeration{.pid = static_cast<DWORD>(pid)};
  if (!EnumWindows(add_window, reinterpret_cast<LPARAM>(&enumeration)))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "EnumWindows");
  return enumeration.rows;
}

std::vector<Dialog> dialogs(proc::Pid pid) {
  if (pid <= 0) return {};
  try {
    return modal(window_rows(pid));
  } catch (const std::exception& failure) {
    log::get(log::kOnec)->debug("window probe for pid {} failed: {}", pid, failure.what());
    return {};
  }
}

std::vector<DialogText> dialog_text(proc::Pid pid) {
  if (pid <= 0) return {};
  return uia::parse_dialog_text(run_uia(uia::dialog_text_script(pid)));
}

int confirm_security_warning(proc::Pid pid, std::string_view file_name) {
  // With an empty name the script's pattern would be only its two boundary checks, which could
  // match a warning about some other file.
  if (pid <= 0 || file_name.empty()) return 0;
  const auto handles = uia::parse_answered(run_uia(uia::confirm_script(pid, file_name)));
  if (handles.empty()) return 0;
  // The invoked button may already be closing the dialog; Enter is the
  // second way in, for a platform build whose button ignores Invoke.
  std::this_thread::sleep_for(kWaitBeforeEnter);
  int pressed = 0;
  // A dialog already gone counts as well: with two handles, one closed by the button and one
  // taking Enter, the answer is 2.
  for (const auto handle : handles)
    if (press_enter(handle)) ++pressed;
  return pressed;
}

// Posted, not sent or typed: neither the foreground nor an unlocked desktop
// is needed, which a service's session does not have.
bool press_enter(WindowHandle hwnd) {
  if (hwnd == 0) return false;
  const HWND window = handle_of(hwnd);
  if (!IsWindow(window) || !IsWindowVisible(window)) return true;
  // Posting only queues the keys, so true means they were accepted, not that the dialog has
  // closed.
  const bool down = PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0) != FALSE;
  const bool up = PostMessageW(window, WM_KEYUP, VK_RETURN, 0) != FALSE;
  if (!down || !up) log::get(log::kOnec)->debug("pressing Enter on window {} failed: error {}", hwnd, GetLastError());
  return down && up;
}

}  // namespace tavrin::onec
