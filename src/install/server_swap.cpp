#include "install/server_swap.h"

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/fs_query.h"
#include "core/json_depth.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/tree_moves.h"

namespace tavrin::install {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

fs::path journal_file(const fs::path& previous) {
  return previous.parent_path() / path_from_utf8(path_to_utf8(previous.filename()) + ".update.json");
}

void write_journal(const SwapJournal& journal) {
  Json document = {{"server_dir", path_to_utf8(journal.server_dir)},
                         {"previous", path_to_utf8(journal.previous)},
                         {"was_running", journal.was_running},
                         {"moving", journal.moving},
                         {"phase", journal.phase},
                         {"build_ran", journal.build_ran}};
  if (journal.pyvenv) document["pyvenv"] = *journal.pyvenv;
  fs::create_directories(journal.previous.parent_path());
  write_file_atomically(journal_file(journal.previous), document.dump(2) + "\n");
}

std::optional<SwapJournal> read_journal(const fs::path& previous) {
  try {
    const auto text = read_file_bytes(journal_file(previous));
    if (!text) return std::nullopt;
    // The journal is this program's own, but a file anyone with the rights
    // may edit: its lists are copied, which recurses once per level.
    if (!json_nesting_within(*text)) return std::nullopt;
    const Json document = Json::parse(*text);
    SwapJournal journal{.server_dir = path_from_utf8(document.at("server_dir").get<std::string>()),
                        .previous = path_from_utf8(document.at("previous").get<std::string>()),
                        .was_running = document.value("was_running", false)};
    for (const auto& path : document.value("moving", Json::array())) journal.moving.push_back(path.get<std::string>());
    journal.phase = document.value("phase", std::string(PHASE_SET_ASIDE));
    journal.build_ran = document.value("build_ran", false);
    if (document.contains("pyvenv") && document["pyvenv"].is_string()) journal.pyvenv = document["pyvenv"].get<std::string>();
    return journal;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void remove_journal(const fs::path& previous) {
  std::error_code ignored;
  fs::remove(journal_file(previous), ignored);
}

namespace {

bool swap_occupied(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

Json rolled_back() {
  return {{"action", "rollback"}, {"status", "ok"}, {"detail", "the previous version is back in place"}};
}

Json rollback_failed(const std::string& error, const std::string& detail) {
  return {{"action", "rollback"}, {"status", "error"}, {"error", error}, {"detail", detail}};
}

// The way back itself; `record` writes the journal before each move (or
// does nothing when there is none to keep).
template <class Record>
Json roll_back(const fs::path& server_dir, const fs::path& previous, const std::vector<std::string>& moved,
               Record record) {
  std::error_code missing;
  for (auto path = moved.rbegin(); path != moved.rend(); ++path) {
    const fs::path in_new = server_dir / path_from_utf8(*path);
    const fs::path in_old = previous / path_from_utf8(*path);
    // Only what really moved: a path named in the journal just before a
    // crash may still be in the old tree.
    if (fs::exists(fs::symlink_status(in_new, missing)) && !fs::exists(fs::symlink_status(in_old, missing))) {
      record();
      move_replacing(in_new, in_old);
    }
  }
  record();
  remove_tree(server_dir);
  fs::rename(previous, server_dir);
  remove_journal(previous);
  return rolled_back();
}

}  // namespace

Json rollback(SwapJournal journal) {
  const fs::path& server_dir = journal.server_dir;
  const fs::path& previous = journal.previous;
  const bool has_previous = is_directory_quietly(previous);
  // Killed before the set-aside's rename: the tree never left.
  if (journal.phase == PHASE_SETTING_ASIDE && swap_occupied(server_dir)) {
    remove_journal(previous);
    return {{"action", "rollback"}, {"status", "ok"}, {"detail", "the update had not moved anything yet"}};
  }
  if (!has_previous) {
    // Killed after the old tree's rename back: only the journal was left.
    if (journal.phase == PHASE_RETURNING && swap_occupied(server_dir)) {
      remove_journal(previous);
      return rolled_back();
    }
    return rollback_failed(
        "the set-aside tree is gone: " + path_to_utf8(previous),
        fmt::format("MANUAL FIX NEEDED: {} records an update of {} that never finished, but the old tree it set "
                    "aside ({}) no longer exists, so {} holds the only tree left. Check that it works (reinstall it "
                    "if it does not), then delete {}",
                    path_to_utf8(journal_file(previous)), path_to_utf8(server_dir.filename()),
                    path_to_utf8(previous), path_to_utf8(server_dir), path_to_utf8(journal_file(previous))));
  }
  try {
    journal.phase = PHASE_RETURNING;
    return roll_back(server_dir, previous, journal.moving, [&] { write_journal(journal); });
  } catch (const std::exception& failure) {
    return rollback_failed(failure.what(), fmt::format("MANUAL FIX NEEDED: the old tree is at {}, move it back to {}",
                                                       path_to_utf8(previous), path_to_utf8(server_dir)));
  }
}

Json rollback(const fs::path& server_dir, const fs::path& previous, const std::vector<std::string>& moved) {
  try {
    // Without the old tree there is nothing to go back to, and the tree in
    // the server directory is the only one left: it stays.
    if (!fs::is_directory(previous))
      throw fs::filesystem_error("the set-aside tree is gone", previous, std::make_error_code(std::errc::no_such_file_or_directory));
    return roll_back(server_dir, previous, moved, [] {});
  } catch (const std::exception& failure) {
    return rollback_failed(failure.what(), fmt::format("MANUAL FIX NEEDED: the old tree is at {}, move it back to {}",
                                                       path_to_utf8(previous), path_to_utf8(server_dir)));
  }
}

}  // namespace tavrin::install
