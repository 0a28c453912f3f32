// The boot entry's pure half: its name, the unit text, the refusals, the
// schtasks and systemctl command lines and the plan, for either system on
// any system. Applying and removing against a recording systemctl are in the
// end-to-end test autostart.test.mjs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths.h"
#include "fresh_runtime.h"
#include "stack/boot_autostart.h"

namespace tavrin::stack::boot {
namespace {

// This path needs no quoting or escaping, so in the cases that use it any quoting in the result
// comes from the settings path.
const proc::Argv kProgram = {"/usr/bin/mcp-tavrin"};

// Builds the four arguments an entry runs: the program, start, --config and the settings path. The
// program is copied first, because the insert changes the list.
proc::Argv with_settings(const std::string& settings_path, const proc::Argv& program = kProgram) {
  proc::Argv command = program;
  command.insert(command.end(), {"start", "--config", settings_path});
  return command;
}

TEST(BootEntry, NameCarriesTheProject) {
  struct Case {
    std::string project;
    std::string name;
  };
  for (const auto& c : {Case{"", "mcp-stack"}, Case{"tundrik", "mcp-tundrik-stack"}}) {
    Settings settings;
    settings.project = c.project;
    // The project goes in the middle of the name: tundrik gives mcp-tundrik-stack. The same name,
    // with .service added, is the unit's file name, so two projects on one host get separate
    // units.
    EXPECT_EQ(entry_name(settings), c.name);
    EXPECT_EQ(path_to_utf8(unit_file(c.name)), "/etc/systemd/system/" + c.name + ".service");
  }
}

TEST(BootEntry, FreshUnitIsTheElevenLines) {
  // The complete text is compared, so a new or moved line in the unit has to be changed here too.
  // RemainAfterExit belongs with oneshot: the start command exits once its work is done, and
  // without the setting systemd would then count the unit as inactive. Of the arguments, only the
  // settings path has a space, so only it is quoted.
  EXPECT_EQ(unit_text("mcp-tundrik-stack", with_settings("/srv/my stack/etc/tavrin.yaml")),
            "[Unit]\n"
            "Description=mcp-tundrik-stack (1C MCP stack)\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=oneshot\n"
            "RemainAfterExit=yes\n"
            "ExecStart=/usr/bin/mcp-tavrin start --config \"/srv/my stack/etc/tavrin.yaml\"\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

// Each path must reach the program as one argument, unchanged after systemd
// has undone quotes and escapes and expanded specifiers and variables.
TEST(BootEntry, ExecStartKeepsEachPathOneArgument) {
  struct Case {
    proc::Argv command;
    std::string exec_start;
  };
  // Two kinds of change can apply. A percent sign or a dollar is doubled, with no quotes needed:
  // /srv/100%/ becomes /srv/100%%/. A space or a double quote makes the argument quoted, and
  // inside the quotes a double quote or a backslash gets a backslash in front: a"b becomes a\"b.
  const Case cases[] = {
      {with_settings("/srv/stack/etc/tavrin.yaml"), "/usr/bin/mcp-tavrin start --config /srv/stack/etc/tavrin.yaml"},
      {with_settings("/srv/my stack/etc/tavrin.yaml"),
       "/usr/bin/mcp-tavrin start --config \"/srv/my stack/etc/tavrin.yaml\""},
      {with_settings("/srv/100%/etc/tavrin.yaml"), "/usr/bin/mcp-tavrin start --config /srv/100%%/etc/tavrin.yaml"},
      {with_settings("/srv/$HOME/etc/tavrin.yaml"), "/usr/bin/mcp-tavrin start --config /srv/$$HOME/etc/tavrin.yaml"},
      {with_settings("/srv/a\"b/etc/tavrin.yaml"), "/usr/bin/mcp-tavrin start --config \"/srv/a\\\"b/etc/tavrin.yaml\""},
      {with_settings("/srv/a\\b c/etc/tavrin.yaml"),
       "/usr/bin/mcp-tavrin start --config \"/srv/a\\\\b c/etc/tavrin.yaml\""},
      // The program's own path: specifiers are expanded there too, variables are not.
      {with_settings("/srv/s/etc/tavrin.yaml", {"/opt/my tools/50%/$x/mcp-tavrin"}),
       "\"/opt/my tools/50%%/$x/mcp-tavrin\" start --config /srv/s/etc/tavrin.yaml"},
  };
  for (const auto& c : cases) {
    const std::string text = unit_text("mcp-stack", c.command);
    // The newlines on both sides are part of the search, so the expected text must be the entire
    // ExecStart line and not just a piece of it.
    EXPECT_NE(text.find("\nExecStart=" + c.exec_start + "\n"), std::string::npos) << text;
    // What can be escaped for systemd must not be refused as well. The optional message has to be
    // empty for each of these paths.
    EXPECT_FALSE(refusal(c.command, Manager::systemd)) << c.exec_start;
  }
}

// A line break is refused for both managers. In a unit file it would end the ExecStart line and
// turn the rest of the path into a directive of its own, as the ExecStartPre in the first case
// would become.
TEST(BootEntry, RefusesWhatTheEntryCannotCarry) {
  struct Case {
    proc::Argv command;
    Manager manager;
    std::string names;  // a piece of the message; empty when accepted
  };
  // The same character can be accepted for one manager and refused for the other: a percent sign
  // or a double quote can be escaped in a unit, so the last case passes, while schtasks gets a
  // refusal for either. Spaces are accepted for both, since quoting takes care of them.
  const Case cases[] = {
      {with_settings("/srv/a\nExecStartPre=/bin/evil/etc/tavrin.yaml"), Manager::systemd, "line break"},
      {with_settings("/srv/a\r/etc/tavrin.yaml"), Manager::systemd, "line break"},
      {with_settings("/srv/s/etc/tavrin.yaml", {"/opt/a\nb/mcp-tavrin"}), Manager::systemd, "line break"},
      {with_settings("C:\\a\nb\\etc\\tavrin.yaml"), Manager::schtasks, "line break"},
      {with_settings("C:\\100%\\etc\\tavrin.yaml"), Manager::schtasks, "'%'"},
      {with_settings("C:\\%TEMP%\\etc\\tavrin.yaml"), Manager::schtasks, "environment variable"},
      {with_settings("C:\\a\"b\\etc\\tavrin.yaml"), Manager::schtasks, "double quote"},
      {with_settings("C:\\my stack\\etc\\tavrin.yaml", {"C:\\Program Files\\Tavrin\\mcp-tavrin.exe"}),
       Manager::schtasks, ""},
      {with_settings("/srv/100%/a\"b/etc/tavrin.yaml"), Manager::systemd, ""},
  };
  for (const auto& c : cases) {
    const auto refused = refusal(c.command, c.manager);
    // An empty optional means the command is accepted. In the other branch the ASSERT has to come
    // first, because the message is dereferenced right after it.
    if (c.names.empty()) {
      EXPECT_FALSE(refused) << *refused;
    } else {
      ASSERT_TRUE(refused) << c.command.back();
      EXPECT_NE(refused->find(c.names), std::string::npos) << *refused;
      // The fixed beginning tells the operator which action failed and that a path is the cause;
      // the piece in names then gives the reason.
      EXPECT_TRUE(refused->starts_with("cannot create the boot entry: the path ")) << *refused;
    }
  }
}

TEST(BootEntry, CommandLines) {
  // Both paths contain a space, which makes this the case where quoting matters inside a single
  // argument.
  const proc::Argv command = with_settings("C:\\stacks\\my stack\\etc\\tavrin.yaml",
                                           {"C:\\Program Files\\Tavrin\\mcp-tavrin.exe"});
  struct Case {
    proc::Argv built;
    proc::Argv expected;
  };
  // The value after /TR is one argument that holds a whole command line, so a path with a space
  // needs quotes of its own inside it. The second case has no spaces and gets no quotes. /F keeps
  // schtasks from asking a question that nobody would answer, and --now stops the unit as well as
  // disabling it.
  const Case cases[] = {
      {schtasks_create("mcp-tundrik-stack", command),
       {"schtasks", "/Create", "/TN", "mcp-tundrik-stack", "/TR",
        "\"C:\\Program Files\\Tavrin\\mcp-tavrin.exe\" start --config \"C:\\stacks\\my stack\\etc\\tavrin.yaml\"",
        "/SC", "ONSTART", "/RU", "SYSTEM", "/RL", "HIGHEST", "/F"}},
      {schtasks_create("mcp-stack", with_settings("C:\\s\\etc\\tavrin.yaml", {"C:\\t\\mcp-tavrin.exe"})),
       {"schtasks", "/Create", "/TN", "mcp-stack", "/TR", "C:\\t\\mcp-tavrin.exe start --config C:\\s\\etc\\tavrin.yaml",
        "/SC", "ONSTART", "/RU", "SYSTEM", "/RL", "HIGHEST", "/F"}},
      {schtasks_delete("mcp-stack"), {"schtasks", "/Delete", "/TN", "mcp-stack", "/F"}},
      {schtasks_query("mcp-tundrik-stack"), {"schtasks", "/Query", "/TN", "mcp-tundrik-stack"}},
      {systemctl_daemon_reload(), {"systemctl", "daemon-reload"}},
      {systemctl_enable("mcp-stack"), {"systemctl", "enable", "mcp-stack.service"}},
      {systemctl_disable("mcp-tundrik-stack"), {"systemctl", "disable", "--now", "mcp-tundrik-stack.service"}},
  };
  // Lists of arguments are compared, not joined text, so an argument split in the wrong place is
  // noticed.
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(BootEntry, OperatorEnvironmentLinesSurviveARewrite) {
  // The earlier unit has CRLF line ends, while the kept lines are expected without the carriage
  // return, so the rewritten unit does not mix the two. It also holds Environment lines outside
  // [Service] and a commented one, which must not be carried over.
  const std::string earlier =
      "[Unit]\r\n"
      "Description=mcp-stack (1C MCP stack)\r\n"
      "Environment=NOT_SERVICE=1\r\n"
      "\r\n"
      "[Service]\r\n"
      "Type=oneshot\r\n"
      "EnvironmentFile=-/etc/mcp-tavrin/key.env\r\n"
      "#EnvironmentFile=/etc/commented.env\r\n"
      "RemainAfterExit=yes\r\n"
      "  Environment = \"LANG=ru_RU.UTF-8\" \\\r\n"
      "    TZ=Europe/Moscow\r\n"
      "ExecStart=/old/mcp-tavrin start --config /old/etc/tavrin.yaml\r\n"
      "EnvironmentFile=/etc/second.env\r\n"
      "\r\n"
      "[Install]\r\n"
      "Environment=NOT_SERVICE=2\r\n"
      "WantedBy=multi-user.target\r\n";
  const std::vector<std::string> kept = environment_lines(earlier);
  // The third line does not start with Environment, but the backslash before it makes it part of
  // that setting. If it were left out, the backslash would join the setting to whatever line came
  // next. Indentation and the spaces around the equals sign are kept as the operator wrote them.
  const std::vector<std::string> expected = {
      "EnvironmentFile=-/etc/mcp-tavrin/key.env",
      "  Environment = \"LANG=ru_RU.UTF-8\" \\",
      "    TZ=Europe/Moscow",
      "EnvironmentFile=/etc/second.env",
  };
  EXPECT_EQ(kept, expected);
  // The kept lines go between RemainAfterExit and ExecStart, in their earlier order. second.env
  // stood after ExecStart before and moves up with the others. The old ExecStart is not kept: the
  // new command replaces it.
  EXPECT_EQ(unit_text("mcp-stack", with_settings("/srv/s/etc/tavrin.yaml"), kept),
            "[Unit]\n"
            "Description=mcp-stack (1C MCP stack)\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=oneshot\n"
            "RemainAfterExit=yes\n"
            "EnvironmentFile=-/etc/mcp-tavrin/key.env\n"
            "  Environment = \"LANG=ru_RU.UTF-8\" \\\n"
            "    TZ=Europe/Moscow\n"
            "EnvironmentFile=/etc/second.env\n"
            "ExecStart=/usr/bin/mcp-tavrin start --config /srv/s/etc/tavrin.yaml\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  // A freshly written unit has no environment lines of its own, so reading one back and writing it
  // again adds nothing.
  EXPECT_TRUE(environment_lines(unit_text("mcp-stack", with_settings("/srv/s/etc/tavrin.yaml"))).empty());
}

class BootPlanTest : public test_support::FreshRuntimeTest {};

TEST_F(BootPlanTest, PlanKeysForEitherManager) {
  const std::string settings_file = path_to_utf8(runtime().layout.tavrin_yaml());
  const proc::Argv command = entry_command(runtime());
  ASSERT_EQ(command.size(), 4u);
  // The program's path depends on where the test binary runs, so it is compared with what
  // tavrin_command gives instead of a fixed text.
  EXPECT_EQ(command[0], proc::tavrin_command().front());
  EXPECT_EQ(proc::Argv(command.begin() + 1, command.end()), (proc::Argv{"start", "--config", settings_file}));

  Json expected;
  expected["manager"] = "systemd";
  expected["name"] = "mcp-stack";
  // The plan shows the command as one line for a person to read, so the expected value goes
  // through the same display function.
  expected["command"] = proc::display(command);
  expected["unit_file"] = "/etc/systemd/system/mcp-stack.service";
  expected["detail"] = "systemd unit mcp-stack.service (oneshot, enabled at boot)";
  expected["needs_admin"] = true;
  EXPECT_EQ(plan(runtime(), Manager::systemd), expected);
  const Json task_plan = plan(runtime(), Manager::schtasks);
  std::vector<std::string> keys;
  for (const auto& [key, value] : task_plan.items()) keys.push_back(key);
  // A scheduled task has no file of its own, so unit_file must be missing here and not merely
  // empty. Listing the keys checks both that and their order.
  EXPECT_EQ(keys, (std::vector<std::string>{"manager", "name", "command", "detail", "needs_admin"}));
  EXPECT_EQ(task_plan["manager"], "schtasks");
  EXPECT_EQ(task_plan["detail"], "boot task \"mcp-stack\" running as SYSTEM");
}

}  // namespace
}  // namespace tavrin::stack::boot
