#include "core/logging.h"

#include <array>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tavrin::log {
namespace {

// spdlog's own level names are lower case and say "warning" as "warning" but
// "critical" as "critical"; the program writes the upper-case names.
class LevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::array<std::string_view, 7> kNames = {
        "DEBUG", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "OFF"};
    const auto name = kNames[static_cast<std::size_t>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelName>();
  }
};

struct Shared {
  std::mutex mutex;
  spdlog::sink_ptr sink;
  spdlog::level::level_enum level = spdlog::level::info;
};

Shared& shared() {
  static Shared* instance = [] {
    auto* s = new Shared;  // lives for the whole process: loggers are used until exit
    s->sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelName>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %* %n: %v");
    s->sink->set_formatter(std::move(formatter));
    return s;
  }();
  return *instance;
}

spdlog::level::level_enum level_from_name(std::string_view name) {
  struct Entry {
    std::string_view name;
    spdlog::level::level_enum level;
  };
  static constexpr Entry kLevels[] = {
      {"DEBUG", spdlog::level::debug},     {"INFO", spdlog::level::info},
      {"WARNING", spdlog::level::warn},    {"WARN", spdlog::level::warn},
      {"ERROR", spdlog::level::err},       {"CRITICAL", spdlog::level::critical},
  };
  for (const auto& entry : kLevels)
    if (entry.name == name) return entry.level;
  return spdlog::level::info;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view name) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  if (auto existing = spdlog::get(std::string(name))) return existing;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), s.sink);
  logger->set_level(s.level);
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  return logger;
}

void set_root_level(std::string_view level_name) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.level = level_from_name(level_name);
  spdlog::set_level(s.level);
}

}  // namespace tavrin::log
