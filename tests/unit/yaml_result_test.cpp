#include "core/yaml_result.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace tavrin {
namespace {

using namespace std::string_literals;

// The data a YAML document holds, with every scalar as its text: what a reader
// that does no type resolution of its own sees.
Value read_back(const std::string& yaml) {
  struct Convert {
    static Value node(const YAML::Node& n) {
      switch (n.Type()) {
        case YAML::NodeType::Null:
          return nullptr;
        case YAML::NodeType::Scalar:
          return n.Scalar();
        case YAML::NodeType::Sequence: {
          Value list = Value::array();
          for (const auto& item : n) list.push_back(node(item));
          return list;
        }
        case YAML::NodeType::Map: {
          Value map = Value::object();
          for (const auto& entry : n)
            map[entry.first.IsScalar() ? entry.first.Scalar() : "<not a text key>"] =
                node(entry.second);
          return map;
        }
        default:
          return "<undefined>";
      }
    }
  };
  return Convert::node(YAML::Load(yaml));
}

TEST(YamlResult, OkPutsStatusFirstAndWritesBlockStyleInOrder) {
  const Value fields = Value::parse(R"({
    "profile": "Бухгалтерия",
    "platform": null,
    "executed": false,
    "returncode": 0,
    "ratio": 0.5,
    "steps": [
      {"action": "dump", "success": true},
      {"action": "load", "log": "line 1\nline 2", "tags": ["a", [1, 2], {}, []]}
    ],
    "nested": {"deeper": {"list": [], "map": {}}},
    "message": "ключ: значение",
    "a_last": "sorted keys would move me"
  })");

  EXPECT_EQ(ok(fields),
            "status: ok\n"
            "profile: Бухгалтерия\n"
            "platform: null\n"
            "executed: false\n"
            "returncode: 0\n"
            "ratio: 0.5\n"
            "steps:\n"
            "  - action: dump\n"
            "    success: true\n"
            "  - action: load\n"
            "    log: |-\n"
            "      line 1\n"
            "      line 2\n"
            "    tags:\n"
            "      - a\n"
            "      - - 1\n"
            "        - 2\n"
            "      - {}\n"
            "      - []\n"
            "nested:\n"
            "  deeper:\n"
            "    list: []\n"
            "    map: {}\n"
            "message: \"ключ: значение\"\n"
            "a_last: sorted keys would move me\n");
}

TEST(YamlResult, ErrorPutsStatusThenMessageThenFields) {
  EXPECT_EQ(error("профиль 'x' не найден", Value::parse(R"({"where": null, "hint": "set_profile"})")),
            "status: error\n"
            "error: профиль 'x' не найден\n"
            "where: null\n"
            "hint: set_profile\n");
  EXPECT_EQ(error("boom"), "status: error\nerror: boom\n");
  EXPECT_EQ(ok(), "status: ok\n");
}

TEST(YamlResult, WritesEmptyAndNonMappingDocuments) {
  EXPECT_EQ(make_result(Value::object()), "{}\n");
  EXPECT_EQ(make_result(Value::array()), "[]\n");
  EXPECT_EQ(make_result(Value::parse(R"([{"a": 1, "b": [true]}, "x"])")),
            "- a: 1\n"
            "  b:\n"
            "    - true\n"
            "- x\n");
  EXPECT_EQ(make_result(Value("a\nb")), "|-\n  a\n  b\n");
  EXPECT_EQ(make_result(Value("yes")), "\"yes\"\n");
}

