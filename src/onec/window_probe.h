// What a running 1cv8 shows on screen, for the watched runs: its modal
// dialogs (plain window-manager calls, cheap enough for every poll), their
// text and the answer to the platform's security warning (UI Automation
// through PowerShell, because the platform draws a dialog's text itself and no
// ordinary window control holds it), and Enter posted to a dialog.
//
// Every probe answers empty instead of failing: a probe is never the reason a
// run fails. Off Windows there are no windows to look at and every probe
// answers empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/process.h"

namespace tavrin::onec {

// A native window handle as a number; 0 is none.
using WindowHandle = std::uint64_t;

// One visible top-level window of a process.
struct WindowRow {
  WindowHandle hwnd = 0;
  std::string title;
  std::string klass;
  bool owned = false;
  bool enabled = false;
  std::optional<bool> owner_enabled{};  // none when not owned
};

struct Dialog {
  std::string title;
  std::string klass;
  WindowHandle hwnd = 0;

  friend bool operator==(const Dialog&, const Dialog&) = default;
};

struct DialogText {
  std::string title{};
  std::string text{};  // lines, duplicates removed, joined by "\n", at most 3000 characters
  std::vector<std::string> buttons{};

  friend bool operator==(const DialogText&, const DialogText&) = default;
};

inline constexpr std::string_view SECURITY_MARK = "Предупреждение безопасности";
inline constexpr std::string_view FRAME_CLASS_PREFIX = "V8TopLevelFrame";
inline constexpr std::string_view DIALOG_CLASS_PATTERN = "V8TopLevelFrame*sec";
inline constexpr std::size_t DIALOG_TEXT_LIMIT = 3000;

// The modal dialogs among a process's windows: owned, enabled, over an owner
// that is disabled (known to be, not merely unknown), of a platform frame
// class. An owned frame over an enabled owner is a non-modal window that
// blocks nothing; the platform's unnamed auxiliary windows are owned but are
// no frames.
std::vector<Dialog> modal(const std::vector<WindowRow>& rows);

// The probes a watched run looks through; the system's below, scripted ones
// in tests.
class WindowProbe {
 public:
  virtual ~WindowProbe() = default;
  virtual std::vector<Dialog> dialogs(proc::Pid pid) = 0;
  virtual std::vector<DialogText> dialog_text(proc::Pid pid) = 0;
  // The number of security warnings about `file_name` answered.
  virtual int confirm_security_warning(proc::Pid pid, std::string_view file_name) = 0;
};

// This host's windows (empty answers off Windows).
WindowProbe& system_window_probe();

// The system probes one by one.
std::vector<WindowRow> window_rows(proc::Pid pid);  // throws std::system_error
std::vector<Dialog> dialogs(proc::Pid pid);
std::vector<DialogText> dialog_text(proc::Pid pid);
int confirm_security_warning(proc::Pid pid, std::string_view file_name);
// Posts Enter (key down, key up) to the window; a window that no longer
// exists or is hidden counts as closed, so as success.
bool press_enter(WindowHandle hwnd);

// The UI Automation scripts and the reading of their output, kept pure so
// they can be checked on any host.
namespace uia {

// The text as a single-quoted PowerShell string literal: PowerShell ends such
// a literal at any of its four single-quote characters (the ASCII one and the
// typographic ‘ ’ ‚ ‛), and a doubled one stands for itself.
std::string single_quoted(std::string_view text);

// The regular expressions (.NET, and the same in ECMAScript with the "u"
// flag) around the escaped file name in the security warning's text: no
// name character before it, none after it (a dot only when no name
// character follows the dot).
inline constexpr std::string_view FILE_NAME_BEFORE = R"((?<![\p{L}\p{Nd}_.-]))";
inline constexpr std::string_view FILE_NAME_AFTER = R"((?![\p{L}\p{Nd}_-]|\.[\p{L}\p{Nd}_-]))";

std::string dialog_text_script(proc::Pid pid);
std::string confirm_script(proc::Pid pid, std::string_view file_name);

// The JSON the dialog-text script prints: a list of objects (a single object
// counts as one), each made into an entry; anything else gives nothing.
std::vector<DialogText> parse_dialog_text(std::string_view output);
// The handles from lines "hwnd:<number>" the answering script prints.
std::vector<WindowHandle> parse_answered(std::string_view output);

}  // namespace uia

}  // namespace tavrin::onec
