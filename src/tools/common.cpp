#include "tools/common.h"

#include <algorithm>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/yaml_result.h"
#include "onec/designer.h"
#include "stack/naming.h"

namespace tavrin::tools {

namespace {

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_space(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::u32string_view strip(std::u32string_view text, auto&& strippable) {
  while (!text.empty() && strippable(text.front())) text.remove_prefix(1);
  while (!text.empty() && strippable(text.back())) text.remove_suffix(1);
  return text;
}

// Every run of characters that `replaced` picks becomes one `with`.
std::u32string collapse_runs(std::u32string_view text, auto&& replaced, char32_t with) {
  std::u32string out;
  bool in_run = false;
  for (const char32_t c : text) {
    if (replaced(c)) {
      if (!in_run) out.push_back(with);
      in_run = true;
      continue;
    }
    in_run = false;
    out.push_back(c);
  }
  return out;
}

std::string to_utf8(std::u32string_view codes) {
  std::string out;
  utf8::append(out, codes);
  return out;
}

std::string refusal_text(const std::string& quoted_name, std::string_view tool) {
  return fmt::format(
      "profile {} is marked production: true - {} with execute=true would run against the working base, so it was "
      "refused and nothing was started. Run it on a test copy (prepare_test_copy makes one). Running it here is the "
      "decision of the person who owns this base: only on their explicit instruction repeat the call with "
      "confirm_production=true.",
      quoted_name, tool);
}

}  // namespace

Resolved resolve(const Runtime& runtime, const std::string& profile_name, const std::optional<std::string>& version,
                 onec::Capability capability) {
  auto profile = runtime.secrets.get(profile_name);
  if (!profile) throw ToolInputError(fmt::format("no such profile: {}", quoted_literal(profile_name)));

  std::optional<std::string> pin;
  if (version && !version->empty()) {
    pin = version;
  } else if (const std::string pinned = field_text(*profile, "platform_version"); !pinned.empty()) {
    pin = pinned;
  }
  try {
    return Resolved{runtime, std::move(*profile), onec::resolve_platform(pin, capability)};
  } catch (const OneCError& failure) {
    throw ToolInputError(failure.what());
  }
}

std::optional<Value> refuse_unsafe_argument(std::string_view name, std::string_view value) {
  if (value.find_first_of("\"\r\n") == std::string_view::npos) return std::nullopt;
  return error_result(fmt::format("{} must not contain a double quote or a line break: {}", name, quoted_literal(value)));
}

Value project_value(const Settings& settings) {
  const std::string project = stack::project_of(settings);
  return project.empty() ? Value(nullptr) : Value(project);
}

bool is_production(const ProfileRecord& profile) {
  if (!profile.is_object() || profile.empty()) return false;
  const auto found = profile.find("production");
  if (found == profile.end()) return false;
  const auto& value = *found;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1.0;
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text == "true" || text == "True" || text == "TRUE" || text == "yes" || text == "1";
}

ProductionGuard production_guard(const Runtime& runtime, const std::string& profile_name, const ProfileRecord& profile, std::string_view tool,
                                 const GuardRequest& request) {
  if (!is_production(profile)) return {};
  ProductionGuard guard;
  if (!request.execute) {
    guard.fields["production"] = true;
    guard.fields["confirm_production_required"] = !request.confirm_production;
    return guard;
  }
  nlohmann::ordered_json audit_args;
  audit_args["profile"] = profile_name;
  audit_args["production"] = true;
  audit_args["confirm_production"] = request.confirm_production;
  if (request.confirm_production) {
    runtime.audit.record(tool, audit_args, "ok", "executed on a production profile, confirmed");
    guard.fields["production"] = true;
    guard.fields["production_confirmed"] = true;
    return guard;
  }
  runtime.audit.record(tool, audit_args, "refused", "production profile, confirm_production not given");
  nlohmann::ordered_json refusal;
  refusal["status"] = "error";
  refusal["error"] = refusal_text(quoted_literal(profile_name), tool);
  refusal["reason"] =
      "рабочая база: профиль помечен production: true, выполнение отклонено, ничего не запускалось. Проверяйте на "
      "тестовой копии; запуск на рабочей базе - только по явному решению её владельца (confirm_production=true).";
  refusal["profile"] = profile_name;
  refusal["tool"] = tool;
  refusal["production"] = true;
  refusal["confirm_production_required"] = true;
  // Said in so many words, so a refusal is never read as a run that produced nothing.
  if (request.run) refusal["ran"] = "no";
  guard.refusal = std::move(refusal);
  return guard;
}

std::string timestamp() { return timestamp(std::chrono::system_clock::now()); }

std::string timestamp(std::chrono::system_clock::time_point when) {
  return fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::chrono::system_clock::to_time_t(when)));
}

