/*
 * Creates a base in the session from a connection string. connection_fields splits the string, the
 * file or srvr/ref keys decide session.base_dir, and only then can faults be read and an existing
 * base be looked for, because both depend on that directory. A new state is put in the session and
 * marked changed; the base file itself is not written here. The connect text built on the way is
 * used only for the optional entry in the infobase list.
 */
#include "createinfobase.h"

#include <filesystem>
#include <map>

#include "common/environment.h"
#include "common/files.h"
#include "common/text.h"

namespace fake1cv8 {

using fake::path_of;

namespace {

constexpr const char* kDefaultListName = "Информационная база";

// Key=value; pairs of a connection string; a value may be in double quotes,
// with a doubled quote standing for one. Keys are lower-cased.
std::map<std::string, std::string> connection_fields(const std::string& text) {
  // For File="C:\a;b";Locale=ru the quoted branch gives file = C:\a;b, since a semicolon inside
  // quotes does not end the value, and the next pair gives locale = ru. A repeated key keeps its
  // last value.
  std::map<std::string, std::string> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    auto equals = text.find('=', i);
    // Text left without an equals sign, such as blanks after the last semicolon, ends the parse
    // and is dropped.
    if (equals == std::string::npos) break;
    std::string key = fake::lower(fake::trim(text.substr(i, equals - i)));
    std::string value;
    i = equals + 1;
    if (i < text.size() && text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] != '"') {
          value += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          value += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      // Whatever stands between the closing quote and the next semicolon is skipped.
      auto semicolon = text.find(';', i);
      i = semicolon == std::string::npos ? text.size() : semicolon + 1;
    } else {
      auto semicolon = text.find(';', i);
      value = fake::trim(text.substr(i, semicolon == std::string::npos ? std::string::npos : semicolon - i));
      i = semicolon == std::string::npos ? text.size() : semicolon + 1;
    }
    fields[key] = value;
  }
  return fields;
}

std::string quote_value(const std::string& value) { return "\"" + fake::replace_all(value, "\"", "\"\"") + "\""; }

// Appends a section to ~/.1C/1cestart/ibases.v8i (UTF-8 with a byte-order
// mark, CRLF), naming it uniquely: "<name>", then "<name> #2", ...
bool add_to_list(const std::string& name, const std::string& connect) {
  auto file = fake::home_dir() / ".1C" / "1cestart" / "ibases.v8i";
  // The mark is stripped here because the write below puts it back; otherwise each added entry
  // would leave one more in the text.
  std::string text(fake::strip_bom(fake::read_file(file).value_or("")));
  std::string section = name;
  // The brackets are part of the search, so "Base" does not clash with "[Base 1]". With "[Base]"
  // and "[Base #2]" present, n = 2 gives a taken name and n = 3 gives "Base #3".
  for (int n = 2; text.find("[" + section + "]") != std::string::npos; ++n) section = name + " #" + std::to_string(n);
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  text += "[" + section + "]\r\nConnect=" + connect + "\r\n";
  return fake::write_file_atomic(file, "\xEF\xBB\xBF" + text);
}

}  // namespace

int run_createinfobase(Session& session) {
  const Invocation& invocation = session.invocation;
  if (!invocation.error.empty()) return fail(session, invocation.error);
  auto fields = connection_fields(invocation.conn_string);
  std::string connect;
  if (fields.count("file")) {
    session.base_dir = path_of(fields["file"]);
    connect = "File=" + quote_value(fields["file"]) + ";";
  } else if (fields.count("srvr") && fields.count("ref")) {
    // A server base exists for the fake only when this variable is set, so without it the
    // connection fails before server_dir is asked for a path.
    if (!fake::env_value("FAKE_1C_SERVER_ROOT")) {
      return fail(session, "Не удалось установить соединение с сервером 1С:Предприятия " + fields["srvr"]);
    }
    session.base_dir = server_dir(fields["srvr"], fields["ref"]);
    connect = "Srvr=" + quote_value(fields["srvr"]) + ";Ref=" + quote_value(fields["ref"]) + ";";
  } else {
    return fail(session, "Неверная строка соединения: " + invocation.conn_string);
  }
  session.faults = fake::read_faults(session.base_dir, fault_key(invocation));
  if (auto code = early_faults(session)) return *code;
  if (session.faults.fail_cause) return fail(session, fake::failure_sentence(*session.faults.fail_cause));
  auto base_file = session.base_dir / kBaseFile;
  std::error_code error;
  // For a missing file file_size returns the largest value and sets the error, so the size alone
  // would look like an existing base. The call must stay left of the error test. A base file of
  // zero length counts as no base.
  if (std::filesystem::file_size(base_file, error) > 0 && !error) {
    return fail(session, "Информационная база уже существует: " + fake::text_of(session.base_dir));
  }
  session.state = fake::new_infobase();
  if (fields.count("locale")) session.state["locale"] = fields["locale"];
  session.changed = true;
  std::filesystem::create_directories(session.base_dir, error);
  if (invocation.add_to_list &&
      !add_to_list(invocation.list_name.empty() ? kDefaultListName : invocation.list_name, connect)) {
    return fail(session, "Не удалось добавить информационную базу в список");
  }
  session.log.add("Создание информационной базы успешно завершено");
  return 0;
}

}  // namespace fake1cv8
