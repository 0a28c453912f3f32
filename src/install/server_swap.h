// The old tree of a server being updated and the way back to it. The
// outgoing tree is set aside under <stack root>/previous/<name> (outside
// servers/, where everything counts as an installed server); beside it a
// journal, previous/<name>.update.json, says that an update is under way,
// whether the server was running, and which kept paths it is moving. The
// journal is written after the set-aside and before each move, and removed
// once the new tree is built: a journal that is still there belongs to an
// update that never finished (the program was killed half way), and the
// next update puts the old tree back from it first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::install {

struct SwapJournal {
  std::filesystem::path server_dir;
  std::filesystem::path previous;
  bool was_running = false;
  std::vector<std::string> moving{};  // kept paths, each named before it moves
};

std::filesystem::path journal_file(const std::filesystem::path& previous);

// Atomically; throws what the writer throws.
void write_journal(const SwapJournal& journal);
// Nothing when there is no journal or it cannot be read as one.
std::optional<SwapJournal> read_journal(const std::filesystem::path& previous);
void remove_journal(const std::filesystem::path& previous);

// Puts the old tree back: each moved path (last first) that is in the new
// tree and no longer in the old one goes back, the new tree is removed, the
// old one returns to the server directory; the journal goes too. The step
// "rollback" with status "ok" and "the previous version is back in place",
// or "error" and the MANUAL FIX line naming both directories.
nlohmann::ordered_json rollback(const std::filesystem::path& server_dir, const std::filesystem::path& previous,
                                const std::vector<std::string>& moved);

}  // namespace tavrin::install
