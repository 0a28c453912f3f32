#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text_case.h"
#include "sources/sandbox.h"
#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;

const char* json_kind(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::array: return "a list";
    case Value::value_t::object: return "a mapping";
    case Value::value_t::string: return "text";
    default: return "a number";
  }
}

// What one entry asks to store, or why it cannot be taken: a mapping with a
// text `path`, and text values in `text`, `content_b64` and `sha1` where
// given. Which of text and content_b64 are given is for write_file to judge,
// with the sandbox's own messages.
struct Entry {
  std::string path;
  sandbox::FileContent content;
  std::optional<std::string> sha1;
  std::string problem;  // empty when the entry can be written
};

Entry read_entry(const Value& item, std::size_t number) {
  Entry entry;
  if (!item.is_object()) {
    entry.problem = fmt::format("entry {}: {} is no file (need a mapping with path and text or content_b64)", number,
                                json_kind(item));
    return entry;
  }
  const auto path = item.find("path");
  if (path == item.end() || !path->is_string()) {
    entry.problem = fmt::format("entry {}: no path (need a mapping with path and text or content_b64)", number);
    return entry;
  }
  entry.path = path->get<std::string>();
  for (const char* key : {"text", "content_b64", "sha1"}) {
    const auto value = item.find(key);
    if (value == item.end() || value->is_null()) continue;
    if (!value->is_string()) {
      entry.problem = fmt::format("{}: {} must be text, got {}", entry.path, key, json_kind(*value));
      return entry;
    }
    const std::string& text = value->get_ref<const std::string&>();
    if (std::string_view(key) == "text") entry.content.text = text;
    if (std::string_view(key) == "content_b64") entry.content.content_b64 = text;
    if (std::string_view(key) == "sha1") entry.sha1 = text;
  }
  return entry;
}

// The record of an accepted file: path, sha1, bytes, action, the
// normalisation notes, and the sender's digest when it differs from the
// stored one.
Value file_record(const sandbox::WriteResult& written, const std::optional<std::string>& claimed) {
  Value record = {{"path", written.path}, {"sha1", written.sha1}, {"bytes", written.bytes}, {"action", written.action}};
  if (!written.fixes.empty()) record["fixed"] = written.fixes;
  if (claimed && lower_utf8(*claimed) != written.sha1) {
    record["sha1_claimed"] = *claimed;
    record["note"] = "sha1 differs — the stored file was normalised or altered in transit";
  }
  return record;
}

}  // namespace

Value ext_sync(const Runtime& runtime, const SyncRequest& request) {
  if (!request.files.is_array() || request.files.empty()) return error_result("no files given");

  sandbox::TaskDir task;
  fs::path area;
  try {
    task = sandbox::task_dir(runtime.layout.tasks_dir(), request.identity, request.task_id, /*create=*/true);
    area = task.area(request.area);
  } catch (const sandbox::SandboxError& refusal) {
    return error_result(refusal.what());
  }
  fs::create_directories(area);

  // Checked before anything is stored: a call over the limit leaves the area
  // as it was, so the agent can resend the same files in smaller calls.
  if (const auto total = payload_bytes(request.files); total > MAX_PAYLOAD_BYTES)
    return error_result(fmt::format("payload is {} bytes, over the {}-byte limit for one call — send the files in "
                                    "several calls (the sandbox keeps what arrived)",
                                    total, MAX_PAYLOAD_BYTES));

  Value records = Value::array();
  std::set<std::string> kept;
  std::vector<std::string> rejected;
  std::size_t number = 0;
  for (const auto& item : request.files) {
    ++number;
    const Entry entry = read_entry(item, number);
    if (!entry.problem.empty()) {
      rejected.push_back(entry.problem);
      continue;
    }
    try {
      const auto written = sandbox::write_file(area, entry.path, entry.content);
      kept.insert(written.path);
      records.push_back(file_record(written, entry.sha1));
    } catch (const sandbox::SandboxError& refusal) {
      rejected.push_back(refusal.what());
    } catch (const fs::filesystem_error& failure) {
      // A file where the path needs a directory, a name the file system
      // refuses: this entry fails, the others still arrive.
      rejected.push_back(fmt::format("{}: {}", entry.path, os_error_text(failure.code())));
    }
  }

  // A mirror list with a refused entry is not the list the agent meant: the
  // refused file would be deleted as "missing" (and with it, when every
  // entry was refused, the whole area). Nothing is deleted then.
  std::vector<std::string> removed;
  const bool mirror_held = request.delete_missing && !rejected.empty();
  if (request.delete_missing && !mirror_held) removed = sandbox::prune(area, kept);

  runtime.audit.record("ext_sync",
                       {{"identity", task.identity},
                        {"task_id", task.task_id},
                        {"area", request.area},
                        {"files", records.size()},
                        {"removed", removed.size()}},
                       rejected.empty() ? "ok" : "error", fmt::format("{}", fmt::join(rejected, "; ")));

  Value answer = ok_result({{"task", task.as_dict()},
                            {"area", request.area},
                            {"dir", path_to_utf8(area)},
                            {"accepted", records.size()},
                            {"files", records}});
  if (!removed.empty()) answer["removed"] = removed;
  if (!rejected.empty()) answer["rejected"] = rejected;
  if (mirror_held)
    answer["delete_missing"] = fmt::format(
        "not applied: {} of the entries {} refused, so no file of the area was deleted — send the full list again "
        "once every entry is accepted",
        rejected.size(), rejected.size() == 1 ? "was" : "were");
  return answer;
}

Tool ext_sync_tool() {
  return {"ext_sync",
          "Upload files into a task's sandbox area ('ext' for extension or processor sources, 'overlay' for "
          "configuration files) through the call itself, at most 2 MiB per call. Text files are stored as UTF-8 with "
          "BOM and CRLF (send them as 'text'); binaries go as 'content_b64'. Refused files are listed under "
          "'rejected', the others are stored; delete_missing mirrors the list (removes every other file of the area), "
          "and deletes nothing when any entry was refused.",
          {{"task_id", ParamType::text, "The unit of work the files belong to", true},
           {"files", ParamType::mapping_list,
            "The files: each {path (relative to the area), text or content_b64 (exactly one), sha1 (optional, the "
            "sender's digest)}"},
           {"area", ParamType::text, "'ext' or 'overlay'", false, "ext"},
           {"identity", ParamType::text, "Who owns the sandbox (an agent or tenant)", false, "default"},
           {"delete_missing", ParamType::boolean, "Mirror mode: delete the area's files that this call did not accept",
            false, false}},
          false,
          [](const Runtime& runtime, const Args& args) {
            return ext_sync(runtime, {.task_id = args.text("task_id"),
                                      .files = args.list("files"),
                                      .area = args.text("area"),
                                      .identity = args.text("identity"),
                                      .delete_missing = args.flag("delete_missing")});
          },
          {.effect = Effect::changes,
           .stop = stoppable_run(),
           .needs = Needs::task_area,
           .title = "Upload files into a task sandbox",
           .idempotent = true,
           .classes = {{"area", ValueClass::plain_name}},
           .outputs = {{"task", OutputType::mapping},
                       {"area", OutputType::text},
                       {"dir", OutputType::text},
                       {"accepted", OutputType::integer},
                       {"files", OutputType::list},
                       {"rejected", OutputType::list},
                       {"removed", OutputType::list}}}};
}

}  // namespace tavrin::tools
