#include "secrets/secret_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

#include "core/errors.h"
#include "core/platform.h"
#include "secrets/fernet.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::TempDir;

using test_support::read_file;

std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const SecretStoreError& e) {
    return e.what();
  }
  return "(no SecretStoreError)";
}

class SecretStoreTest : public ::testing::Test {
 protected:
  // A store whose key comes from a stand-in environment; there is no keyring.
  std::unique_ptr<SecretStore> open(std::optional<std::string> env, SecretBackend backend = SecretBackend::env) {
    KeySources sources{
        [] { return std::optional<std::string>(); },
        [](const std::string&) { return false; },
        [this, env] {
          ++env_reads;
          return env;
        },
        [] { return Fernet::generate_key(); },
    };
    return std::make_unique<SecretStore>(path, backend, sources);
  }

  TempDir temp;
  fs::path path = temp.path() / "secrets" / "secrets.enc";
  std::string key = Fernet::generate_key();
  int env_reads = 0;
};

TEST_F(SecretStoreTest, NewProfileHoldsExactlyTheGivenFieldsInAnOwnerOnlyFile) {
  const auto store = open(key);
  const Json fields = {{"kind", "file"}, {"file", "/srv/1c/tundrik"}};
  EXPECT_EQ(store->set("tundrik", fields), fields);
  EXPECT_EQ(store->get("tundrik"), fields);
  EXPECT_EQ(store->list_names(), std::vector<std::string>{"tundrik"});
  EXPECT_TRUE(store->exists("tundrik"));
  EXPECT_FALSE(store->exists("other"));

  if constexpr (!kWindowsHost) {  // Windows keeps the owner-only rule in an access list (tests/windows)
    struct stat info {};
    ASSERT_EQ(::stat(path.string().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The lock file beside it stays; no temporary file does.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"secrets.enc", "secrets.enc.lock"}));
}

TEST_F(SecretStoreTest, PartialUpdateKeepsStoredValuesAndReplaceStartsOver) {
  const auto store = open(key);
  store->set("tundrik", {{"kind", "file"}, {"ib_user", "agent"}, {"ib_password", "s3cret-pass"}});
  store->set("tundrik", {{"ib_password", ""}, {"note", "main base"}, {"db_user", nullptr}, {"kind", "server"}});
  EXPECT_EQ(store->get("tundrik")->dump(),
            R"({"kind":"server","ib_user":"agent","ib_password":"s3cret-pass","note":"main base"})");

  const Json answer = store->set("tundrik", {{"kind", "file"}, {"ib_password", ""}, {"production", false}}, true);
  EXPECT_EQ(answer.dump(), R"({"kind":"file","production":false})");
  EXPECT_EQ(store->get("tundrik")->dump(), R"({"kind":"file","production":false})");
}

TEST_F(SecretStoreTest, DescribeHidesSecretFieldsByTheirNames) {
  struct Case {
    const char* field;
    Json value;
    Json shown;
  };
  const Case cases[] = {
      {"ib_password", "pw", "***set***"},   {"cluster_password", "pw", "***set***"},
      {"db_password", "pw", "***set***"},   {"ib_password", "", ""},
      {"db_password", false, false},        {"api_key", "k", "***set***"},
      {"token_note", "a note", "***set***"}, {"DB_PWD", 1234, "***set***"},
      {"ib_user", "agent", "agent"},        {"production", true, true},
      {"note", "passage", "passage"},
  };
  for (const auto& c : cases) {
    const Json record = {{"kind", "file"}, {c.field, c.value}};
    EXPECT_EQ(describe(record), Json({{"kind", "file"}, {c.field, c.shown}})) << c.field << "=" << c.value;
  }

  const auto store = open(key);
  store->set("tundrik", {{"ib_user", "agent"}, {"ib_password", "s3cret-pass"}});
  EXPECT_EQ(store->describe("tundrik").dump(), R"({"ib_user":"agent","ib_password":"***set***"})");
  EXPECT_EQ(store->describe("missing"), Json::object());
}

TEST_F(SecretStoreTest, FileIsOneFernetTokenOfAnAsciiJsonDocument) {
  const auto store = open(key);
  store->set("тундрик", {{"kind", "file"}, {"file", "C:\\Базы\\Тундрик"}});
  store->set("base-2", {{"kind", "server"}});

  const auto plaintext = Fernet(key).decrypt(read_file(path));
  ASSERT_TRUE(plaintext.has_value());
  EXPECT_TRUE(std::all_of(plaintext->begin(), plaintext->end(), [](char c) { return (c & 0x80) == 0; }))
      << *plaintext;
  EXPECT_TRUE(plaintext->starts_with(R"({"version":1,"profiles":{"\u0442)")) << *plaintext;
  const Json document = Json::parse(*plaintext);
  EXPECT_EQ(document["profiles"]["тундрик"]["file"], "C:\\Базы\\Тундрик");
  EXPECT_EQ(store->list_names(), (std::vector<std::string>{"base-2", "тундрик"}));
}

TEST_F(SecretStoreTest, WithoutAKeyOnlyReadingAMissingStoreWorks) {
  const auto keyless = open(std::nullopt);
  EXPECT_TRUE(keyless->list_names().empty());
  EXPECT_FALSE(keyless->exists("tundrik"));
  EXPECT_EQ(keyless->describe("tundrik"), Json::object());

  const std::string expected_start = "secret_backend=env but $MCP_TAVRIN_KEY is not set.\n";
  EXPECT_TRUE(message_of([&] { keyless->check_access(); }).starts_with(expected_start));
  EXPECT_TRUE(message_of([&] { keyless->set("tundrik", {{"kind", "file"}}); }).starts_with(expected_start));
  EXPECT_FALSE(fs::exists(path));

  // An empty file stores nothing either.
  fs::create_directories(path.parent_path());
  std::ofstream(path).close();
  EXPECT_TRUE(keyless->list_names().empty());

  open(key)->set("tundrik", {{"kind", "file"}});
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { keyless->list_names(); }, [&] { keyless->get("tundrik"); }, [&] { keyless->remove("tundrik"); },
           [&] { keyless->describe("tundrik"); }, [&] { keyless->fingerprint("x"); }})
    EXPECT_TRUE(message_of(action).starts_with(expected_start));
}