TEST(YamlResult, ChoosesLiteralBlocksOnlyWhereTheyReadBackExactly) {
  struct Case {
    std::string text;
    std::string yaml;
  };
  const Case cases[] = {
      {"one\ntwo", "v: |-\n  one\n  two\n"},
      {"one\n", "v: |\n  one\n"},
      {"one\n\n\n", "v: |+\n  one\n  \n  \n"},
      {"\nafter empty\n  indented: x #y", "v: |-\n\n  after empty\n    indented: x #y\n"},
      {"a\tb\nc", "v: |-\n  a\tb\n  c\n"},
      // What a literal block would change or cannot hold goes double-quoted.
      {" lead\nx", "v: \" lead\\nx\"\n"},
      {"\n\n", "v: \"\\n\\n\"\n"},
      {"a\r\nb", "v: \"a\\r\\nb\"\n"},
      {"\tx\ny", "v: \"\\tx\\ny\"\n"},
      {"x\n\ty", "v: \"x\\n\\ty\"\n"},
      {"a\nb\u2028c", "v: \"a\\nb\\Lc\"\n"},
  };
  for (const auto& c : cases) {
    Value doc = Value::object();
    doc["v"] = c.text;
    EXPECT_EQ(make_result(doc), c.yaml);
    EXPECT_EQ(read_back(make_result(doc))["v"], c.text) << make_result(doc);
  }
}

TEST(YamlResult, KeysAreNeverBlocksAndLongTextsAreNeverWrapped) {
  const std::string long_line(5000, 'x');
  Value doc = Value::object();
  doc["multi\nline"] = long_line + " " + long_line;
  const std::string yaml = make_result(doc);
  EXPECT_EQ(yaml, "\"multi\\nline\": " + long_line + " " + long_line + "\n");

  Value long_key = Value::object();
  long_key[long_line] = "v";
  long_key["next"] = Value::array({long_line + ": ?"});
  EXPECT_EQ(read_back(make_result(long_key)), long_key);
}

TEST(YamlResult, WritesNumbersSoTheyReadBackAsNumbers) {
  struct Case {
    double value;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.5, "0.5"},         {1.0, "1.0"},         {-0.0, "-0.0"},
      {1e16, "1.0e+16"},    {1.5e-7, "1.5e-07"},  {123456.789, "123456.789"},
      {5e-324, "5.0e-324"}, {inf, ".inf"},        {-inf, "-.inf"},
      {std::nan(""), ".nan"},
  };
  for (const auto& c : cases) {
    Value doc = Value::object();
    doc["v"] = c.value;
    ASSERT_EQ(make_result(doc), "v: " + c.text + "\n");
    const double back = YAML::Load(make_result(doc))["v"].as<double>();
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      EXPECT_EQ(back, c.value) << c.text;
    }
  }

  Value doc = Value::object();
  doc["min"] = std::numeric_limits<std::int64_t>::min();
  doc["max"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(make_result(doc), "min: -9223372036854775808\nmax: 18446744073709551615\n");
}

// Texts a careless writer would leave plain or write so that a reader takes
// them for something else, or that need escapes.
const std::vector<std::string>& tricky_texts() {
  static const std::vector<std::string> texts = {
      "", " ", "  ", " lead", "trail ", "yes", "No", "ON", "off", "y", "N", "True", "FALSE",
      "null", "Null", "NULL", "~", "0", "-1", "+1", "007", "0o17", "0x1F", "0b101", "1_000",
      "1:20", "190:20:30.15", ".5", "1.", "1e3", "1.5E-3", ".inf", "-.Inf", "+.INF", ".NaN",
      "8.3.25.1257", "2026-01-31", "2026-1-31", "2026-01-31T09:15:02Z",
      "2026-01-31 09:15:02.5 +3", "<<", "=", "- item", "-", "--", "---", "--- x", "...",
      "... x", "?", "? x", ":", ": x", "::", ",a", "[a]", "{a}", "]", "}", "#c", "&a", "*a",
      "!tag", "!!str", "|", "|-", ">", "> x", "'q'", "'", "\"q\"", "\"", "%YAML 1.2", "@x",
      "`x", "a: b", "a:", "a #b", "a#b", "a :b", "key::", "C:\\1C\\base", "a\\b",
      "http://host:8080/mcp", "tab\there", "\ttab", "trail\t", "a\rb", "\r", "nul\0byte"s,
      "\0"s, "bell\x07", "esc\x1b", "del\x7f", "c1 \u0080 \u009f", "nel\u0085x", "ls\u2028x",
      "ps\u2029x", "\ufeffbom", "mid\ufeff", "nbsp\u00a0", "\u00a0", "Ошибка: нет файла",
      "Привет, мир", "😀 emoji", "/P***", "1C:Предприятие", "0.5GB", "quote\"inside",
      "multi\nline", "\n", "\n\n", "ends\n", "ends\n\n\n", " lead\nline", "x\n lead",
      "\ttab\nline", "a\tb\nc", "\nleading", "a\n\nb", "a\r\nb", "\u2028\n", "a\n \n b",
      "a\n  \n", "x\n...\n---\n- y\n# z", "\"\\\n\\\"", "😀\n\u00a0", "key: |\n  x",
  };
  return texts;
}