std::string slugify(std::string_view value) {
  const std::u32string codes = utf8::decode(value);
  const auto kept = [](char32_t c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; };
  std::u32string slug = collapse_runs(strip(codes, is_space), [&kept](char32_t c) { return !kept(c); }, U'-');
  std::u32string_view stripped = strip(slug, [](char32_t c) { return c == '-' || c == '.'; });
  std::string out = to_utf8(stripped);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out.empty() ? "config" : out;
}

std::string source_slug(std::string_view value) {
  std::string slug = slugify(value);
  const bool folded = slug == "config" && slugify(std::string(value) + "x") == "x";
  if (folded && !trim(value).empty()) slug += "-" + to_hex(sha1(trim(value))).substr(0, 8);
  return slug;
}

std::string file_stem(std::string_view value) {
  constexpr std::u32string_view kForbidden = U"<>:\"/\\|?*";
  const std::u32string codes = utf8::decode(value);
  std::u32string stem = collapse_runs(
      strip(codes, is_space), [&](char32_t c) { return c < 32 || kForbidden.find(c) != std::u32string_view::npos; },
      U'-');
  stem = collapse_runs(stem, is_space, U'-');
  std::u32string_view stripped = strip(stem, [](char32_t c) { return c == '-' || c == '.' || c == ' '; });
  stripped = stripped.substr(0, 100);
  if (stripped.empty()) return slugify(value);
  return to_utf8(stripped);
}

std::pair<std::string, nlohmann::ordered_json> clip(std::string_view text, long long limit,
                                                    const std::optional<std::string>& where) {
  const std::u32string codes = utf8::decode(text);
  if (limit <= 0 || codes.size() <= static_cast<std::size_t>(limit)) {
    return {std::string(text), nlohmann::ordered_json::object()};
  }
  const auto size = static_cast<std::size_t>(limit);
  const std::size_t half = size / 2;
  const std::u32string_view all(codes);
  return clip_kept({.head = to_utf8(all.substr(0, half)),
                    .tail = to_utf8(all.substr(codes.size() - (size - half))),
                    .chars = static_cast<long long>(codes.size()),
                    .lines = static_cast<long long>(std::count(codes.begin(), codes.end(), U'\n'))},
                   limit, where);
}

std::pair<std::string, nlohmann::ordered_json> clip_kept(const KeptEnds& kept, long long limit,
                                                         const std::optional<std::string>& where) {
  const auto size = static_cast<std::size_t>(limit);
  const std::size_t half = size / 2;
  const std::u32string head_codes = utf8::decode(kept.head);
  const std::u32string tail_codes = utf8::decode(kept.tail);

  std::u32string_view head(head_codes);
  if (const auto last_break = head.rfind(U'\n'); last_break != std::u32string_view::npos && last_break > half / 2) {
    head = head.substr(0, last_break);
  }
  std::u32string_view tail(tail_codes);
  if (const auto first_break = tail.find(U'\n'); first_break != std::u32string_view::npos &&
                                                   first_break < tail.size() / 2) {
    tail = tail.substr(first_break + 1);
  }
  const auto dropped_chars = kept.chars - static_cast<long long>(head.size() + tail.size());
  const auto dropped_lines = kept.lines - static_cast<long long>(std::count(head.begin(), head.end(), U'\n')) -
                             static_cast<long long>(std::count(tail.begin(), tail.end(), U'\n'));

  const std::string marker = fmt::format("\n[... {} lines, {} characters omitted{}\n", dropped_lines, dropped_chars,
                                         where ? fmt::format(" - full text: {} ...]", *where) : std::string(" ...]"));
  nlohmann::ordered_json fields;
  fields["truncated"] = true;
  fields["output_chars"] = kept.chars;
  fields["dropped_chars"] = dropped_chars;
  fields["dropped_lines"] = dropped_lines;
  return {to_utf8(head) + marker + to_utf8(tail), fields};
}

std::filesystem::path log_path(const Runtime& runtime, std::string_view op) {
  return runtime.log_names.take(runtime.layout.logs_dir(), op, timestamp());
}

}  // namespace tavrin::tools
