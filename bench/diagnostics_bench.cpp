// The designer log parser against `grep -c '}:'` on the same file, side by
// side in one run. A 50 MB /CheckModules-like log (UTF-8 with byte-order mark,
// CR LF, Cyrillic object paths and messages, some lines that are no
// diagnostics) is written to a temporary file; then, in every round, one side
// right after the other with the order alternating:
//   ours:  read the whole file and parse_diagnostics it;
//   grep:  spawn `grep -c '}:' FILE` and wait for its count.
// Reported: the median time and throughput of each and the median of the
// per-round throughput ratios. See bench/README.md.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "onec/diagnostics.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  int rounds = 9;
  int megabytes = 50;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Words of a realistic extension check: scopes, object paths, messages.
constexpr std::array<std::string_view, 3> kScopes = {"РасширениеЗаказы", "ИсправленияОшибок", "Ext1"};
constexpr std::array<std::string_view, 6> kKinds = {"Справочник", "Документ", "ОбщийМодуль",
                                                    "Обработка", "РегистрСведений", "ОбщаяФорма"};
constexpr std::array<std::string_view, 8> kNames = {
    "Номенклатура", "ЗаказКлиента", "РеализацияТоваровУслуг", "ОбменДаннымиСервер",
    "ЗагрузкаДанныхИзФайла", "ЦеныНоменклатуры", "Контрагенты", "Загрузка Прайса"};
constexpr std::array<std::string_view, 5> kModules = {"МодульОбъекта", "МодульМенеджера", "Модуль",
                                                      "Форма.ФормаЭлемента.Форма", "Форма.ФормаСписка.Форма"};
constexpr std::array<std::string_view, 6> kMessages = {
    "Переменная не определена (СуммаДокумента)",
    "Процедура или функция с указанным именем не определена (ЗаполнитьТабличнуюЧасть)",
    "Ожидается символ ';'",
    "Неверное количество параметров",
    "Ожидается оператор КонецФункции (EndFunction)",
    "Метод объекта не обнаружен (Записать)"};
constexpr std::array<std::string_view, 4> kOtherLines = {
    "Проверка модулей: начало", "", "Конфигурация {без ошибок} в части модулей (0 из 12)",
    "2026-01-31 09:15:02 Проверка завершена, обнаружены ошибки: {см. выше}"};

template <typename Words>
std::string_view pick(std::mt19937& random, const Words& words) {
  return words[random() % words.size()];
}

std::string make_log(std::size_t bytes) {
  std::mt19937 random(1);
  std::string log = "\xEF\xBB\xBF";
  log.reserve(bytes + 512);
  while (log.size() < bytes) {
    if (random() % 10 == 0) {
      log += pick(random, kOtherLines);
      log += "\r\n";
      continue;
    }
    if (random() % 4 == 0) log += "2026-01-31 09:15:02 ";
    log += fmt::format("{{{} {}.{}.{}({},{})}}: {}\r\n", pick(random, kScopes), pick(random, kKinds),
                       pick(random, kNames), pick(random, kModules), random() % 3000 + 1, random() % 80 + 1,
                       pick(random, kMessages));
  }
  return log;
}

std::string read_whole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  struct stat info {};
  fstat(fd, &info);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

// Seconds for one read and parse; the count of diagnostics through `found`.
double time_ours(const std::string& path, std::size_t& found) {
  const auto start = Clock::now();
  const auto diagnostics = tavrin::onec::parse_diagnostics(read_whole(path));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  found = diagnostics.size();
  return seconds;
}

// Seconds for one `grep -c '}:' FILE` from spawn to exit; its count through `counted`.
double time_grep(const std::string& path, long& counted) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>("grep"), const_cast<char*>("-c"), const_cast<char*>("}:"),
                  const_cast<char*>(path.c_str()), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, argv, environ) != 0) std::abort();
  close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(out[0]);
  posix_spawn_file_actions_destroy(&actions);
  counted = std::strtol(text.c_str(), nullptr, 10);
  return seconds;
}

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--rounds") settings.rounds = value;
    if (name == "--megabytes") settings.megabytes = value;
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  const auto path = (std::filesystem::temp_directory_path() / fmt::format("tavrin-diag-bench-{}.log", getpid())).string();
  {
    const std::string log = make_log(static_cast<std::size_t>(settings.megabytes) << 20);
    std::ofstream(path, std::ios::binary) << log;
  }
  const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);

  std::size_t found = 0;
  long counted = 0;
  time_ours(path, found);  // one of each first: the page cache and the loader are warm for both
  time_grep(path, counted);

  std::vector<double> ours;
  std::vector<double> grep;
  std::vector<double> ratios;
  for (int round = 0; round < settings.rounds; ++round) {
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = time_ours(path, found);
      b = time_grep(path, counted);
    } else {
      b = time_grep(path, counted);
      a = time_ours(path, found);
    }
    ours.push_back(a);
    grep.push_back(b);
    ratios.push_back(b / a);  // throughput ours / grep
  }
  std::filesystem::remove(path);

  fmt::print("log: {:.1f} MB, {} diagnostics parsed, grep counted {} lines with '}}:'\n", megabytes, found, counted);
  fmt::print("{:<36} {:>10} {:>10}\n", fmt::format("median of {} rounds", settings.rounds), "ms", "MB/s");
  fmt::print("{:<36} {:>10.1f} {:>10.0f}\n", "read + parse_diagnostics", median(ours) * 1e3, megabytes / median(ours));
  fmt::print("{:<36} {:>10.1f} {:>10.0f}\n", "grep -c '}:' (spawn to exit)", median(grep) * 1e3, megabytes / median(grep));
  const double ratio = median(ratios);
  fmt::print("throughput ratio ours / grep: {:.2f} (target at least 0.50: {})\n", ratio, ratio >= 0.5 ? "met" : "not met");
  return 0;
}