TEST(YamlResult, TrickyTextsReadBackUnchangedAsValuesAndKeys) {
  for (const auto& text : tricky_texts()) {
    Value doc = Value::object();
    doc["value"] = text;
    doc[text] = "key";
    const std::string yaml = make_result(doc);
    ASSERT_NO_THROW(YAML::Load(yaml)) << yaml;
    const YAML::Node node = YAML::Load(yaml);
    ASSERT_TRUE(node.IsMap() && node.size() == 2) << yaml;
    ASSERT_TRUE(node["value"].IsScalar()) << yaml;
    EXPECT_EQ(node["value"].as<std::string>(), text) << yaml;
    const auto second_key = std::next(node.begin())->first;
    ASSERT_TRUE(second_key.IsScalar()) << yaml;
    EXPECT_EQ(second_key.as<std::string>(), text) << yaml;
  }
}

TEST(YamlResult, ReplacesInvalidUtf8AndKeepsTheRest) {
  Value doc = Value::object();
  doc["v"] = "ok \xff bad\xc3 \xe2\x82 \xed\xa0\x80 \xc0\xaf я";
  doc["k\xfe"] = nullptr;
  const Value back = read_back(make_result(doc));
  EXPECT_EQ(back["v"], "ok \ufffd bad\ufffd \ufffd\ufffd \ufffd\ufffd\ufffd \ufffd\ufffd я");
  EXPECT_TRUE(back.contains("k\ufffd"));
  EXPECT_TRUE(back["k\ufffd"].is_null());
}

// Random texts over an alphabet of everything the rules above single out,
// nested in random mappings and lists, must read back as the same data.
class RandomDocuments {
 public:
  explicit RandomDocuments(unsigned seed) : rng_(seed) {}

  std::string text() {
    static const std::vector<std::string> pieces = {
        "\"", "'", ":", ": ", "#", " #", "-", "- ", " ", "  ", "\t", "\n", "\n", "\r",
        "\x01", "\x1f", "\x7f", "\0"s, "\u0085", "\u0080", "\u00a0", "я", "Ж", "😀",
        "\u2028", "\u2029", "\ufeff", "0", "1", "9", ".", "e", "x", "?", "[", "]", "{",
        "}", ",", "|", ">", "!", "&", "*", "%", "@", "`", "\\", "~", "yes", "null", "...",
        "---", "<<", "=", "a", "Z", "2026-01-31", ".inf", "\ufffe",
    };
    std::string out;
    for (int n = pick(9); n > 0; --n) out += pieces[static_cast<std::size_t>(pick(pieces.size()))];
    return out;
  }

  Value tree(int depth) {
    const int kind = depth > 2 ? pick(3) : pick(6);
    if (kind == 0) return nullptr;
    if (kind <= 2) return text();
    Value node = kind == 3 ? Value::array() : Value::object();
    for (int n = pick(4); n > 0; --n) {
      if (node.is_array())
        node.push_back(tree(depth + 1));
      else
        node[text()] = tree(depth + 1);
    }
    return node;
  }

 private:
  int pick(std::size_t bound) {
    return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng_));
  }

  std::mt19937 rng_;
};

TEST(YamlResult, RandomDocumentsReadBackUnchanged) {
  RandomDocuments random(20260131);
  for (int i = 0; i < 3000; ++i) {
    Value doc = Value::object();
    for (int n = 0; n < 3; ++n) doc[random.text()] = random.tree(0);
    const std::string yaml = make_result(doc);
    Value back;
    ASSERT_NO_THROW(back = read_back(yaml)) << yaml;
    ASSERT_EQ(back, doc) << yaml;
  }
}

}  // namespace
}  // namespace tavrin
