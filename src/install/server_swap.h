// The old tree of a server being updated and the way back to it. The
// outgoing tree is set aside under <stack root>/previous/<name> (outside
// servers/, where everything counts as an installed server); beside it a
// journal, previous/<name>.update.json, says that an update is under way,
// how far it got, whether the server was running, and which kept paths it
// is moving. The journal is written before the set-aside and before each
// move in either direction, and removed only once the update has finished
// or has been rolled back completely: a journal that is still there belongs
// to an update that never finished (the program was killed half way), and
// whatever runs next puts the old tree back from it first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::install {

// How far an update got, in the order it goes: `setting_aside` (written
// before the rename, which may or may not have happened), `set_aside`,
// `building` (the new tree's steps run over what was carried over),
// `returning` (a rollback is under way: kept paths go back, then the tree).
inline constexpr const char* PHASE_SETTING_ASIDE = "setting-aside";
inline constexpr const char* PHASE_SET_ASIDE = "set-aside";
inline constexpr const char* PHASE_BUILDING = "building";
inline constexpr const char* PHASE_RETURNING = "returning";

struct SwapJournal {
  std::filesystem::path server_dir;
  std::filesystem::path previous;
  bool was_running = false;
  std::vector<std::string> moving{};  // kept paths, each named before it moves
  std::string phase = PHASE_SET_ASIDE;  // a journal without one was written after the set-aside
  bool build_ran = false;               // the build steps ran over the carried-over paths
  std::optional<std::string> pyvenv{};  // the carried-over environment's pyvenv.cfg before the build
};

std::filesystem::path journal_file(const std::filesystem::path& previous);

// Atomically; throws what the writer throws.
void write_journal(const SwapJournal& journal);
// Nothing when there is no journal or it cannot be read as one.
std::optional<SwapJournal> read_journal(const std::filesystem::path& previous);
void remove_journal(const std::filesystem::path& previous);

// Puts the old tree back, journaled: each moved path (last first) that is
// in the new tree and no longer in the old one goes back, the new tree is
// removed, the old one returns to the server directory; the journal goes
// last. Run again after a kill at any point, it finishes the same work. A
// journal written before a set-aside that never happened is only removed.
// The step "rollback" with status "ok" and "the previous version is back in
// place", or "error" with a MANUAL FIX line: naming both directories, or,
// when the set-aside tree is gone, the journal file and what to do.
nlohmann::ordered_json rollback(SwapJournal journal);

// The same without a journal on disk to keep up to date.
nlohmann::ordered_json rollback(const std::filesystem::path& server_dir, const std::filesystem::path& previous,
                                const std::vector<std::string>& moved);

}  // namespace tavrin::install
