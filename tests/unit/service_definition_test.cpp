// The boot definitions: the NSSM commands and the systemd unit, and the
// values they refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/paths.h"
#include "stack/service_definition.h"
#include "temp_dir.h"

namespace tavrin::stack::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::write_file;

// The operating system is an argument, so the Windows commands can be checked on any platform. The
// last argument replaces the default service name in every command.
TEST(ServiceAutostart, WindowsGetsFiveNssmCommandsForTheProjectService) {
  const proc::Argv command = {"C:\\stack\\servers\\onec\\.venv\\Scripts\\python.exe", "server.py", "--config-file",
                              "C:\\stack\\etc\\onec.configs.yaml", "--port", "8776"};
  const auto definition =
      autostart_definition("onec", command, path_from_utf8("C:\\stack\\servers\\onec"), "windows", "mcp-tundrik-onec");
  // The program and the directories are quoted even without blanks, while plain arguments such as
  // `server.py` and the yaml path are not. Both output streams go to one log in the server's
  // directory, named after the server "onec" and not after the service.
  const Json expected = {
      {"manager", "nssm"},
      {"service", "mcp-tundrik-onec"},
      {"commands",
       {"nssm install mcp-tundrik-onec \"C:\\stack\\servers\\onec\\.venv\\Scripts\\python.exe\" server.py "
        "--config-file C:\\stack\\etc\\onec.configs.yaml --port 8776",
        "nssm set mcp-tundrik-onec AppDirectory \"C:\\stack\\servers\\onec\"",
        "nssm set mcp-tundrik-onec AppStdout \"C:\\stack\\servers\\onec\\onec.out.log\"",
        "nssm set mcp-tundrik-onec AppStderr \"C:\\stack\\servers\\onec\\onec.out.log\"",
        "nssm start mcp-tundrik-onec"}},
  };
  EXPECT_EQ(definition, expected);
}

// No service name is passed, so it is derived from the server name: "onec" becomes `mcp-onec`, in
// the unit's path as well as in its description. The text ends without a line end, so whoever
// writes it to a file adds one.
TEST(ServiceAutostart, ElsewhereAnUnitFileWithoutAFinalLineEnd) {
  const proc::Argv command = {"/srv/stack/servers/onec/.venv/bin/python", "server.py", "--port", "8766"};
  const auto definition = autostart_definition("onec", command, path_from_utf8("/srv/stack/servers/onec"), "linux");
  const Json expected = {
      {"manager", "systemd"},
      {"service", "mcp-onec"},
      {"unit_file", "/etc/systemd/system/mcp-onec.service"},
      {"unit",
       "[Unit]\n"
       "Description=mcp-onec (1C MCP stack)\n"
       "After=network.target\n"
       "\n"
       "[Service]\n"
       "WorkingDirectory=/srv/stack/servers/onec\n"
       "ExecStart=/srv/stack/servers/onec/.venv/bin/python server.py --port 8766\n"
       "Restart=on-failure\n"
       "\n"
       "[Install]\n"
       "WantedBy=default.target"},
  };
  EXPECT_EQ(definition, expected);
}

