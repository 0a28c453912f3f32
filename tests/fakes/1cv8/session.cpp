#include "session.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "common/environment.h"
#include "common/files.h"
#include "common/text.h"

namespace fake1cv8 {

using fake::text_of;

namespace {

// Loads 1Cv8.1CD; an empty file is a base just created by copying nothing in.
std::optional<int> load_state(Session& session) {
  auto file = session.base_dir / kBaseFile;
  auto text = fake::read_file(file);
  if (!text) return fail(session, "Ошибка открытия файла базы данных " + text_of(file));
  if (text->empty()) {
    session.state = fake::new_infobase();
    return std::nullopt;
  }
  auto state = fake::Json::parse(*text, nullptr, false);
  if (state.is_discarded() || !state.is_object()) {
    return fail(session, "Файл базы данных поврежден: " + text_of(file));
  }
  fake::complete_infobase(state);
  session.state = std::move(state);
  return std::nullopt;
}

}  // namespace

std::filesystem::path server_dir(const std::string& srvr, const std::string& ref) {
  auto root = fake::env_value("FAKE_1C_SERVER_ROOT").value_or("");
  return fake::path_of(root) / fake::path_of(fake::file_name_safe(srvr)) / fake::path_of(ref);
}

std::optional<std::filesystem::path> base_dir_of(const Invocation& invocation) {
  if (invocation.file_dir) return fake::path_of(*invocation.file_dir);
  if (!invocation.server || !fake::env_value("FAKE_1C_SERVER_ROOT")) return std::nullopt;
  const std::string& server = *invocation.server;
  auto slash = server.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return server_dir(server.substr(0, slash), server.substr(slash + 1));
}

std::optional<int> early_faults(Session& session) {
  if (session.faults.hang) fake::hang_forever();
  if (session.faults.delay > 0) {
    if (const auto dir = base_dir_of(session.invocation))
      std::ofstream(*dir / "fake-slow.pid") << fake::current_pid() << "\n";
    std::this_thread::sleep_for(std::chrono::duration<double>(session.faults.delay));
  }
  if (session.faults.noisy) {
    std::cout << "1cv8 (fake): " << fault_key(session.invocation) << std::endl;
    std::cerr << "1cv8 (fake): предупреждение на стандартном потоке ошибок" << std::endl;
  }
  if (session.faults.echo) {
    for (const auto& argument : session.invocation.arguments) {
      std::cout << "argument: " << argument << std::endl;
      session.log.add("argument: " + argument);
    }
    for (const auto& variable : fake::environment_lines()) {
      std::cout << "environment: " << variable << std::endl;
      session.log.add("environment: " + variable);
    }
  }
  if (!session.faults.silent) return std::nullopt;
  return 1;
}

std::optional<int> open_session(Session& session) {
  const Invocation& invocation = session.invocation;
  if (!invocation.error.empty()) return fail(session, invocation.error);
  auto dir = base_dir_of(invocation);
  if (!dir && invocation.server) {
    return fail(session, "Не удалось установить соединение с сервером 1С:Предприятия " + *invocation.server);
  }
  if (!dir) return fail(session, "Не указана информационная база: нужен ключ /F или /S");
  session.base_dir = *dir;
  session.faults = fake::read_faults(session.base_dir, fault_key(invocation));
  if (auto code = early_faults(session)) return code;
  if (invocation.server && !std::filesystem::is_directory(session.base_dir)) {
    auto srvr = invocation.server->substr(0, invocation.server->rfind('/'));
    std::string reason = "Сервер 1С:Предприятия не обнаружен. ";
    return fail(session, reason + "Не удалось установить соединение с сервером 1С:Предприятия " + srvr);
  }
  if (!std::filesystem::is_regular_file(session.base_dir / kBaseFile)) {
    return fail(session, "Информационная база не обнаружена: " + text_of(session.base_dir));
  }
  if (auto code = load_state(session)) return code;
  if (session.faults.fail_cause) return fail(session, fake::failure_sentence(*session.faults.fail_cause));
  if (fake::authenticate(session.state, invocation.user, invocation.password)) return std::nullopt;
  // Without /DisableStartupDialogs the platform asks for a login in a dialog nobody answers.
  if (!invocation.dialogs_disabled) fake::hang_forever();
  return fail(session, "Пользователь ИБ не идентифицирован");
}

int fail(Session& session, std::string line) {
  session.log.add(std::move(line));
  return 1;
}

int finish(Session& session, int code) {
  if (code == 0 && session.changed && !fake::write_json_atomic(session.base_dir / kBaseFile, session.state)) {
    session.log.add("Ошибка записи файла базы данных " + text_of(session.base_dir / kBaseFile));
    code = 1;
  }
  if (!session.invocation.out_log) return code;
  if (session.faults.silent) {
    fake::write_file(fake::path_of(*session.invocation.out_log), "");
    return code;
  }
  auto encoding = session.faults.cp1251 ? fake::LogEncoding::Cp1251 : fake::LogEncoding::Utf8Bom;
  fake::write_log(fake::path_of(*session.invocation.out_log), session.log.lines, encoding);
  return code;
}

}  // namespace fake1cv8
