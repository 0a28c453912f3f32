#include "install/server_swap.h"

#include <fmt/format.h>

#include "core/atomic_file.h"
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
  const Json document = {{"server_dir", path_to_utf8(journal.server_dir)},
                         {"previous", path_to_utf8(journal.previous)},
                         {"was_running", journal.was_running},
                         {"moving", journal.moving}};
  write_file_atomically(journal_file(journal.previous), document.dump(2) + "\n");
}

std::optional<SwapJournal> read_journal(const fs::path& previous) {
  try {
    const auto text = read_file_bytes(journal_file(previous));
    if (!text) return std::nullopt;
    const Json document = Json::parse(*text);
    SwapJournal journal{.server_dir = path_from_utf8(document.at("server_dir").get<std::string>()),
                        .previous = path_from_utf8(document.at("previous").get<std::string>()),
                        .was_running = document.value("was_running", false)};
    for (const auto& path : document.value("moving", Json::array())) journal.moving.push_back(path.get<std::string>());
    return journal;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void remove_journal(const fs::path& previous) {
  std::error_code ignored;
  fs::remove(journal_file(previous), ignored);
}

Json rollback(const fs::path& server_dir, const fs::path& previous, const std::vector<std::string>& moved) {
  try {
    // Without the old tree there is nothing to go back to, and the tree in
    // the server directory is the only one left: it stays.
    if (!fs::is_directory(previous))
      throw fs::filesystem_error("the set-aside tree is gone", previous, std::make_error_code(std::errc::no_such_file_or_directory));
    std::error_code missing;
    for (auto path = moved.rbegin(); path != moved.rend(); ++path) {
      const fs::path in_new = server_dir / path_from_utf8(*path);
      const fs::path in_old = previous / path_from_utf8(*path);
      // Only what really moved: a path named in the journal just before a
      // crash may still be in the old tree.
      if (fs::exists(fs::symlink_status(in_new, missing)) && !fs::exists(fs::symlink_status(in_old, missing)))
        move_replacing(in_new, in_old);
    }
    remove_tree(server_dir);
    fs::rename(previous, server_dir);
    remove_journal(previous);
    return {{"action", "rollback"}, {"status", "ok"}, {"detail", "the previous version is back in place"}};
  } catch (const std::exception& failure) {
    return {{"action", "rollback"},
            {"status", "error"},
            {"error", failure.what()},
            {"detail", fmt::format("MANUAL FIX NEEDED: the old tree is at {}, move it back to {}",
                                   path_to_utf8(previous), path_to_utf8(server_dir))}};
  }
}

}  // namespace tavrin::install
