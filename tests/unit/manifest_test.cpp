#include "install/manifest.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "install/install_profiles.h"
#include "temp_dir.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(InstallProfiles, ComponentsEndWithTheConnectorOnce) {
  EXPECT_EQ(install_profile_names(), (std::vector<std::string>{"full", "metadata", "lite", "live-db"}));
  EXPECT_EQ(install_profile("live-db")->components(), (std::vector<std::string>{"rowline", "connector"}));
  EXPECT_EQ(install_profile("full")->components(), (std::vector<std::string>{"onec", "rowline", "syntax", "connector"}));
  const Profile listed{"x", "", {"connector", "onec"}};
  EXPECT_EQ(listed.components(), (std::vector<std::string>{"onec", "connector"}));
  EXPECT_EQ(install_profile("nope"), nullptr);
  EXPECT_EQ(describe(*install_profile("lite")).dump(),
            R"({"name":"lite","description":"Metadata (onec, RAG off) + live-db (rowline). No runtime model download.",)"
            R"("components":["onec","rowline","connector"],"rag":false,)"
            R"("note":"onec runs with rag=false — no ~1.5 GB model fetch at runtime; best for closed networks."})");
}

// The normal examples of RFC 3986, section 5.4.1, and those of the release host.
TEST(Manifest, ResolvesWebReferencesTheStandardWay) {
  const std::string base = "http://a/b/c/d;p?q";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g:h", "g:h"},         {"g", "http://a/b/c/g"},     {"./g", "http://a/b/c/g"},   {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},   {"//g", "http://g"},         {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},  {"./", "http://a/b/c/"},     {"..", "http://a/b/"},
      {"../", "http://a/b/"}, {"../g", "http://a/b/g"},    {"../..", "http://a/"},      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"}, {"/./g", "http://a/g"}, {"g.", "http://a/b/c/g."},  {"g/../h", "http://a/b/c/h"},
  };
  for (const auto& [reference, expected] : cases) EXPECT_EQ(resolve_web_reference(base, reference), expected) << reference;
  EXPECT_EQ(resolve_web_reference("https://h", "x"), "https://h/x");
}

TEST(Manifest, ReadsFromTheRootAddressOrTheManifestItself) {
  std::vector<std::string> fetched;
  const auto fetch = [&](const std::string& url) {
    fetched.push_back(url);
    return std::string(R"({"schema": 1, "python": {"linux-x64": {"url": "python/x.tar.gz", "sha256": "AB"}},)"
                       R"( "models": {"e5-small": {"url": "https://cdn.example/e5-small.tar.gz"}}})");
  };
  const Manifest root = load_manifest("https://host.example", fetch);
  EXPECT_EQ(fetched.back(), "https://host.example/bin/manifest.json");
  EXPECT_EQ(root.base, "https://host.example/bin/");
  EXPECT_EQ(root.python("linux-x64")["resolved"], "https://host.example/bin/python/x.tar.gz");
  EXPECT_EQ(root.python("linux-x64")["sha256"], "AB");
  EXPECT_EQ(root.model("e5-small")["resolved"], "https://cdn.example/e5-small.tar.gz");
  EXPECT_EQ(root.wheelhouse_url("linux-x64"), std::nullopt);

  const Manifest direct = load_manifest("https://host.example/rel/m.json", fetch);
  EXPECT_EQ(fetched.back(), "https://host.example/rel/m.json");
  EXPECT_EQ(direct.base, "https://host.example/rel/");
}

TEST(Manifest, ReadsALocalDirectoryPreferringItsBinManifest) {
  test_support::TempDir dir;
  write(dir.path() / "bin" / "manifest.json",
        "\xEF\xBB\xBF{\"schema\": 1, \"wheelhouse\": {\"linux-x64\": \"../wheels/linux-x64-cp311/\"},"
        " \"profiles\": {\"full\": {\"models\": [\"e5-large\", \"e5-small\"]}}}");
  write(dir.path() / "manifest.json", "{\"schema\": 2}");

  const Manifest manifest = load_manifest(path_to_utf8(dir.path()));
  EXPECT_EQ(manifest.base, path_to_utf8(dir.path() / "bin"));
  EXPECT_EQ(manifest.wheelhouse_url("linux-x64"), path_to_utf8(dir.path() / "wheels" / "linux-x64-cp311" / ""));
  EXPECT_EQ(manifest.profile_models("full"), (std::vector<std::string>{"e5-large", "e5-small"}));
}

TEST(Manifest, RefusesWhatIsNotAManifestOfThisSchema) {
  test_support::TempDir dir;
  const auto file = dir.path() / "m.json";
  const auto message_of = [&](const std::function<void()>& run) -> std::string {
    try {
      run();
    } catch (const ManifestError& failure) {
      return failure.what();
    }
    return "no failure";
  };
  const auto load_text = [&](const std::string& text) {
    write(file, text);
    return message_of([&] { (void)load_manifest(path_to_utf8(file)); });
  };
  EXPECT_EQ(load_text(R"({"schema": 2})"), "unsupported manifest schema 2 (want 1)");
  EXPECT_EQ(load_text(R"({"schema": "1"})"), "unsupported manifest schema '1' (want 1)");
  EXPECT_TRUE(load_text("{ nope").starts_with("manifest is not valid JSON: ")) << load_text("{ nope");
  // A release host's number past a double's range threw past every handler.
  EXPECT_TRUE(load_text(R"({"schema": 1e400})").starts_with("manifest is not valid JSON: "));
  // A release host's entry nested past any stack: each copy of it would walk it level by level.
  EXPECT_EQ(load_text(R"({"schema": 1, "tavrin": {"linux-x64": )" + std::string(200000, '[') + "}}"),
            "manifest is not valid JSON: nested deeper than 128 levels");
  EXPECT_EQ(message_of([&] { (void)load_manifest(path_to_utf8(dir.path() / "none")); }),
            "no manifest found at " + path_to_utf8(dir.path() / "none"));

  write(file, R"({"schema": 1, "tavrin": {"linux-x64": {"sha256": "ab"}}})");
  const Manifest manifest = load_manifest(path_to_utf8(file));
  EXPECT_EQ(message_of([&] { (void)manifest.model("e5-small"); }), "manifest has no models/'e5-small'");
  EXPECT_EQ(message_of([&] { (void)manifest.tavrin("linux-x64"); }), "manifest tavrin/linux-x64 has no url");
  EXPECT_EQ(message_of([&] { (void)manifest.profile("full"); }), "manifest has no profile 'full'");
}

}  // namespace
}  // namespace tavrin::install

