/*
 * Puts together the guidance text on this host's tools: an opening paragraph built around the
 * stack root, then eleven fixed paragraphs in table order. The table's size is written out, so a
 * twelfth entry does not compile until the number is raised, and a removed one would leave an
 * empty entry that the loop still appends. Neighbouring literals without a comma between them form
 * one entry, as in the paragraph on working on code, which is four literals. Tool and server names
 * are plain text here, so a renamed tool needs its mentions edited by hand.
 */
#include "app/instructions.h"

#include <array>
#include <string_view>

namespace tavrin::app {
namespace {

// Paragraphs two to twelve; the first carries the stack root and is built below.
constexpr std::array<std::string_view, 11> kParagraphs = {
    "Start with host_info, then list_platforms / list_infobases / list_mcp_servers to learn the ground truth before acting. Store credentials with set_profile and reference them by name.",

    "1C operations take a profile name and default to the newest installed platform build THAT CAN DO THE JOB (a server-only build has no designer); override with platform_version, or pin it on the profile. Read-only ops (check_config, check_modules, list_extensions, backup_infobase, dump_extension, prepare/update_config_source) run directly; mutating ops (load_extension, load_config_source, update_db_config, delete_extension, restore_infobase, clone_infobase, prepare_test_copy, ext_publish) DEFAULT TO DRY-RUN — they return the exact command, or one per step under 'steps' when the operation needs several runs; pass execute=true to actually run.",

    "Discovery: host_info, list_platforms, list_infobases, list_mcp_servers. Profiles: list/describe/set/delete_profile. 1C ops: check_config, list_extensions, backup_infobase, dump_extension, load_extension, update_db_config, delete_extension, restore_infobase, clone_infobase, prepare_test_copy. Service sources: prepare_config_source, update_config_source, list_config_sources, provision_syntax_docs.",

    "WORKING ON CODE. Test on a copy, never on the working base: prepare_test_copy makes one and denies its scheduled jobs. Then:\n"
    " * changing an existing configuration — update_config_source (so the dump matches the base), edit through the `onec` server or send files with ext_sync(area='overlay'), then load_config_source (objects=['Документ.Имя'] loads just those; list_source_objects shows what exists).\n"
    " * a new extension or external processor — write the sources on your side, ext_sync them, ext_verify (loads into a scratch copy and runs /CheckModules), then ext_publish into the test copy. build_external_processor assembles .epf/.erf; dump_external_processor takes an existing one apart to give you a reference layout instead of writing its root XML from memory.\n"
    "A LOAD THAT EXITS 0 DOES NOT MEAN THE CODE COMPILES — only /CheckModules does (check_modules, or the check step these tools run for you). Moving a change into the working base is the user's decision, after the copy came back green.",

    "One-shot install: list_install_profiles shows presets (full / metadata / lite / live-db); provision_bundle installs a whole profile (DRY-RUN default — install+configure+register+autostart for the whole set). Use it instead of the per-server calls below when standing up a fresh host.",

    "MCP-server lifecycle (known: onec, rowline, syntax, connector): install_mcp_server (DRY-RUN default — clones+venv+deps), configure_mcp_server, register_in_connector, unregister_from_connector, configure_connector, start_service, stop_service, service_status, generate_autostart.",

    "This stack may belong to a PROJECT (host_info tells you). If it does, every relay name is prefixed with it — the servers are tundrik-onec, tundrik-rowline, … and the ports are shifted, so one host can carry several stacks without them taking each other's place at the relay. Tools take the plain local name ('onec'); access_info returns the relay and direct URLs to hand to a client.",

    "Updating what is already installed (install_mcp_server refuses to write over an existing server): update_mcp_server (DRY-RUN default; name='all' for the whole stack) swaps in new code and keeps the venv, the generated .env and syntax's built index, with the outgoing tree left under <stack_root>/previous; self_update replaces the tavrin binary itself (a restart is the operator's, the tool cannot kill its own process).",

    "Client-server ops via ibcmd (server profiles; DBMS-direct; DRY-RUN default): server_backup_infobase, server_restore_infobase, server_clone_infobase, server_load_extension, server_update_db_config, server_config_export. ibcmd needs the 1C server components — absent on client-only hosts.",

    "Deploy service (agent-authored sources): ext_sync uploads files into a per-task sandbox (text is stored as UTF-8 with BOM and CRLF — send it as `text` and it is fixed for you; send binaries such as 8.2 .bin forms as `content_b64`), ext_pull reads them back, list_tasks shows the sandboxes, ext_verify is the gate, ext_publish installs.",

    "Running a processor: run_tests runs ANY external data processor (.epf) in 1C:Enterprise — a test driver, a one-off fix, Vanessa Automation (dry-run default; pass report_file so a run that never happened is not reported as success). Baseline check without running anything: check_config. Escape hatch: run_shell (gated — dry-run default, optional allowlist, audited).",
};

}  // namespace

// The result depends on stack_root alone, and each call builds a new string that the caller owns.
// The paragraphs contain Cyrillic names and long dashes, so whoever sends or prints the text has
// to treat it as UTF-8, not as ASCII.
std::string instructions(const std::string& stack_root) {
  // stack_root goes in as given, and the spaces around it belong to the literals: /srv/tavrin
  // gives "the MCP stack under /srv/tavrin and drives the 1C command line". The first + joins a
  // literal to a std::string, which makes the additions after it string additions too.
  std::string text =
      "Provisioning and operations agent for a 1C:Enterprise server. Manages the MCP stack under " +
      stack_root +
      " and drives the 1C command line. Credentials live in named profiles on this host and are never "
      "returned by any tool — reference them by name.";
  // The table's order is the reading order, so the advice to start with host_info directly follows
  // the opening.
  for (const auto paragraph : kParagraphs) {
    // The blank line goes before each paragraph, not after it, so eleven entries get eleven
    // separators and the text ends without a trailing blank line. Single line feeds stay inside a
    // paragraph, as in the list on working on code.
    text += "\n\n";
    // += takes a string_view directly, so the entry is copied into the text without a temporary
    // string.
    text += paragraph;
  }
  return text;
}

}  // namespace tavrin::app
