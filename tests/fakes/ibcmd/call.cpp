#include "call.h"

#include <iostream>

#include "common/environment.h"
#include "common/files.h"

namespace fakeibcmd {

std::filesystem::path dbms_root() {
  if (auto root = fake::env_value("FAKE_IBCMD_DBMS_ROOT")) return fake::path_of(*root);
  return fake::home_dir() / ".fake-ibcmd";
}

std::string Call::database() const {
  return "\"" + args.value("database-name", "db-name").value_or("") + "\" на сервере \"" +
         args.value("database-server", "db-server").value_or("") + "\"";
}

int fail(Call& call, std::string line) {
  std::cerr << line << std::endl;
  call.log.add(std::move(line));
  return 1;
}

void say(Call& call, std::string line) {
  std::cout << line << std::endl;
  call.log.add(std::move(line));
}

}  // namespace fakeibcmd
