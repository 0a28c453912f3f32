// Drives the secret store from scripts, so other Fernet implementations and a
// real OS keyring can be checked against it:
//   secret_store_tool STORE BACKEND check
//   secret_store_tool STORE BACKEND list | dump | get NAME | delete NAME
//   secret_store_tool STORE BACKEND set NAME FIELDS_JSON [replace]
//   secret_store_tool STORE BACKEND set-many PREFIX COUNT   (PREFIX-0 ... one write each)
//   secret_store_tool STORE BACKEND fingerprint TEXT
//   secret_store_tool keyring-get      (the key saved in the OS keyring, if any)
// Results go to standard output as JSON. A store that cannot be opened prints
// its message to standard error and exits 3; no key found in the keyring, 4.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/settings.h"
#include "secrets/key_backends.h"
#include "secrets/keyring.h"
#include "secrets/secret_store.h"

namespace {

using Json = nlohmann::ordered_json;

int usage() {
  std::cerr << "usage: secret_store_tool STORE BACKEND COMMAND [ARGS...] | secret_store_tool keyring-get\n";
  return 2;
}

int run(const tavrin::SecretStore& store, const std::vector<std::string>& args) {
  const std::string& command = args[0];
  const auto argument = [&](std::size_t i) -> const std::string& { return args.at(i); };
  if (command == "check") {
    store.check_access();
    std::cout << "\"ok\"\n";
  } else if (command == "list") {
    std::cout << Json(store.list_names()).dump() << '\n';
  } else if (command == "dump") {
    std::cout << store.profiles().dump() << '\n';
  } else if (command == "get") {
    const auto record = store.get(argument(1));
    std::cout << (record ? record->dump() : "null") << '\n';
  } else if (command == "describe") {
    std::cout << store.describe(argument(1)).dump() << '\n';
  } else if (command == "delete") {
    std::cout << (store.remove(argument(1)) ? "true" : "false") << '\n';
  } else if (command == "set") {
    const bool replace = args.size() > 3 && args[3] == "replace";
    std::cout << store.set(argument(1), Json::parse(argument(2)), replace).dump() << '\n';
  } else if (command == "set-many") {
    const int count = std::stoi(argument(2));
    for (int i = 0; i < count; ++i) {
      const std::string name = argument(1) + "-" + std::to_string(i);
      store.set(name, Json{{"kind", "file"}, {"ib_password", "pw-" + name}});
    }
    std::cout << count << '\n';
  } else if (command == "fingerprint") {
    std::cout << '"' << store.fingerprint(argument(1)) << "\"\n";
  } else {
    return usage();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "keyring-get") {
    const auto key = tavrin::keyring_get(tavrin::KEYRING_SERVICE, tavrin::KEYRING_USER);
    if (!key) return 4;
    std::cout << *key << '\n';
    return 0;
  }
  if (args.size() < 3) return usage();
  const auto backend = tavrin::parse_secret_backend(args[1]);
  if (!backend) return usage();
  try {
    const tavrin::SecretStore store(args[0], *backend);
    return run(store, std::vector<std::string>(args.begin() + 2, args.end()));
  } catch (const tavrin::SecretStoreError& failure) {
    std::cerr << failure.what() << '\n';
    return 3;
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << '\n';
    return 1;
  }
}
