// The audit log, `logs/audit.log`: one JSON line per mutating action, with
// secret-looking arguments redacted by name and every known secret value
// masked, so the file is safe to read and to ship. It only ever grows; it is
// also where a later call learns what an earlier one did (`tail`).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {

class AuditLog {
 public:
  // Gives the secret values to mask in each line, longest first.
  using SecretValues = std::function<std::vector<std::string>()>;

  AuditLog(std::filesystem::path path, SecretValues secret_values);

  // Appends one entry: `ts`, `tool`, `status`, `args` (redacted by name; an
  // empty mapping when null), `detail` when not empty, and `digests` when
  // given. Never fails its caller: a log that cannot be written is skipped.
  //
  // `digests` maps plain names to digests (lower-case hex): they are written
  // as they are, never masked, because a later call compares them. Masking
  // them would let a digest that happens to contain a short stored password
  // turn into "***masked***", and masked texts of different values would
  // compare equal. A member that is not a plain name with a hex digest is
  // left out.
  void record(std::string_view tool, const nlohmann::ordered_json& args = nullptr, std::string_view status = "ok",
              std::string_view detail = {}, const nlohmann::ordered_json& digests = nullptr) const noexcept;

  // The last `limit` entries, oldest first; lines that are not JSON objects
  // are skipped, so fewer may come back. Empty when there is no file or it
  // cannot be read.
  std::vector<nlohmann::ordered_json> tail(std::size_t limit = 200) const;

  const std::filesystem::path& path() const { return path_; }

  // One tool call's one record. While a `CallRecord` is open on a thread,
  // what that thread records in this log (the tool's own record, each
  // platform run's, the production guard's) is gathered instead of written,
  // and the call ends with a single line in the one shape every call has:
  //
  //   ts, tool (the called tool), status, args, detail, steps, digests
  //
  // `args`, `detail` and `digests` are the tool's own record's (the last part
  // recorded under the tool's name, or else the first part), with the
  // arguments of the other parts under the tool's name added (the guard's
  // `production` and `confirm_production`). `status` is "refused" when any
  // part was refused, else "error" when any part failed or the call broke,
  // else the own record's. `steps` lists every other part in order (its
  // `op`, `status`, `args`, `detail`), so a multi-run tool still says what
  // each run did. A call that recorded nothing writes nothing: a call that
  // never started a run leaves no trace, as before.
  class CallRecord {
   public:
    CallRecord(const AuditLog& log, std::string tool);
    ~CallRecord();
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;

    // The call broke with this (already masked) text after recording.
    void broke(std::string detail);

   private:
    friend class AuditLog;
    const AuditLog& log_;
    std::string tool_;
    // Each part as {tool, args, status, detail, digests}.
    std::vector<nlohmann::ordered_json> parts_;
    std::string broke_;
    CallRecord* outer_;
  };

 private:
  void write(const nlohmann::ordered_json& entry, const nlohmann::ordered_json& digests) const noexcept;

  std::filesystem::path path_;
  SecretValues secret_values_;
};

// The one line of a call from the parts it recorded (see CallRecord), before
// masking; `digests` receives the merged digests. Null when nothing was
// recorded.
nlohmann::ordered_json folded_call_entry(std::chrono::system_clock::time_point when, std::string_view tool,
                                         const std::vector<nlohmann::ordered_json>& parts, std::string_view broke,
                                         nlohmann::ordered_json& digests);

// The entry of one record, keys in order, before masking.
nlohmann::ordered_json audit_entry(std::chrono::system_clock::time_point when, std::string_view tool,
                                   const nlohmann::ordered_json& args, std::string_view status,
                                   std::string_view detail);

// UTC in ISO 8601 with microseconds and "+00:00"; no fraction when the
// microseconds are zero (2026-01-31T09:15:02.123456+00:00).
std::string audit_timestamp(std::chrono::system_clock::time_point when);

// JSON on one line with ", " between members and ": " after keys, non-ASCII
// written as it is (invalid UTF-8 replaced), without the line break.
std::string audit_json(const nlohmann::ordered_json& value);

}  // namespace tavrin
