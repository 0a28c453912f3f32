// Staging embedding models from release archives: real archives, real files,
// a real HTTP server on loopback for the web source.
#include "install/model_store.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "archive_writer.h"
#include "core/crypto.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/download.h"
#include "loopback_http.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;
using test_support::Member;
using test_support::write_archive;
using Json = nlohmann::ordered_json;

std::string stored_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string digest_of(const fs::path& file) {
  const std::string bytes = stored_text(file);
  const std::string raw = sha256(bytes);
  return to_hex({reinterpret_cast<const unsigned char*>(raw.data()), raw.size()});
}

std::vector<std::string> model_names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(path_to_utf8(item.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

class ModelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env_.unset(name);
  }
  fs::path model_archive(const std::string& name, const std::string& top, const std::string& weights) {
    const auto file = dir_.path() / name;
    write_archive(file, {{top + "/", AE_IFDIR, 0755}, {top + "/config.json", AE_IFREG, 0644, "{}"},
                         {top + "/weights.bin", AE_IFREG, 0644, weights}});
    return file;
  }
  test_support::ScopedEnv env_;
  test_support::TempDir dir_;
  Layout layout_{dir_.path() / "stack"};
};

TEST_F(ModelStoreTest, StagesOnceAndReplacesOnlyWithAWholeNewModel) {
  const auto first = model_archive("e5-small.tar.gz", "e5-small", "v1");
  auto result = stage(layout_, "e5-small", path_to_utf8(first), digest_of(first));
  EXPECT_EQ(result.dump(), Json({{"model", "e5-small"}, {"status", "ok"}, {"path", path_to_utf8(staged_dir(layout_, "e5-small"))}}).dump());
  EXPECT_EQ(resolve_for(layout_, "e5-small"), path_to_utf8(fs::absolute(staged_dir(layout_, "e5-small"))));
  EXPECT_EQ(stage(layout_, "e5-small", path_to_utf8(first))["detail"], "already staged");

  // A forced restage that fails at any step keeps the staged model whole.
  const auto second = model_archive("e5-small-2.tar.gz", "e5-small", "v2");
  result = stage(layout_, "e5-small", path_to_utf8(second), std::string(64, 'a'), true);
  EXPECT_EQ(result["status"], "error");
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("sha256 mismatch for " + path_to_utf8(second)));
  const auto misnamed = model_archive("misnamed.tar.gz", "multilingual-e5-small", "v2");
  result = stage(layout_, "e5-small", path_to_utf8(misnamed), std::nullopt, true);
  EXPECT_EQ(result["error"], "unpacked " + path_to_utf8(misnamed) + ", but no e5-small/config.json under " +
                                 path_to_utf8(layout_.models_dir()) + " — is the archive laid out as e5-small/...?");
  EXPECT_EQ(stage(layout_, "e5-small", path_to_utf8(dir_.path() / "absent.tar.gz"), std::nullopt, true)["status"], "error");
  EXPECT_EQ(stored_text(staged_dir(layout_, "e5-small") / "weights.bin"), "v1");
  EXPECT_EQ(model_names_in(layout_.models_dir()), std::vector<std::string>{"e5-small"});

  EXPECT_EQ(stage(layout_, "e5-small", path_to_utf8(second), digest_of(second), true)["status"], "ok");
  EXPECT_EQ(stored_text(staged_dir(layout_, "e5-small") / "weights.bin"), "v2");
  EXPECT_EQ(model_names_in(layout_.models_dir()), std::vector<std::string>{"e5-small"});
}

TEST_F(ModelStoreTest, AWebSourceIsStagedOnlyWithItsDigest) {
  const auto archive = model_archive("e5-large.tar.gz", "e5-large", "weights");
  test_support::LoopbackHttp server({{"/models/e5-large.tar.gz", test_support::http_answer(200, stored_text(archive))}});
  const std::string url = server.url("/models/e5-large.tar.gz");

  auto result = stage(layout_, "e5-large", url);
  EXPECT_EQ(result["error"], "refusing to install " + url + " unverified: no sha256 to check it against");
  EXPECT_TRUE(server.heads().empty());
  EXPECT_FALSE(is_staged(layout_, "e5-large"));

  result = stage(layout_, "e5-large", url, digest_of(archive));
  EXPECT_EQ(result["status"], "ok") << result.dump();
  EXPECT_EQ(stored_text(staged_dir(layout_, "e5-large") / "weights.bin"), "weights");
}

TEST_F(ModelStoreTest, AModelNameIsOneDirectoryName) {
  for (const std::string name : {"../etc", "a/b", "", ".hidden"}) {
    const auto result = stage(layout_, name, "/nowhere.tar.gz");
    EXPECT_EQ(result["status"], "error") << name;
    EXPECT_FALSE(fs::exists(layout_.models_dir())) << name;
  }
}

TEST_F(ModelStoreTest, ADownloadLeavesNothingAtItsPlaceUnlessVerified) {
  const auto source = dir_.path() / "python.tar.gz";
  std::ofstream(source, std::ios::binary) << "bytes";
  const auto dest = dir_.path() / "out" / "python.tar.gz";
  EXPECT_THROW(download_verified(path_to_utf8(source), dest, "00"), VerificationError);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(fs::is_empty(dest.parent_path()));
  const std::string upper = [&] {
    std::string digest = digest_of(source);
    for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
  }();
  EXPECT_EQ(download_verified(path_to_utf8(source), dest, upper), dest);
  EXPECT_EQ(stored_text(dest), "bytes");
}

}  // namespace
}  // namespace tavrin::install