// Each argument must reach the program as the one value it was, whatever blanks, quotes or special
// characters it holds. The systemd and NSSM forms are checked apart because their quoting rules
// differ.
TEST(ServiceAutostart, ValuesStayOneArgumentEach) {
  struct Case {
    const char* what;
    proc::Argv command;
    std::string directory;
    std::string exec_start;
    std::string working_directory;
  };
  // For ExecStart, blanks, quotes and backslashes bring double quotes around the argument, with
  // the last two escaped inside. "%" is doubled, with or without quotes: `50%` becomes `50%%`. An
  // empty argument is written as `""`, or it would vanish. WorkingDirectory takes the rest of its
  // line, so a blank there needs no quotes, but "%" is still doubled.
  const Case cases[] = {
      {"plain", {"/srv/py", "server.py", "--port", "8766"}, "/srv/onec", "/srv/py server.py --port 8766", "/srv/onec"},
      {"blanks", {"/srv/my stack/py", "a b"}, "/srv/my stack", "\"/srv/my stack/py\" \"a b\"", "/srv/my stack"},
      {"Cyrillic", {"/srv/стек/py", "сервер.py"}, "/srv/стек", "/srv/стек/py сервер.py", "/srv/стек"},
      {"percent", {"/srv/100% ready/py", "50%"}, "/srv/100%", "\"/srv/100%% ready/py\" 50%%", "/srv/100%%"},
      {"quotes", {"/srv/py", "say \"hi\""}, "/srv", "/srv/py \"say \\\"hi\\\"\"", "/srv"},
      {"backslash", {"/srv/py", "C:\\dir"}, "/srv", "/srv/py \"C:\\\\dir\"", "/srv"},
      // In the program's path systemd leaves "$" alone.
      {"dollar", {"/srv/$py", "$HOME"}, "/srv", "/srv/$py $$HOME", "/srv"},
      {"empty argument", {"/srv/py", ""}, "/srv", "/srv/py \"\"", "/srv"},
  };
  for (const auto& c : cases) {
    const auto unit = autostart_definition("onec", c.command, path_from_utf8(c.directory), "linux")["unit"];
    const auto text = unit.get<std::string>();
    // The line ends on both sides make this a match of the whole line; text before or after the
    // expected value would fail it.
    EXPECT_NE(text.find("\nExecStart=" + c.exec_start + "\n"), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(text.find("\nWorkingDirectory=" + c.working_directory + "\n"), std::string::npos) << c.what << "\n" << text;
  }

  struct WindowsCase {
    const char* what;
    proc::Argv command;
    std::string directory;
    std::string install;
    std::string app_directory;
  };
  // `&` and `|` must stand inside quotes, or cmd would end the command there and run the rest as
  // another. "%" stays single here, unlike in the unit. For the trailing backslash, `C:\out dir\`
  // is written as `"C:\out dir\\"`.
  const WindowsCase windows_cases[] = {
      {"blanks and Cyrillic",
       {"C:\\Program Files\\Py\\python.exe", "server.py", "--config", "C:\\стек\\etc\\my config.json"},
       "C:\\стек\\servers\\onec",
       "nssm install S \"C:\\Program Files\\Py\\python.exe\" server.py --config \"C:\\стек\\etc\\my config.json\"",
       "nssm set S AppDirectory \"C:\\стек\\servers\\onec\""},
      {"cmd operators", {"C:\\py.exe", "a&b", "x|y", "50%"}, "C:\\s",
       "nssm install S \"C:\\py.exe\" \"a&b\" \"x|y\" 50%", "nssm set S AppDirectory \"C:\\s\""},
      // A backslash before the closing quote would escape it.
      {"trailing backslash", {"C:\\py.exe", "C:\\out dir\\"}, "C:\\my dir\\",
       "nssm install S \"C:\\py.exe\" \"C:\\out dir\\\\\"", "nssm set S AppDirectory \"C:\\my dir\\\\\""},
  };
  for (const auto& c : windows_cases) {
    // The order of the commands is fixed by the first test: install at 0, AppDirectory at 1. The
    // short service name "S" keeps the expected strings readable.
    const auto commands = autostart_definition("onec", c.command, path_from_utf8(c.directory), "windows", "S")["commands"];
    EXPECT_EQ(commands[0], c.install) << c.what;
    EXPECT_EQ(commands[1], c.app_directory) << c.what;
  }
}

// Some values have no faithful form in the target, so the definition is refused with a ValueError
// that names the value and the reason, and no altered text is returned.
TEST(ServiceAutostart, RefusesWhatCannotBeWrittenSafely) {
  struct Case {
    const char* os;
    proc::Argv command;
    std::string directory;
    std::string error;
  };
  // A line break is refused on both systems and in the directory as well as in the arguments: the
  // first case would otherwise add an ExecStartPre line to the unit. The messages show the break
  // as `\n` or `\r`, which keeps them on one line. A double quote is refused for NSSM only; the
  // unit can escape it.
  const Case cases[] = {
      {"linux", {"/srv/py", "a\nExecStartPre=/bin/rm -rf /"}, "/srv",
       "cannot write the argument 'a\\nExecStartPre=/bin/rm -rf /' into the systemd unit: it holds a line break, "
       "which would start a line of its own there"},
      {"linux", {"/srv/py"}, "/srv/a\rb",
       "cannot write the working directory '/srv/a\\rb' into the systemd unit: it holds a line break, which would "
       "start a line of its own there"},
      {"windows", {"C:\\py.exe", "x\r\ny"}, "C:\\s",
       "cannot write the argument 'x\\r\\ny' into the NSSM commands: it holds a line break, which would start a "
       "line of its own there"},
      {"windows", {"C:\\py.exe", "say \"hi\""}, "C:\\s",
       "cannot write the argument 'say \"hi\"' into the NSSM commands: it holds a double quote, which no Windows "
       "path and no quoted cmd argument can carry"},
  };
  for (const auto& c : cases) {
    try {
      autostart_definition("onec", c.command, path_from_utf8(c.directory), c.os);
      // Reached only if nothing was thrown. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << c.error;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace tavrin::stack::service
