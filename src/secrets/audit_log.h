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

 private:
  std::filesystem::path path_;
  SecretValues secret_values_;
};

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
