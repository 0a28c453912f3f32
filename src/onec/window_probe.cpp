#include "onec/window_probe.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"

namespace tavrin::onec {

std::vector<Dialog> modal(const std::vector<WindowRow>& rows) {
  std::vector<Dialog> found;
  for (const auto& row : rows) {
    if (!row.owned || !row.enabled || row.owner_enabled != false) continue;
    if (!std::string_view(row.klass).starts_with(FRAME_CLASS_PREFIX)) continue;
    found.push_back({.title = row.title, .klass = row.klass, .hwnd = row.hwnd});
  }
  return found;
}

namespace {

class SystemWindowProbe final : public WindowProbe {
 public:
  std::vector<Dialog> dialogs(proc::Pid pid) override { return onec::dialogs(pid); }
  std::vector<DialogText> dialog_text(proc::Pid pid) override { return onec::dialog_text(pid); }
  int confirm_security_warning(proc::Pid pid, std::string_view file_name) override {
    return onec::confirm_security_warning(pid, file_name);
  }
};

}  // namespace

WindowProbe& system_window_probe() {
  static SystemWindowProbe probe;
  return probe;
}

namespace uia {

namespace {

// The four characters that open or close a single-quoted PowerShell string.
constexpr std::string_view kSingleQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

// Console output as UTF-8, the automation assemblies, the process's dialogs
// (top-level elements of the process and every platform dialog window in or
// below them: UI Automation places an owned window under its owner) and the
// text of a dialog (the names of its elements that are not buttons, bars,
// menus or windows).
std::string prelude(proc::Pid pid) {
  return fmt::format(R"PS([Console]::OutputEncoding = [Text.Encoding]::UTF8
Add-Type -AssemblyName UIAutomationClient
Add-Type -AssemblyName UIAutomationTypes
$Auto = [Windows.Automation.AutomationElement]
$Types = [Windows.Automation.ControlType]
$Scope = [Windows.Automation.TreeScope]
$ByProcess = New-Object Windows.Automation.PropertyCondition($Auto::ProcessIdProperty, {pid})
$Windows = New-Object Windows.Automation.PropertyCondition($Auto::ControlTypeProperty, $Types::Window)
$Buttons = New-Object Windows.Automation.PropertyCondition($Auto::ControlTypeProperty, $Types::Button)
$NotText = @($Types::Button, $Types::ToolBar, $Types::MenuItem, $Types::MenuBar, $Types::Window)
function Get-Dialogs {{
  foreach ($top in $Auto::RootElement.FindAll($Scope::Children, $ByProcess)) {{
    foreach ($window in $top.FindAll($Scope::Subtree, $Windows)) {{
      if ($window.Current.ClassName -like '{pattern}') {{ $window }}
    }}
  }}
}}
function Get-DialogText($dialog) {{
  $lines = @()
  foreach ($element in $dialog.FindAll($Scope::Descendants, [Windows.Automation.Condition]::TrueCondition)) {{
    if ($NotText -contains $element.Current.ControlType) {{ continue }}
    $name = $element.Current.Name
    if ($name -and $name.Trim()) {{ $lines += $name.Trim() }}
  }}
  ,$lines
}}
function Get-ButtonNames($dialog) {{
  $names = @()
  foreach ($button in $dialog.FindAll($Scope::Descendants, $Buttons)) {{
    $name = $button.Current.Name
    if ($name -and $name.Trim()) {{ $names += $name.Trim() }}
  }}
  ,$names
}}
)PS",
                     fmt::arg("pid", pid), fmt::arg("pattern", DIALOG_CLASS_PATTERN));
}

}  // namespace

std::string single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (std::size_t at = 0; at < text.size();) {
    const auto quote = std::find_if(std::begin(kSingleQuotes), std::end(kSingleQuotes),
                                    [&](std::string_view mark) { return text.substr(at).starts_with(mark); });
    if (quote != std::end(kSingleQuotes)) {
      quoted += *quote;
      quoted += *quote;
      at += quote->size();
    } else {
      quoted.push_back(text[at++]);
    }
  }
  return quoted + "'";
}