TEST_F(SecretStoreTest, AnotherKeyCannotDecryptAndLeavesTheFileAlone) {
  open(key)->set("tundrik", {{"kind", "file"}, {"ib_password", "s3cret-pass"}});
  const std::string before = read_file(path);

  const auto other = open(Fernet::generate_key());
  const std::string expected =
      "cannot decrypt " + path.string() +
      " - it was written with a different key ($MCP_TAVRIN_KEY rotated or replaced, or a keyring entry from another"
      " account). Either set the key that encrypted it and restart the process, or move the file aside and enter"
      " the profiles again with set_profile - what is inside cannot be recovered without that key.";
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { other->check_access(); }, [&] { other->list_names(); }, [&] { other->exists("tundrik"); },
           [&] { other->set("tundrik", {{"note", "x"}}); }, [&] { other->remove("tundrik"); }})
    EXPECT_EQ(message_of(action), expected);
  EXPECT_EQ(read_file(path), before);
}

TEST_F(SecretStoreTest, KeyThatIsNoFernetKeyFailsEveryOperationThatNeedsIt) {
  const auto store = open(std::string("not-a-fernet-key"));
  EXPECT_TRUE(store->list_names().empty());
  const std::string message = message_of([&] { store->set("tundrik", {{"kind", "file"}}); });
  EXPECT_NE(message.find("not a valid Fernet key"), std::string::npos) << message;
  EXPECT_EQ(message.find("not-a-fernet-key"), std::string::npos) << "the key itself is never shown";
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SecretStoreTest, RemoveAndTheKeyIsFetchedOnce) {
  const auto store = open(key);
  store->set("b", {{"kind", "file"}});
  store->set("a", {{"kind", "file"}});
  EXPECT_EQ(store->list_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(store->remove("a"));
  EXPECT_FALSE(store->remove("a"));
  EXPECT_EQ(store->list_names(), std::vector<std::string>{"b"});
  EXPECT_EQ(env_reads, 1);
}

TEST_F(SecretStoreTest, FingerprintIsKeyed) {
  const auto store = open(key);
  const std::string digest = store->fingerprint("s3cret-pass");
  EXPECT_EQ(digest.size(), 32u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
  EXPECT_EQ(open(key)->fingerprint("s3cret-pass"), digest);
  EXPECT_NE(store->fingerprint("s3cret-pasS"), digest);
  EXPECT_NE(open(Fernet::generate_key())->fingerprint("s3cret-pass"), digest);
}

TEST_F(SecretStoreTest, FailedWriteLeavesTheStoreAsItWas) {
  const auto store = open(key);
  store->set("tundrik", {{"kind", "file"}});
  const std::string before = read_file(path);
  fs::remove(fs::path(path) += ".lock");
  fs::create_directory(fs::path(path) += ".lock");  // the lock cannot be taken
  for (const auto& change : std::vector<std::function<void()>>{[&] { store->set("tundrik", {{"note", "x"}}); },
                                                               [&] { store->remove("tundrik"); }}) {
    try {
      change();
      ADD_FAILURE() << "the change went through";
    } catch (const fs::filesystem_error& failure) {
      EXPECT_NE(std::string(failure.what()).find("cannot write the secret store"), std::string::npos)
          << failure.what();
      EXPECT_EQ(failure.code(), std::errc::is_a_directory);
    }
  }
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(store->get("tundrik"), Json({{"kind", "file"}}));
}

// The server changes profiles from its worker threads while the command line
// may change them from another process (another store object here): every
// change lands, none overwrites another's, and the file stays readable.
TEST_F(SecretStoreTest, ConcurrentWritersLoseNoProfile) {
  const auto server = open(key);
  const auto command_line = open(key);
  server->check_access();
  command_line->check_access();
  constexpr int kPerWriter = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (const auto* store : {server.get(), server.get(), command_line.get()}) {
    const auto prefix = "writer-" + std::to_string(writers.size()) + "-";
    writers.emplace_back([store, prefix, &failures] {
      for (int i = 0; i < kPerWriter; ++i) {
        try {
          store->set(prefix + std::to_string(i), {{"kind", "file"}, {"ib_password", "pw-" + std::to_string(i)}});
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  const auto names = open(key)->list_names();
  EXPECT_EQ(names.size(), 3u * kPerWriter);
  EXPECT_EQ(open(key)->get("writer-2-7"), Json({{"kind", "file"}, {"ib_password", "pw-7"}}));
}

}  // namespace
}  // namespace tavrin
