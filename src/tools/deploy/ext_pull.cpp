/*
 * Reads back one sandbox area of a task as a list of file records, with the content of text files
 * added on request. ext_pull settles the task and the area first and turns a refusal into an error
 * result; then it walks the listing and sends each wanted record through is_text_file and
 * add_text. A file that cannot be read gets an error in its own record, so the rest of the listing
 * still arrives. ext_pull_tool wraps this with the argument defaults and the declared outputs.
 */
#include <algorithm>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/utf8.h"
#include "sources/sandbox.h"
#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;

// The extension alone decides; the content is not looked at. It is put in lower case, leading dot
// included, so the spelling on disk does not matter as long as the list holds lower-case suffixes.
bool is_text_file(const fs::path& file) {
  const std::string suffix = lower_utf8(path_to_utf8(file.extension()));
  return std::find(sandbox::TEXT_SUFFIXES.begin(), sandbox::TEXT_SUFFIXES.end(), suffix) !=
         sandbox::TEXT_SUFFIXES.end();
}

// The text as the agent wrote it: no byte-order mark, LF line ends.
std::string agent_text(std::string_view stored) {
  const std::string_view text = without_bom(stored);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Every CR becomes one LF, and an LF right behind it is swallowed: "a\r\nb" and "a\rb" both
    // give "a\nb", while "\r\r\n" gives two line ends.
    if (text[at] != '\r') {
      out += text[at];
      continue;
    }
    out += '\n';
    if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
  }
  return out;
}

// Adds `text`, or `error` with why the file could not be read as text.
void add_text(Value& record, const fs::path& file) {
  try {
    const auto bytes = read_file_bytes(file);
    // The file can vanish between the listing and this read. An empty file is a different case: it
    // goes on and gets an empty text.
    if (!bytes) {
      record["error"] = "the file is gone";
      return;
    }
    // The offset counts from behind the byte-order mark: with a three-byte mark, a bad byte at
    // file offset 10 is reported as 7.
    if (const auto bad = utf8::first_invalid(without_bom(*bytes))) {
      record["error"] = fmt::format("not UTF-8 text (invalid byte at offset {})", *bad);
      return;
    }
    record["text"] = agent_text(*bytes);
  } catch (const fs::filesystem_error& failure) {
    record["error"] = os_error_text(failure.code());
  }
}

}  // namespace

Value ext_pull(const Runtime& runtime, const PullRequest& request) {
  sandbox::TaskDir task;
  fs::path area;
  try {
    task = sandbox::task_dir(runtime.layout.tasks_dir(), request.identity, request.task_id);
    area = task.area(request.area);
  } catch (const sandbox::SandboxError& refusal) {
    return error_result(refusal.what());
  }
  // An area that was never filled is an error, so the caller can tell it from an existing area
  // with no files, which answers count 0.
  if (!is_directory_quietly(area))
    return error_result(
        fmt::format("task {}/{} has no {} area yet", task.identity, task.task_id, request.area));

  Value files = Value::array();
  for (auto record : sandbox::list_files(area)) {
    const fs::path file = area / path_from_utf8(record["path"].get<std::string>());
    // Binary files are only ever listed.
    if (request.include_text && is_text_file(file)) add_text(record, file);
    files.push_back(std::move(record));
  }
  return ok_result({{"task", task.as_dict()},
                    {"area", request.area},
                    {"dir", path_to_utf8(area)},
                    {"count", files.size()},
                    {"files", files}});
}

Tool ext_pull_tool() {
  return {"ext_pull",
          "List the files of a task's sandbox area with their sha1 and size; with include_text, also the content of "
          "text files (without BOM, LF line ends). Binary files are only listed.",
          {{"task_id", ParamType::text, "The task whose area to read", true},
           {"area", ParamType::text, "'ext' or 'overlay'", false, "ext"},
           {"identity", ParamType::text, "Who owns the sandbox", false, "default"},
           {"include_text", ParamType::boolean, "Also return the content of text files", false, false}},
          false,
          [](const Runtime& runtime, const Args& args) {
            return ext_pull(runtime, {.task_id = args.text("task_id"),
                                      .area = args.text("area"),
                                      .identity = args.text("identity"),
                                      .include_text = args.flag("include_text")});
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::task_area,
           .title = "Read a task sandbox",
           .idempotent = true,
           .classes = {{"area", ValueClass::plain_name}},
           .outputs = {{"task", OutputType::mapping},
                       {"area", OutputType::text},
                       {"dir", OutputType::text},
                       {"count", OutputType::integer},
                       {"files", OutputType::list}}}};
}

}  // namespace tavrin::tools
