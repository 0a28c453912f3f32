#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/file_copy.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/text_case.h"
#include "install/seven_zip.h"
#include "onec/platform.h"
#include "tools/config_sources/family.h"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

// The help files the syntax server needs most, best first.
constexpr std::array<std::string_view, 3> PREFERRED_HBK = {"shcntx_ru.hbk", "shlang_ru.hbk", "1cv8.hbk"};

std::uintmax_t size_of(const fs::path& file) { return fs::file_size(file); }

// One help file: the first preferred name the build has, else the largest.
fs::path primary_hbk(const std::vector<fs::path>& found) {
  for (const auto preferred : PREFERRED_HBK)
    for (const auto& file : found)
      if (lower_utf8(path_to_utf8(file.filename())) == preferred) return file;
  const fs::path* largest = &found.front();
  for (const auto& file : found)
    if (size_of(file) > size_of(*largest)) largest = &file;
  return *largest;
}

// Copies with the file's times through a temporary sibling, so the staged
// name never holds half a file; an earlier copy is replaced.
void stage_copy(const fs::path& source, const fs::path& target) {
  const fs::path temporary = atomic_file_detail::temporary_sibling(target);
  try {
    copy_file_no_replace(source, temporary);
    fs::rename(temporary, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

// A hex digit of a container's block header, as the platform writes it.
bool header_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether `at` holds a block header of the platform's container: CR LF, three
// fields of `digits` hex digits each followed by a blank, CR LF.
bool block_header_at(std::string_view head, std::size_t at, std::size_t digits) {
  const std::size_t length = 2 + 3 * (digits + 1) + 2;
  if (head.size() < at + length || head.substr(at, 2) != "\r\n" || head.substr(at + length - 2, 2) != "\r\n")
    return false;
  for (std::size_t field = 0; field < 3; ++field) {
    const std::size_t start = at + 2 + field * (digits + 1);
    for (std::size_t i = 0; i < digits; ++i)
      if (!header_hex(head[start + i])) return false;
    if (head[start + digits] != ' ') return false;
  }
  return true;
}

// A help file is a container of the platform (as .cf and .epf files are):
// a 16-byte header whose first field is 7FFFFFFF followed by the first
// block's header with 8-digit fields; since 8.3.16 the same with 64-bit
// fields (FFFFFFFFFFFFFFFF, 16-digit headers).
bool help_container(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(64, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.starts_with(std::string_view("\xFF\xFF\xFF\x7F", 4)) && block_header_at(head, 16, 8)) return true;
  if (head.starts_with(std::string_view("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)))
    for (std::size_t at = 8; at + 2 <= head.size(); ++at)
      if (block_header_at(head, at, 16)) return true;
  return false;
}

}  // namespace

Value provision_syntax_docs(const Runtime& runtime, const SyntaxDocsRequest& request) {
  const fs::path hbk_dir = runtime.layout.hbk_dir();
  fs::create_directories(hbk_dir);

  std::vector<fs::path> sources;
  if (request.hbk_path && !request.hbk_path->empty()) {
    const fs::path file = path_from_utf8(*request.hbk_path);
    if (!is_regular_file_quietly(file)) return error_result("hbk file not found: " + *request.hbk_path);
    // Whatever is staged here is handed to the syntax server and unpacked:
    // only a help file of the platform, never any readable file of the host.
    if (lower_utf8(path_to_utf8(file.extension())) != ".hbk")
      return error_result(fmt::format("hbk_path must name a .hbk help file: {}", *request.hbk_path));
    if (!help_container(file))
      return error_result(fmt::format("{} is no help file of the platform: its contents do not begin as a 1C "
                                      "container does",
                                      *request.hbk_path));
    sources.push_back(file);
  } else {
    // Any build will do: the help files need no particular program.
    const auto platform = onec::select_platform(request.platform_version);
    if (!platform) return error_result("no installed 1C platform found to take .hbk from");
    const auto found = onec::find_hbk(platform->bin_dir);
    if (found.empty())
      return error_result(
          fmt::format("no .hbk files found in {}; pass hbk_path explicitly", path_to_utf8(platform->bin_dir)));
    if (request.select == "all")
      sources = found;
    else
      sources.push_back(primary_hbk(found));
  }

  // A failed copy is not caught: the error guard answers it.
  Value staged = Value::array();
  for (const auto& source : sources) {
    const fs::path target = hbk_dir / source.filename();
    stage_copy(source, target);
    staged.push_back({{"name", path_to_utf8(source.filename())},
                      {"from", path_to_utf8(source)},
                      {"to", path_to_utf8(target)},
                      {"size", size_of(target)}});
  }
  runtime.audit.record("provision_syntax_docs", {{"count", staged.size()}}, "ok");

  const auto seven_zip = install::find_7zip();
  Value answer = ok_result({{"hbk_dir", path_to_utf8(hbk_dir)},
                            {"count", staged.size()},
                            {"staged", staged},
                            {"prerequisites", {{"7zip", seven_zip ? path_to_utf8(*seven_zip) : "missing"}}},
                            {"note",
                             "The syntax server's index is built from these files later, when the server is"
                             " configured (configure_mcp_server(name='syntax'))."}});
  if (!seven_zip)
    answer["warning"] = fmt::format(
        "7-Zip not found — the index build that comes next cannot unpack the .hbk without it: {}",
        install::SEVENZIP_RECIPE);
  return answer;
}

Tool provision_syntax_docs_tool() {
  return {"provision_syntax_docs",
          "Copy the platform's .hbk help files into data/hbk for the syntax server (its index is built later, when"
          " the server is configured): the preferred one of a build by default, every one with select='all', or"
          " an explicit file. Also reports whether 7-Zip, which that index build needs, is found.",
          {{"platform_version", ParamType::text,
            "Build to take the help files from, by version prefix (default: the"
            " newest)"},
           {"hbk_path", ParamType::text, "An explicit .hbk file to stage instead"},
           {"select", ParamType::text, "'primary' (one preferred file) or 'all' (every help file of the build)", false,
            "primary"}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return provision_syntax_docs(runtime, {.platform_version = args.optional_text("platform_version"),
                                                   .hbk_path = args.optional_text("hbk_path"),
                                                   .select = args.text("select")});
          },
          {.effect = Effect::changes,
           .stop = stoppable_run(),
           .needs = Needs::platform,
           .title = "Stage the platform's help files",
           .idempotent = true,
           .classes = {{"hbk_path", ValueClass::path}, {"select", ValueClass::plain_name}},
           .outputs = {{"hbk_dir", OutputType::text},
                       {"count", OutputType::integer},
                       {"staged", OutputType::list},
                       {"prerequisites", OutputType::mapping},
                       {"note", OutputType::text},
                       {"warning", OutputType::text}}}};
}

}  // namespace tavrin::tools