std::string dialog_text_script(proc::Pid pid) {
  return prelude(pid) + R"PS($found = @()
foreach ($dialog in Get-Dialogs) {
  $found += [pscustomobject]@{ title = $dialog.Current.Name; text = (Get-DialogText $dialog); buttons = (Get-ButtonNames $dialog) }
}
ConvertTo-Json -InputObject @($found) -Compress -Depth 4
)PS";
}

// The file name must stand in the warning as a whole name: a warning about
// xdata.epf or data.epf.bak is not one about data.epf. Any character that
// cannot be part of a name (not a letter, digit, "_", "-" or ".") bounds it,
// whatever the platform's text wraps it in: a path separator, quotes of any
// kind, brackets. A dot after it counts as a boundary only when no name
// character follows (the end of a sentence). Only the button named exactly
// "Да" is pressed.
std::string confirm_script(proc::Pid pid, std::string_view file_name) {
  return prelude(pid) + fmt::format(R"PS($File = {file}
$Named = '{before}' + [regex]::Escape($File) + '{after}'
foreach ($dialog in Get-Dialogs) {{
  $text = (Get-DialogText $dialog) -join "`n"
  if (-not $text.Contains('{mark}')) {{ continue }}
  if ($text -notmatch $Named) {{ continue }}
  foreach ($button in $dialog.FindAll($Scope::Descendants, $Buttons)) {{
    if ($button.Current.Name -and $button.Current.Name.Trim() -ceq 'Да') {{
      try {{ $button.SetFocus() }} catch {{ }}
      try {{ $button.GetCurrentPattern([Windows.Automation.InvokePattern]::Pattern).Invoke() }} catch {{ }}
      'hwnd:' + $dialog.Current.NativeWindowHandle
      break
    }}
  }}
}}
)PS",
                                    fmt::arg("file", single_quoted(file_name)), fmt::arg("mark", SECURITY_MARK),
                                    fmt::arg("before", FILE_NAME_BEFORE), fmt::arg("after", FILE_NAME_AFTER));
}

namespace {

using Json = nlohmann::json;

std::vector<std::string> strings_of(const Json& value) {
  std::vector<std::string> found;
  if (value.is_string()) {
    found.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (item.is_string()) found.push_back(item.get<std::string>());
  }
  return found;
}

DialogText entry_of(const Json& object) {
  DialogText entry;
  if (const auto title = object.find("title"); title != object.end() && title->is_string())
    entry.title = title->get<std::string>();
  std::vector<std::string> lines;
  if (const auto text = object.find("text"); text != object.end()) {
    for (auto& line : strings_of(*text))
      if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
  }
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  entry.text = std::string(first_characters(joined, DIALOG_TEXT_LIMIT));
  if (const auto buttons = object.find("buttons"); buttons != object.end()) {
    for (auto& name : strings_of(*buttons))
      if (!name.empty()) entry.buttons.push_back(std::move(name));
  }
  return entry;
}

}  // namespace

std::vector<DialogText> parse_dialog_text(std::string_view output) {
  const Json parsed = Json::parse(output, nullptr, /*allow_exceptions=*/false);
  std::vector<DialogText> entries;
  if (parsed.is_object()) {
    entries.push_back(entry_of(parsed));
  } else if (parsed.is_array()) {
    for (const auto& item : parsed)
      if (item.is_object()) entries.push_back(entry_of(item));
  }
  return entries;
}

std::vector<WindowHandle> parse_answered(std::string_view output) {
  std::vector<WindowHandle> handles;
  for (const auto raw : split_lines(output)) {
    const auto line = trim(raw);
    if (!line.starts_with("hwnd:")) continue;
    const auto number = trim(line.substr(5));
    WindowHandle handle = 0;
    const auto [end, failed] = std::from_chars(number.data(), number.data() + number.size(), handle);
    if (failed == std::errc() && end == number.data() + number.size()) handles.push_back(handle);
  }
  return handles;
}

}  // namespace uia

}  // namespace tavrin::onec
