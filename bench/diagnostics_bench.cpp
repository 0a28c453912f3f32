// The designer log parser against `grep -c '}:'` on the same file, side by
// side in one run. A 50 MB /CheckModules-like log (UTF-8 with byte-order mark,
// CR LF, Cyrillic object paths and messages, some lines that are no
// diagnostics) is written to a temporary file; then, in every round, one side
// right after the other with the order alternating:
//   ours:  read the whole file and parse_diagnostics it;
//   grep:  spawn `grep -c '}:' FILE` and wait for its count.
// A second set of rounds times parse_diagnostics alone on a log already in
// memory, with glibc told to keep freed memory, so that the figure is the
// parser's and the allocator's work without the kernel's first-touch page
// faults (which dominate the first row on a virtual machine).
// Reported: the median time and throughput of each and the median of the
// per-round throughput ratios. See bench/README.md.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "onec/diagnostics.h"
#include "side_by_side.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  int rounds = 9;
  int megabytes = 50;
  std::string keep;  // where to leave the generated log; a temporary file removed at the end when empty
};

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
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(out[0]);
  posix_spawn_file_actions_destroy(&actions);
  counted = std::strtol(text.c_str(), nullptr, 10);
  return seconds;
}

// Microseconds per 4 KiB page to touch fresh memory the first time: reading
// the log and building the diagnostics touch about 2.7 times the log's size
// of it, while grep reads through one small buffer. On a physical machine a
// page costs a fraction of a microsecond; under some hypervisors over 10.
double first_touch_us_per_page() {
  constexpr std::size_t kBytes = 64 << 20;
  constexpr std::size_t kPage = 4096;
  const auto start = Clock::now();
  auto* memory = static_cast<char*>(mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (memory == MAP_FAILED) return 0;
  for (std::size_t at = 0; at < kBytes; at += kPage) memory[at] = 1;
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  munmap(memory, kBytes);
  return us / (kBytes / kPage);
}

using bench::median;

// Times of both sides and their throughput ratio ours / grep.
struct Comparison {
  double ours_seconds;
  double grep_seconds;
  double ratio;
};

Comparison compare(int rounds, const std::function<double()>& ours, const std::function<double()>& grep) {
  ours();  // one of each first: the page cache and the loader are warm for both
  grep();
  const auto times = bench::compare(rounds, ours, grep);
  // Throughput is the inverse of time; with an odd number of rounds the
  // median of the inverses is the inverse of the median.
  return {times.ours, times.theirs, 1.0 / times.ratio};
}

void print_row(std::string_view what, const Comparison& c, double megabytes) {
  fmt::print("{:<44} {:>9.1f} {:>9.1f} {:>9.0f} {:>9.0f} {:>7.2f}\n", what, c.ours_seconds * 1e3, c.grep_seconds * 1e3,
             megabytes / c.ours_seconds, megabytes / c.grep_seconds, c.ratio);
}

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--rounds") settings.rounds = value;
    if (name == "--megabytes") settings.megabytes = value;
    if (name == "--keep") settings.keep = argv[i + 1];
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  const std::string temporary =
      (std::filesystem::temp_directory_path() / fmt::format("tavrin-diag-bench-{}.log", getpid())).string();
  const std::string path = settings.keep.empty() ? temporary : settings.keep;
  {
    const std::string log = make_log(static_cast<std::size_t>(settings.megabytes) << 20);
    std::ofstream(path, std::ios::binary) << log;
  }
  const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);

  std::size_t found = 0;
  long counted = 0;

  const auto read_and_parse = compare(
      settings.rounds, [&] { return time_ours(path, found); }, [&] { return time_grep(path, counted); });

  // The same log parsed from memory, the heap kept between rounds: freed
  // memory stays with the process instead of going back to the kernel.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  const std::string log = read_whole(path);
  const auto parse_only = compare(
      settings.rounds,
      [&] {
        const auto start = Clock::now();
        const auto diagnostics = tavrin::onec::parse_diagnostics(log);
        found = diagnostics.size();
        return std::chrono::duration<double>(Clock::now() - start).count();
      },
      [&] { return time_grep(path, counted); });
  if (settings.keep.empty()) std::filesystem::remove(path);

  fmt::print("log: {:.1f} MB, {} diagnostics parsed, grep counted {} lines with '}}:'\n", megabytes, found, counted);
  fmt::print("{:<44} {:>9} {:>9} {:>9} {:>9} {:>7}\n", fmt::format("median of {} rounds", settings.rounds), "ours ms",
             "grep ms", "ours MB/s", "grep MB/s", "ratio");
  print_row("read + parse_diagnostics vs grep -c '}:'", read_and_parse, megabytes);
  print_row("parse_diagnostics, warm heap vs grep -c '}:'", parse_only, megabytes);
  fmt::print("first touch of fresh memory here: {:.2f} us per 4 KiB page\n", first_touch_us_per_page());
  fmt::print("ratio: throughput ours / grep; target for the first row at least 0.50: {}\n",
             read_and_parse.ratio >= 0.5 ? "met" : "not met");
  return 0;
}
