// A recording stand-in of Task Scheduler's schtasks, for the boot entry's
// tests under wine (whose own schtasks cannot create a task). Copied as
// schtasks.exe into a directory the program finds it in, it appends its
// arguments, as the C runtime split them and joined by tabs, to schtasks.log
// beside itself and keeps the names of its tasks in schtasks.tasks there:
// /Create adds one (replacing it with /F), /Delete and /Query fail for a
// name it does not hold. A file schtasks.fail beside it makes every call
// fail with its text.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::filesystem::path beside_me(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, length)).parent_path() / name;
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8(wide[i]));
  LocalFree(wide);

  std::string line;
  for (const auto& arg : args) line += (line.empty() ? "" : "\t") + arg;
  std::ofstream(beside_me(L"schtasks.log"), std::ios::app) << line << "\n";

  std::ifstream forced(beside_me(L"schtasks.fail"));
  if (forced) return fail(std::string(std::istreambuf_iterator<char>(forced), {}));

  std::string verb, name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0) verb = args[i];
    if (args[i] == "/TN" && i + 1 < args.size()) name = args[i + 1];
  }
  const std::filesystem::path tasks_file = beside_me(L"schtasks.tasks");
  auto tasks = read_lines(tasks_file);
  const bool held = std::find(tasks.begin(), tasks.end(), name) != tasks.end();
  if (verb == "/Query") {
    if (!held) return fail("ERROR: The system cannot find the file specified.");
    std::printf("TaskName  %s\n", name.c_str());
    return 0;
  }
  if (verb == "/Delete") {
    if (!held) return fail("ERROR: The system cannot find the file specified.");
    tasks.erase(std::remove(tasks.begin(), tasks.end(), name), tasks.end());
  } else if (verb == "/Create") {
    if (held && std::find(args.begin(), args.end(), "/F") == args.end())
      return fail("ERROR: Cannot create a file when that file already exists.");
    if (!held) tasks.push_back(name);
  } else {
    return fail("ERROR: Invalid argument/option - '" + verb + "'.");
  }
  std::ofstream out(tasks_file, std::ios::trunc);
  for (const auto& task : tasks) out << task << "\n";
  std::printf("SUCCESS: The scheduled task \"%s\" has successfully been %s.\n", name.c_str(),
              verb == "/Create" ? "created" : "deleted");
  return 0;
}
