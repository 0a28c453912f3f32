#include <windows.h>

#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "proc/environment.h"

namespace tavrin {
namespace {

std::optional<std::string> listed(const std::string& name) {
  const auto variables = proc::environment_variables();
  const auto found =
      std::find_if(variables.begin(), variables.end(), [&](const auto& variable) { return variable.first == name; });
  if (found == variables.end()) return std::nullopt;
  return found->second;
}

struct Setter {
  const char* how;
  void (*set)(const wchar_t* name, const wchar_t* value);
  void (*unset)(const wchar_t* name);
};

const Setter kSetters[] = {
    {"SetEnvironmentVariableW", [](const wchar_t* name, const wchar_t* value) { SetEnvironmentVariableW(name, value); },
     [](const wchar_t* name) { SetEnvironmentVariableW(name, nullptr); }},
    {"_wputenv", [](const wchar_t* name, const wchar_t* value) { _wputenv((std::wstring(name) + L"=" + value).c_str()); },
     [](const wchar_t* name) { _wputenv((std::wstring(name) + L"=").c_str()); }},
};

// Cyrillic has no place in an English host's ANSI code page, and a Fernet key
// ends in "=": both must arrive as set, and an unset variable must go.
TEST(WindowsEnvironment, ListsVariablesInUtf8AsTheyAreNow) {
  for (const auto& setter : kSetters) {
    setter.set(L"TAVRIN_ТЕСТ_ПАРОЛЬ", L"секрет=ключ==");
    EXPECT_EQ(listed("TAVRIN_ТЕСТ_ПАРОЛЬ"), "секрет=ключ==") << setter.how;
    setter.unset(L"TAVRIN_ТЕСТ_ПАРОЛЬ");
    EXPECT_EQ(listed("TAVRIN_ТЕСТ_ПАРОЛЬ"), std::nullopt) << setter.how;
  }
}

TEST(WindowsEnvironment, LeavesOutTheDrivesCurrentDirectories) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"=T:", L"T:\\work"));
  for (const auto& [name, value] : proc::environment_variables())
    EXPECT_TRUE(!name.empty() && name.front() != '=') << "'" << name << "' = '" << value << "'";
  SetEnvironmentVariableW(L"=T:", nullptr);
}

}  // namespace
}  // namespace tavrin
