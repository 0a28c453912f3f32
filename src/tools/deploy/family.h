// Deploying an agent's extension: its sources arrive through the calls into
// a task sandbox, are read back and listed, pass the gate (loaded into a
// scratch copy and compile-checked) and only then are published.
//
// The gate's verdict is kept nowhere but in the audit log: the newest
// ext_verify entry of the same identity, task and extension decides whether
// ext_publish may load the sources, so a later failed or dry-run
// verification withdraws an earlier pass. The entry carries digests the log
// never masks: of the names (so a masked name stands for no other) and of
// the sources it loaded (so a pass publishes only what it checked). Both
// tools load a private copy of the area, the one the digest was taken of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool.h"

namespace tavrin::tools {

// The most one ext_sync call may carry: the UTF-8 bytes of every `text` plus
// the characters of every `content_b64`.
inline constexpr std::uint64_t MAX_PAYLOAD_BYTES = 2097152;

// The payload of an ext_sync call's `files` by that measure. Entries that are
// no mappings, and values that are no text, count nothing: they are refused
// one by one later.
std::uint64_t payload_bytes(const Value& files);

// What the publish gate compares a verification by: the task's identity and
// id (slugs) and the extension name as the caller gives them, a keyed digest
// of those three (`gate_digest`), and the listing digest of the task's ext
// area as it is now.
struct GateKey {
  std::string identity;
  std::string task_id;
  std::string extension;
  std::string gate;
  std::string sources;
};

// The keyed digest of identity, task and extension an ext_verify entry
// carries under `digests.gate`. The audit log masks stored passwords in the
// names it records, so the masked text could stand for another name; the
// digest is of the values themselves, and keyed, so it gives no password away.
std::string gate_digest(const Runtime& runtime, std::string_view identity, std::string_view task_id,
                        std::string_view extension);

enum class VerificationState {
  none,             // no verification of this task and extension
  failed,           // the newest one failed, was a dry run, or its load failed
  passed,           // the newest one passed for the sources as they are now
  sources_changed,  // it passed, for sources other than the area's now
  no_digest,        // it passed, in an entry that recorded no digests
};

struct Verification {
  VerificationState state = VerificationState::none;
  std::string at;  // the deciding entry's time stamp
};

// The verification that decides for the key: among the audit entries (oldest
// first, as the audit log's tail gives them) the newest "ext_verify" entry
// whose `digests.gate` equals the key's; an entry without digests matches by
// its `identity`, `task_id` and `extension` texts and can only fail or ask
// for a new verification. A pass counts when the status is "ok", the
// `execute` argument is true or missing, and `digests.sources` equals the
// key's sources digest.
Verification find_verification(const std::vector<Value>& entries, const GateKey& key);

// How many audit entries the publish gate looks back over.
inline constexpr std::size_t VERIFICATION_WINDOW = 500;

// The scratch copy of a (profile, task): the directory, and the record of
// the source it was made from, kept beside the copied base. Profile names
// without Latin letters or digits all slug to "config", so two such profiles
// share one scratch directory; a copy is reused only when its record names
// the same profile and base directory.
struct ScratchSource {
  std::string profile;
  std::string file;  // the source profile's base directory
};

std::filesystem::path scratch_dir(const Runtime& runtime, std::string_view profile, std::string_view task_slug);

// The recorded source of the scratch copy in `dir`; none when there is no
// record or it cannot be read.
std::optional<ScratchSource> read_scratch_source(const std::filesystem::path& dir);

// Records the source beside the copy, replacing the file atomically.
void write_scratch_source(const std::filesystem::path& dir, const ScratchSource& source);

struct SyncRequest {
  std::string task_id{};
  Value files = Value::array();
  std::string area = "ext";
  std::string identity = "default";
  bool delete_missing = false;
};

struct PullRequest {
  std::string task_id{};
  std::string area = "ext";
  std::string identity = "default";
  bool include_text = false;
};

struct VerifyRequest {
  std::string task_id{};
  std::string profile{};
  std::string extension{};
  std::string identity = "default";
  bool fresh = true;
  bool keep_scratch = true;
  bool in_place = false;
  std::optional<std::string> platform_version{};
  bool execute = true;
  bool confirm_production = false;
};

struct PublishRequest {
  std::string task_id{};
  std::string profile{};
  std::string extension{};
  std::string identity = "default";
  bool update_db = true;
  bool require_verified = true;
  std::optional<std::string> platform_version{};
  bool execute = false;
};

Value ext_sync(const Runtime& runtime, const SyncRequest& request);
Value ext_pull(const Runtime& runtime, const PullRequest& request);
Value list_tasks(const Runtime& runtime, const std::string& identity);
Value ext_verify(const Runtime& runtime, const VerifyRequest& request);
Value ext_publish(const Runtime& runtime, const PublishRequest& request);

Tool ext_sync_tool();
Tool ext_pull_tool();
Tool list_tasks_tool();
Tool ext_verify_tool();
Tool ext_publish_tool();

// In registration order.
Family deploy_tools();

}  // namespace tavrin::tools
