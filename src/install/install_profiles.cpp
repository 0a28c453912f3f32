/*
 * Keeps the install profiles in one constant table that the lookups, the name list and the error
 * text all read, so a profile added there shows up everywhere. The span and pointers handed out
 * refer to the table itself; callers must not free them. The connector is not listed in the table
 * but added when the components are worked out.
 */
#include "install/install_profiles.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tavrin::install {
namespace {

// Table order is the order in which names are listed and shown. The flag after the servers is rag;
// resolve_context consults it only for onec, so it changes nothing there for live-db.
const std::vector<Profile> kProfiles = {
    {"full", "Everything: metadata (onec+RAG), live-db (rowline), syntax help.", {"onec", "rowline", "syntax"}, true,
     "Heaviest: pulls torch + embedding models. Needs the most disk/RAM."},
    {"metadata", "Read-only knowledge: config metadata (onec+RAG) + syntax help. No live DB / COM.", {"onec", "syntax"},
     true, "No rowline, so no pywin32/COM and no infobase credentials needed."},
    {"lite", "Metadata (onec, RAG off) + live-db (rowline). No runtime model download.", {"onec", "rowline"}, false,
     "onec runs with rag=false — no ~1.5 GB model fetch at runtime; best for closed networks."},
    {"live-db", "Live-database queries only (rowline).", {"rowline"}, true,
     "Smallest MCP footprint; Windows + matching-bitness Python for COM."},
};

}  // namespace

// Skips the connector wherever it is listed and appends it once at the end, so it is always
// present, last and never doubled.
std::vector<std::string> Profile::components() const {
  std::vector<std::string> names;
  for (const auto server : servers)
    if (server != CONNECTOR) names.emplace_back(server);
  names.emplace_back(CONNECTOR);
  return names;
}

std::span<const Profile> install_profiles() { return kProfiles; }

// The name must match exactly, case included; null when no profile has it.
const Profile* install_profile(std::string_view name) {
  const auto found = std::ranges::find(kProfiles, name, &Profile::name);
  return found == kProfiles.end() ? nullptr : &*found;
}

std::vector<std::string> install_profile_names() {
  std::vector<std::string> names;
  for (const auto& profile : kProfiles) names.emplace_back(profile.name);
  return names;
}

nlohmann::ordered_json describe(const Profile& profile) {
  return {{"name", profile.name},
          {"description", profile.description},
          {"components", profile.components()},
          {"rag", profile.rag},
          {"note", profile.note}};
}

}  // namespace tavrin::install

namespace tavrin::install {

// Each name is quoted before joining, so the list reads ['full', 'metadata', 'lite', 'live-db'].
std::string unknown_profile_message(std::string_view name) {
  std::vector<std::string> known;
  for (const auto& profile : install_profile_names()) known.push_back("'" + profile + "'");
  return fmt::format("unknown install profile '{}' (known: [{}])", name, fmt::join(known, ", "));
}

}  // namespace tavrin::install
