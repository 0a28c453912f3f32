// What the host offers on the 1C:Enterprise side, found without launching
// anything: installed platform builds and what each can run, the infobases
// the host's lists name, the help files the builds carry, and a short summary
// of the host. Stateless: every call looks at the disk again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::onec {

// "windows" on Windows, "linux" on every other system.
std::string current_os();

// What a build can run, by the executable it has: 1cv8, ibcmd, rac.
enum class Capability { designer, ibcmd, rac };
inline constexpr std::array<Capability, 3> CAPABILITIES{Capability::designer, Capability::ibcmd, Capability::rac};

// "designer", "ibcmd" or "rac": the word results and messages show.
std::string_view capability_name(Capability capability);

// A program's file name here: "1cv8.exe" on Windows, "1cv8" elsewhere.
std::string executable_name(std::string_view program);

// One installed build: its version exactly as its directory is named and the
// executables it has.
struct PlatformInstall {
  std::string version;
  std::filesystem::path bin_dir;
  std::optional<std::filesystem::path> thick;  // 1cv8
  std::optional<std::filesystem::path> ibcmd;
  std::optional<std::filesystem::path> rac;

  // The capability words for the executables present, always in CAPABILITIES order.
  std::vector<std::string> capabilities() const;
  bool can(Capability capability) const;
  nlohmann::ordered_json as_dict() const;
};

// Version texts as sequences of whole numbers; a text that is not one sorts as 0.
bool newer_version(std::string_view a, std::string_view b);

// The directories searched for version directories, in order.
std::vector<std::filesystem::path> platform_roots();

// Builds under the given roots (the host's when not given), newest first; for
// one version the build found under the later root wins.
std::vector<PlatformInstall> find_platforms();
std::vector<PlatformInstall> find_platforms(const std::vector<std::filesystem::path>& roots);

// One build: the newest whose version begins with `version` when one is given
// (capability plays no part then), else the newest that can do `capability`,
// else the newest. Absent when nothing fits.
std::optional<PlatformInstall> select_platform(const std::optional<std::string>& version,
                                               const std::vector<PlatformInstall>& installs,
                                               std::optional<Capability> capability = std::nullopt);
std::optional<PlatformInstall> select_platform(const std::optional<std::string>& version = std::nullopt,
                                               std::optional<Capability> capability = std::nullopt);

// The infobase list files that exist, in search order.
std::vector<std::filesystem::path> ibases_files();
std::vector<std::filesystem::path> ibases_candidates();

// An infobase list's text: UTF-8 (mark dropped), else code page 1251, else
// UTF-8 with replacement.
std::string read_list_text(const std::filesystem::path& file);

// The entries of one list text, in file order: name, kind, target, srvr, ref, file.
std::vector<nlohmann::ordered_json> parse_ibases(std::string_view text);

// The entries of all list files, each with `source`, first entry of a name kept.
std::vector<nlohmann::ordered_json> list_infobases(const std::vector<std::filesystem::path>& files);
std::vector<nlohmann::ordered_json> list_infobases();

// The .hbk files directly in `bin_dir`, or in every found build's executables
// directory, newest first; each directory's files sorted by path.
std::vector<std::filesystem::path> find_hbk(const std::optional<std::filesystem::path>& bin_dir = std::nullopt);
std::vector<std::filesystem::path> find_hbk(const std::vector<PlatformInstall>& installs);

// A help file entry (name, path, size) for each path.
std::vector<nlohmann::ordered_json> list_hbk(const std::vector<std::filesystem::path>& files);
std::vector<nlohmann::ordered_json> list_hbk();

// `as_dict` of every build, same order.
std::vector<nlohmann::ordered_json> list_platforms(const std::vector<PlatformInstall>& installs);
std::vector<nlohmann::ordered_json> list_platforms();

// os, platform, arch, hostname, python.
nlohmann::ordered_json host_summary();

}  // namespace tavrin::onec
