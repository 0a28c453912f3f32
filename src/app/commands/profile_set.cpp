/*
 * Saves a connection profile from the console, with passwords read from standard input or typed
 * unseen. run_profile_set checks the secret store, then the profile to copy credentials from, and
 * only then collects passwords; these are merged with the plain options into one ProfileInput for
 * operations::set_profile. Refusals along the way leave as InputError or as a result whose status
 * is not "ok", and both end in exit code 1. A store that will not open ends in 3 with advice built
 * by key_help, and a saved profile ends with the operator's next steps.
 */
#include "app/commands/profile_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/console.h"
#include "app/terminal.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/utf8.h"
#include "core/yaml_result.h"
#include "operations/profile_write.h"
#include "proc/process.h"
#include "stack/server_facts.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using operations::ProfileInput;

// The exit codes of `profile set`: a closed store has its own, so a script can tell it from
// refused input.
constexpr int kSaved = 0;
constexpr int kRefused = 1;
constexpr int kStoreClosed = 3;
constexpr int kAttempts = 3;

// Adds no "ERROR: " prefix, unlike app::print_error; the texts passed here are complete as they
// stand.
void print_error_line(std::string_view text) {
  std::fflush(stdout);
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void print_text(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string join(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += separator;
    out += lines[i];
  }
  return out;
}

// Lower case for the command's own texts: ASCII and the Russian alphabet.
std::string lower_case(std::string_view text) {
  std::u32string codes = utf8::decode(text);
  for (auto& code : codes) {
    // Both alphabets have a run where lower case lies 0x20 above upper case, for example U+041F to
    // U+043F. U+0401 lies outside the Russian run and needs its own mapping to U+0451.
    if (code >= U'A' && code <= U'Z') code += 0x20;
    else if (code >= U'\u0410' && code <= U'\u042F') code += 0x20;
    else if (code == U'\u0401') code = U'\u0451';
  }
  std::string out;
  utf8::append(out, codes);
  return out;
}

// The first variable that is set and not empty wins; the system's answer is asked only when none
// is, and "?" stands in when that fails too.
std::string account_name() {
  for (const char* variable : {"USERNAME", "USER", "LOGNAME"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return app::system_user_name().value_or("?");
}

// What the audit log gets as arguments: the profile name and the route, not the values entered.
nlohmann::ordered_json cli_audit_args(const std::string& name) { return {{"name", name}, {"via", "cli"}}; }

// Builds the key under which the parser files an option: "password" and "stdin" give
// "password_stdin".
std::string option_key(std::string_view field, std::string_view suffix) {
  return fmt::format("{}_{}", field, suffix);
}

// The line ends of one entry: trailing line feeds, then trailing carriage
// returns. Trailing blanks are legal in a password and stay.
std::string without_line_end(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  while (!line.empty() && line.back() == '\r') line.pop_back();
  // "pw \r\n" becomes "pw ": the line feed goes first, which exposes the carriage return, and the
  // blank before it stays.
  return line;
}

std::string read_from_stdin(const PasswordField& field) {
  // Takes one line per call, so with several stdin flags the lines must arrive in the order of
  // PASSWORD_FIELDS.
  auto line = app::read_stdin_line();
  // Only an exhausted stream is refused; an empty line counts as an entry and comes back as the
  // empty text.
  if (!line)
    throw InputError(fmt::format(
        "{0}: на stdin нет строки с паролем (поток пуст). Передайте пароль так: echo пароль | mcp-tavrin profile"
        " set ... {0}",
        field.flag));
  return without_line_end(std::move(*line));
}

// Asks twice per attempt and returns once both entries agree. Three mismatches throw, which ends
// the command before anything is saved. End of input reads as an empty entry.
std::string ask(const PasswordField& field) {
  const std::string prompt = fmt::format("{}: ", field.prompt);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string first = without_line_end(app::read_hidden_line(prompt).value_or(""));
    // Nothing typed leaves the stored password as it is, so re-running the
    // command to fix a login cannot wipe it.
    if (first.empty()) return first;
    const std::string second = without_line_end(app::read_hidden_line("Повторите: ").value_or(""));
    if (first == second) return first;
    print_error_line("Значения не совпали, попробуйте ещё раз.");
  }
  throw InputError(fmt::format("{}: три попытки подряд не совпали, профиль не изменён", lower_case(field.prompt)));
}

// `untouched` means no password is wanted for the field; `none` means a login was given but there
// is no terminal to ask on.
enum class Source { untouched, stdin_line, ask, none };

// The order is the precedence: the stdin flag beats the ask flag, and both beat the implied
// question. That question arises when the partner option is given without --credentials-from,
// which leaves the password untouched instead.
Source source_of(const PasswordField& field, const app::CommandLine& command, bool interactive) {
  if (command.flag(option_key(field.field, "stdin").c_str())) return Source::stdin_line;
  if (command.flag(option_key(field.field, "ask").c_str())) return Source::ask;
  if (command.has(std::string(field.partner).c_str()) && !command.has("credentials_from"))
    return interactive ? Source::ask : Source::none;
  return Source::untouched;
}

// `values` runs parallel to PASSWORD_FIELDS by index. An absent value means the field was not
// asked for; an empty text means it was, but nothing was entered.
struct Passwords {
  std::optional<std::string> values[std::size(PASSWORD_FIELDS)];
  std::vector<std::string> read;  // the fields whose value came from the operator, sorted
};

Passwords collect_passwords(const app::CommandLine& command, bool interactive) {
  Passwords passwords;
  // Table order decides both the order of the prompts and which stdin line belongs to which field.
  for (std::size_t i = 0; i < PASSWORD_FIELDS.size(); ++i) {
    const auto& field = PASSWORD_FIELDS[i];
    switch (source_of(field, command, interactive)) {
      case Source::untouched:
        continue;
      case Source::none:
        // A warning and not a refusal: the command goes on, and the profile is submitted without
        // this password.
        print_error_line(fmt::format(
            "{} задан, но пароль не запрошен: ввод не с терминала. Для автоматизации используйте {}.",
            field.partner, field.flag));
        continue;
      case Source::stdin_line:
        passwords.values[i] = read_from_stdin(field);
        break;
      case Source::ask:
        passwords.values[i] = ask(field);
        break;
    }
    // Reached only by the two cases that read an entry; the others `continue` past it. A field
    // left blank at the prompt is listed too.
    passwords.read.emplace_back(field.field);
  }
  // Sorted so that the audit detail does not depend on the order of the table.
  std::sort(passwords.read.begin(), passwords.read.end());
  return passwords;
}

ProfileInput input_of(const app::CommandLine& command, const Passwords& passwords) {
  ProfileInput input;
  input.name = command.text("name").value_or("");
  // The other fields come from the options of the same names.
  for (const auto& field : PROFILE_FIELDS) {
    // Secret fields are skipped here and filled in below from the collected passwords alone.
    if (is_secret(field)) continue;
    if (auto value = command.text(std::string(field.name).c_str())) input.texts.emplace(field.name, std::move(*value));
  }
  for (std::size_t i = 0; i < PASSWORD_FIELDS.size(); ++i)
    if (passwords.values[i]) input.texts.emplace(PASSWORD_FIELDS[i].field, *passwords.values[i]);
  // Three states: true, false, or unset when neither --production nor --no-production was given,
  // so silence is not taken for "not production".
  if (command.has("production")) input.production = command.flag("production");
  input.replace = command.flag("replace");
  input.credentials_from = command.text("credentials_from");
  return input;
}

// Whether rowline's configuration serves the profile; an unreadable file
// counts as not configured.
bool rowline_serves(const fs::path& config, const std::string& name) {
  std::ifstream in(config, std::ios::binary);
  if (!in) return false;
  // With exceptions turned off, broken JSON gives a discarded value, which fails the is_object
  // test below.
  const auto document = nlohmann::json::parse(in, nullptr, false);
  if (!document.is_object()) return false;
  const auto databases = document.find("databases");
  return databases != document.end() && databases->is_object() && databases->contains(name);
}

// Builds the closing advice from the saved result and the state of rowline. The reload hint takes
// precedence over the restart hint, and the "not running" line appears only when neither key is in
// the result and rowline's configuration already serves the profile.
std::string next_steps(const Runtime& runtime, const std::string& name, const nlohmann::ordered_json& result) {
  std::vector<std::string> lines = {
      fmt::format("Профиль сохранён. Инструменты таврина берут его по имени: profile='{}'.", name),
      "Проверить: describe_profile / list_profiles - секреты не показываются.",
  };
  const fs::path config = runtime.layout.rowline_config();
  const bool installed = fs::is_directory(runtime.layout.server_dir("rowline"));
  // The configuration is read only when rowline's directory exists, so a stack without rowline
  // gets no hint to add the profile there.
  const bool configured = installed && rowline_serves(config, name);
  if (installed && !configured)
    lines.push_back(fmt::format(
        "rowline эту базу пока не обслуживает: профиля {} нет в {}. Добавить - configure_mcp_server('rowline',"
        " profiles=[...]) через агента, затем перезапустить rowline.",
        name, path_to_utf8(config)));
  if (result.contains("rowline_reload_required"))
    lines.push_back(fmt::format(
        "rowline уже запущен и держит прежние учётки профиля {}. Перезапуск не нужен: вызовите у rowline"
        " reload_config - текущие он заберёт у таврина сам (secrets-env).",
        name));
  else if (result.contains("rowline_restart_required"))
    lines.push_back(fmt::format(
        "rowline уже запущен и держит прежние учётки профиля {}. Его reload_config пароль не доставит: нужен"
        " stop_service('rowline') + start_service('rowline'). Это оборвёт MCP-сессии клиентов rowline.",
        name));
  else if (configured && !stack::running(runtime, "rowline"))
    lines.emplace_back("rowline не запущен - учётки он возьмёт при следующем старте.");
  return join(lines, "\n");
}

}  // namespace

// Explains a store that would not open: the store's own message, the facts of this run, then
// advice by backend. The keyring advice also covers `automatic`; a backend that is neither of
// these nor `env` gets the facts alone.
std::string key_help(const Runtime& runtime, std::string_view store_message) {
  std::vector<std::string> lines = {"Хранилище учёток не открылось - профиль не сохранён.", ""};
  std::string_view rest = store_message;
  // Indents the message line by line: "a\nb" gives "  a" and "  b". The last piece has no line
  // feed, so substr takes the whole rest and the loop ends.
  for (;;) {
    const auto end = rest.find('\n');
    lines.push_back(fmt::format("  {}", rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const SecretBackend backend = runtime.settings.secret_backend;
  lines.insert(lines.end(), {
      "",
      fmt::format("Команда выполняется от учётной записи: {}", account_name()),
      fmt::format("secret_backend: {}", secret_backend_name(backend)),
      fmt::format("Файл хранилища: {}", runtime.secrets.path().string()),
  });
  if (backend == SecretBackend::automatic || backend == SecretBackend::keyring) {
    const std::string command = join(proc::tavrin_command(), " ");
    lines.insert(lines.end(), {
        "",
        "При secret_backend=keyring ключ лежит в хранилище учётных данных",
        "той учётной записи, под которой работает стек, и другой учётной",
        "записи он не виден. Автозапуск стека - задача планировщика от имени",
        "SYSTEM, поэтому из сессии администратора ключ SYSTEM не читается.",
        "Два выхода:",
        "",
        "  1. Выполнить эту же команду от учётной записи стека:",
    });
    if (kWindowsHost)
      lines.insert(lines.end(), {
          fmt::format("       PsExec64.exe -s {} profile set --name ...", command),
          "     (PsExec - из пакета Sysinternals, ключ -s запускает",
          "     процесс от имени SYSTEM)",
      });
    else
      lines.insert(lines.end(), {
          fmt::format("       sudo -u <пользователь юнита> {} profile set --name ...", command),
          "     (учётная запись указана в User= юнита systemd)",
      });
    lines.insert(lines.end(), {
        "",
        "  2. Либо перевести стек на ключ в машинной переменной",
        "     MCP_TAVRIN_KEY - так делает install-windows.ps1: задать",
        "     переменную, прописать secret_backend: env в etc/tavrin.yaml",
        "     и перезапустить стек.",
        "     ВНИМАНИЕ: профили, сохранённые прежним ключом, после перехода",
        "     не прочитаются - их придётся ввести заново.",
    });
  }
  if (backend == SecretBackend::env)
    lines.insert(lines.end(), {
        "",
        "MCP_TAVRIN_KEY должна быть машинной (Machine) переменной и видимой",
        "этому процессу: заданная только что переменная видна только тем",
        "процессам, которые запущены после этого - откройте новую консоль.",
        "Ключ должен быть тем же, которым зашифрован secrets.enc; другой",
        "ключ сделает файл нечитаемым.",
    });
  return join(lines, "\n");
}

// Returns the exit code. Each check that can refuse without a password comes before the first
// prompt.
int run_profile_set(const app::CommandLine& command, const Runtime& runtime) {
  const std::string name = command.text("name").value_or("");
  const bool interactive = app::stdin_is_terminal();

  // Before anything is asked: a store that cannot be opened must not cost the
  // operator a typed password.
  try {
    runtime.secrets.check_access();
  } catch (const std::exception& failure) {
    app::print_block(key_help(runtime, failure.what()));
    runtime.audit.record("profile_set_cli", cli_audit_args(name), "error", "secret store not accessible");
    return kStoreClosed;
  }

  // Checked before the prompts as well, so a mistyped source name is refused before a password is
  // typed.
  const auto source = command.text("credentials_from");
  if (source && !runtime.secrets.exists(*source)) {
    print_error_line(fmt::format(
        "--credentials-from: профиля '{}' нет в хранилище (list_profiles покажет имеющиеся)", *source));
    return kRefused;
  }

  Passwords passwords;
  try {
    passwords = collect_passwords(command, interactive);
  } catch (const InputError& refusal) {
    print_error_line(refusal.what());
    return kRefused;
  }

  // Anything but status "ok" counts as a refusal, a missing status included; the whole result is
  // printed so the operator sees the reason.
  const auto result = operations::set_profile(runtime, input_of(command, passwords));
  if (result.value("status", "") != "ok") {
    print_text(make_result(result));
    return kRefused;
  }

  // Names the fields entered, not their contents; with nothing read the detail is "entered at the
  // console: no secret".
  const std::string detail = fmt::format("entered at the console: {}",
                                         passwords.read.empty() ? "no secret" : join(passwords.read, ", "));
  runtime.audit.record("profile_set_cli", cli_audit_args(name), "ok", detail);

  print_text(make_result(result));
  app::print_block(next_steps(runtime, name, result));
  return kSaved;
}

}  // namespace tavrin
