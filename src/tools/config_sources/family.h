// Configuration sources: XML dumps of configurations that the `onec`
// metadata server reads (made, refreshed, registered in etc/onec.configs.yaml,
// listed) and the platform help files the `syntax` server indexes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onec/command_result.h"
#include "proc/process.h"
#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

// A dump of one configuration (or extension) of a profile's infobase.
struct ConfigSourceRequest {
  std::string profile;
  std::optional<std::string> slug{};       // default: the profile's name
  std::optional<std::string> extension{};  // dump this extension instead of the main configuration
  std::optional<std::string> dest{};       // the dump directory instead of the slug's
  std::optional<std::string> platform_version{};
  bool execute = true;  // a dump only reads the base
};

struct PrepareOptions {
  std::string fmt = "Hierarchical";
  bool register_dump = true;
};

struct SyntaxDocsRequest {
  std::optional<std::string> platform_version{};
  std::optional<std::string> hbk_path{};
  std::string select = "primary";
};

Value prepare_config_source(const Runtime& runtime, const ConfigSourceRequest& request, const PrepareOptions& options);
Value update_config_source(const Runtime& runtime, const ConfigSourceRequest& request, bool force);
Value list_config_sources(const Runtime& runtime);
Value provision_syntax_docs(const Runtime& runtime, const SyntaxDocsRequest& request);

Tool prepare_config_source_tool();
Tool update_config_source_tool();
Tool list_config_sources_tool();
Tool provision_syntax_docs_tool();

// The request's slug, normalised: a source slug of `slug`, else of the profile's name.
std::string slug_of(const ConfigSourceRequest& request);

// The dump directory of a slug: `dest` when given, else where the slug is
// registered, else data/configs/<slug>. A registration, not the slug, says
// where a dump lives, so a re-dump happens in place. A relative `dest` (or
// registered path) is taken from the stack root, so what is registered is
// always absolute.
std::string config_source_dir(const Runtime& runtime, const std::string& slug, const std::optional<std::string>& dest);

// The request's own fields from a call's arguments (`profile`, `slug`,
// `extension`, `dest`, `platform_version`, `execute`).
ConfigSourceRequest config_source_request(const Args& args);

// The parameters both dump tools take, around their own ones.
std::vector<Param> config_source_params(std::vector<Param> own);

// Runs (or, without `execute`, only shows) a dump into `config_dir` under the
// operation's name (its log and audit record: the tool's own `audit_args`,
// status ok for a success or a dry run, else error; detail "dry-run").
onec::CommandResult run_dump(const Resolved& resolved, std::string_view op, const proc::Argv& batch,
                             const std::string& config_dir, bool execute, const Value& audit_args);

// `status`, `profile`, `slug`, `config_dir`, then the run's mapping.
Value dump_answer(const std::string& profile, const std::string& slug, const std::string& config_dir,
                  const onec::CommandResult& result);

// In registration order.
Family config_source_tools();

}  // namespace tavrin::tools
