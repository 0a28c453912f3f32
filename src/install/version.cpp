#include "install/version.h"

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.h"
#include "install/build_version.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/text.h"

namespace tavrin::version {
namespace {

namespace fs = std::filesystem;

// The build kind shown by `--version`: this is the packaged executable, not a
// run from a source tree.
constexpr const char* kSource = "собранный исполняемый файл";

std::string platform() {
  return fmt::format("{}-{}bit", system_name(), sizeof(void*) * 8);
}

// A text field of a description, or the fallback when it is missing.
std::string field(const nlohmann::ordered_json& info, const char* key, const char* fallback) {
  const auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

std::string version(const fs::path& data_dir, std::string_view compiled) {
  const std::string fallback = compiled.empty() ? std::string(UNKNOWN) : std::string(compiled);
  std::ifstream in(data_dir / "VERSION", std::ios::binary);
  if (!in) return fallback;
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fallback;
  std::string number(trim(without_bom(content)));
  return number.empty() ? fallback : number;
}

std::string version() { return version(data_dir(), compiled_version()); }

nlohmann::ordered_json describe(const fs::path& data_dir, const fs::path& binary, bool digest) {
  nlohmann::ordered_json info;
  info["version"] = version(data_dir, compiled_version());
  info["source"] = kSource;
  info["runtime"] = TAVRIN_COMPILER;
  info["platform"] = platform();
  if (binary.empty()) return info;
  info["binary"] = path_to_utf8(binary);
  if (!digest) return info;
  // A digest that cannot be computed is simply left out: this is diagnostics.
  if (auto sha256 = sha256_file(binary)) info["sha256"] = std::move(*sha256);
  return info;
}

nlohmann::ordered_json describe(bool digest) {
  const fs::path binary = self_executable();
  return describe(binary.parent_path() / "share", binary, digest);
}

std::string render(const nlohmann::ordered_json& info) {
  const std::string number = field(info, "version", UNKNOWN);
  std::vector<std::string> lines = {
      fmt::format("mcp-tavrin {}", number),
      fmt::format("  сборка:   {}", field(info, "source", "?")),
      fmt::format("  платформа: {}, {}", field(info, "platform", "?"), field(info, "runtime", "?")),
  };
  if (info.contains("binary")) lines.push_back(fmt::format("  файл:     {}", field(info, "binary", "?")));
  if (info.contains("sha256")) {
    lines.push_back(fmt::format("  sha256:   {}", field(info, "sha256", "?")));
    lines.emplace_back("  Тот же sha256 стоит рядом с версией в bin/manifest.json релиз-хоста -");
    lines.emplace_back("  по нему и сверяется, та ли это сборка.");
  }
  if (number == UNKNOWN)
    lines.emplace_back("  Версия не определилась: ни VERSION в сборке, ни файла проекта рядом с ней.");
  std::string block;
  for (const auto& line : lines) block += (block.empty() ? "" : "\n") + line;
  return block;
}

std::optional<std::string> sha256_file(const fs::path& file) {
  if (!is_regular_file_quietly(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;

  Hasher hash(HashAlgorithm::sha256);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count > 0) hash.update(std::string_view(buffer.data(), count));
  }
  if (in.bad()) return std::nullopt;
  return to_hex(hash.finish());
}

}  // namespace tavrin::version
