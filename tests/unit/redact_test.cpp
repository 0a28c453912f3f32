/*
 * Checks that secrets are recognised by a part of the field name in either letter case, and that
 * redaction masks such fields throughout nested JSON.
 */
#include "secrets/redact.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using Json = nlohmann::ordered_json;

TEST(RedactTest, SecretNamesBySubstringWhateverTheCase) {
  // The match is on substrings, so bypass counts as secret because it contains pass.
  for (const char* name : {"ib_password", "Cluster_Password", "DB_PWD", "api_key", "keyfile", "token_note",
                           "relay_token", "client_secret", "passphrase", "bypass"})
    EXPECT_TRUE(is_secret_name(name)) << name;
  for (const char* name : {"name", "ib_user", "file", "srvr", "command", "note", "pw", "k_e_y", ""})
    EXPECT_FALSE(is_secret_name(name)) << name;
}

TEST(RedactTest, RedactsToAnyDepthAndKeepsEverythingElse) {
  const Json args = Json::parse(R"({
    "name": "tundrik", "ib_password": "", "token": null,
    "steps": [{"db_password": {"nested": "x"}, "db_user": "sa"}, [{"api_key": 1}], "plain"],
    "options": {"inner": {"secret_value": false, "count": 3}}
  })");
  // The type of the value does not matter: null, false, 1, an empty string and a whole object each
  // become ***.
  EXPECT_EQ(redact_by_name(args).dump(),
            R"({"name":"tundrik","ib_password":"***","token":null,)"
            R"("steps":[{"db_password":"***","db_user":"sa"},[{"api_key":"***"}],"plain"],)"
            R"("options":{"inner":{"secret_value":"***","count":3}}})");
  EXPECT_EQ(redact_by_name(Json("text")), Json("text"));
}

}  // namespace
}  // namespace tavrin