#include "install/install_context.h"

namespace tavrin::install {
namespace {

TEST(InstallContext, WheelhouseVersionComesFromTheFirstCpTag) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/b/wheels/win-amd64-cp311", "3.11"}, {"https://h/wheels/linux-x64-cp312/", "3.12"},
      {"/b/wheels/linux-x64", std::nullopt}, {"/cpx/cp3/wheels", std::nullopt}, {"/cp39", "3.9"},
  };
  for (const auto& [links, version] : cases) EXPECT_EQ(wheelhouse_python(links), version) << links;
}

TEST(InstallContext, ModelsFollowTheServersAndTheWheelhouseTheBundleFirst) {
  test_support::TempDir dir;
  const auto fetch = [](const std::string&) {
    return std::string(R"({"schema": 1, "wheelhouse": {")") + current_platform() + R"(": "../wheels/x-cp311/"},)" +
           R"( "python": {")" + current_platform() + R"(": {"url": "python/p.tar.gz", "sha256": "aa"}},)" +
           R"( "models": {"e5-small": {"url": "models/e5-small.tar.gz", "sha256": "bb"}}})";
  };
  auto context = resolve_context(std::nullopt, "https://h/", install_profile("full"), fetch);
  EXPECT_EQ(context.deps_from, "host-wheelhouse");
  EXPECT_EQ(context.find_links, "https://h/wheels/x-cp311/");
  EXPECT_EQ((*context.python)["resolved"], "https://h/bin/python/p.tar.gz");
  ASSERT_EQ(context.models.size(), 2u);
  EXPECT_EQ(context.models[0].key, "e5-large");
  EXPECT_EQ(context.models[0].for_server, "onec");
  EXPECT_FALSE(context.models[0].entry);
  EXPECT_EQ(context.models[1].for_server, "syntax");
  EXPECT_EQ((*context.models[1].entry)["resolved"], "https://h/bin/models/e5-small.tar.gz");

  // lite: onec without search by meaning needs no model; the bundle's wheels win.
  write(dir.path() / "wheels" / (current_platform() + "-cp311") / "x.whl", "");
  context = resolve_context(dir.path(), "https://h/", install_profile("lite"), fetch);
  EXPECT_TRUE(context.models.empty());
  EXPECT_EQ(context.deps_from, "bundle-wheelhouse");
  EXPECT_EQ(context.find_links, path_to_utf8(dir.path() / "wheels" / (current_platform() + "-cp311")));

  context = resolve_context(std::nullopt, std::nullopt, install_profile("full"));
  EXPECT_EQ(context.deps_from, "pypi");
  EXPECT_FALSE(context.manifest);
  EXPECT_TRUE(context.models.empty());
}

}  // namespace
}  // namespace tavrin::install
