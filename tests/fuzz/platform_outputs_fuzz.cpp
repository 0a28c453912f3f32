// Fuzzes what the program reads from the 1C platform's programs and files:
// the infobase lists (ibases.v8i: a mark or none, code page 1251, CRLF), the
// designer's logs with their compiler messages and the classification of a
// failed load, rac's records, the metadata object names an agent gives and
// the dump paths made of them, the external processor's root finder over a
// directory of fuzzed names, and the output of the UI Automation scripts and
// the quoting of a file name into them.
//
// What must hold: every text read from a file is valid UTF-8; a failed load
// is classified as one of its three kinds, with a cause and a label exactly
// when the host is at fault; an object name gives paths inside the dump or
// UnknownObject; the processor root is an .xml inside the source, or a
// refusal; a quoted file name ends its PowerShell literal nowhere but at its
// end.
//
// Input: the text, then after \x1f a name.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/paths.h"
#include "fuzz_support.h"
#include "onec/designer.h"
#include "onec/diagnostics.h"
#include "onec/external_processor.h"
#include "onec/metadata_paths.h"
#include "onec/platform.h"
#include "onec/rac.h"
#include "onec/window_probe.h"

namespace {

using namespace tavrin;
using namespace tavrin::onec;
using fuzz::broken;
namespace fs = std::filesystem;

void check_text(std::string_view text, std::string_view what, std::string_view input) {
  if (!fuzz::valid_utf8(text)) broken(std::string(what) + " is not valid UTF-8", input);
}

void lists_and_logs(const fuzz::Scratch& scratch, std::string_view bytes, std::string_view input) {
  const auto list = scratch.file("ibases.v8i", bytes);
  const std::string text = read_list_text(list);
  check_text(text, "an infobase list's text", input);
  for (const auto& entry : parse_ibases(text)) (void)entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  const std::string log = read_log(list);
  check_text(log, "a designer log's text", input);
  for (const auto& diagnostic : parse_diagnostics(log)) {
    if (diagnostic.line < 0 || diagnostic.col < 0) broken("a diagnostic before the start of its module", input);
    (void)diagnostic.to_mapping();
  }
  for (const auto& texts : {std::vector<std::optional<std::string_view>>{log}, {std::nullopt, bytes}, {bytes, log}}) {
    const auto failure = classify_load_failure(texts);
    const bool host = failure.kind == FAILURE_INFRASTRUCTURE;
    if (!host && failure.kind != FAILURE_SOURCE && failure.kind != FAILURE_UNKNOWN) broken("a load failure of no kind", input);
    if (host != failure.cause.has_value() || host != failure.label.has_value())
      broken("a cause or label where the host is not at fault, or none where it is", input);
    if (failure.reason(1).empty()) broken("a load failure without a reason", input);
  }
}

void rac_records(std::string_view bytes, std::string_view input) {
  for (const auto& record : parse_records(bytes))
    for (const auto& [key, value] : record)
      if (key.find('\n') != std::string::npos || value.find('\n') != std::string::npos)
        broken("a rac record field across lines", input);
}

void object_names(const fuzz::Scratch& scratch, std::string_view name, std::string_view input) {
  const fs::path root = scratch.root() / "dump";
  try {
    const auto split = split_name(name);
    if (!std::binary_search(FOLDERS.begin(), FOLDERS.end(), split.folder)) broken("an object in no kind's folder", input);
    for (const auto& path : object_paths(root, name, false)) {
      const fs::path relative = path.lexically_normal().lexically_relative(root);
      if (relative.empty() || *relative.begin() == ".." || relative.is_absolute())
        broken("an object path outside the dump", input);
    }
  } catch (const UnknownObject& refusal) {
    if (std::string_view(refusal.what()).empty()) broken("a refused name without a message", input);
  }
  (void)expand(root, {std::string(name)}, true);
}

// The names of the input's lines become files (and a name ending in "/" a
// directory) of a fresh source directory.
void processor_root(const fuzz::Scratch& scratch, std::string_view names, std::string_view input) {
  const fs::path source = scratch.fresh_directory("processor");
  std::size_t created = 0;
  std::string_view rest = names;
  while (!rest.empty() && created < 8) {
    const std::string_view line = fuzz::next_field(rest, '\n');
    if (line.empty() || line.size() > 64 || line.find('\0') != std::string_view::npos || line.find('/') < line.size() - 1 ||
        line == "." || line == ".." || line == "./" || line == "../")
      continue;
    std::error_code ec;
    if (line.ends_with('/'))
      fs::create_directory(source / path_from_utf8(line.substr(0, line.size() - 1)), ec);
    else
      scratch.file("processor/" + std::string(line), "<ExternalReport/>");
    ++created;
  }
  try {
    const fs::path root = find_processor_root(source);
    // The extension is matched without case: a dump made on Windows may say ".XML".
    std::string extension = path_to_utf8(root.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (root.parent_path() != source || extension != ".xml" || !fs::is_regular_file(root))
      broken("a processor root that is no .xml file of the source", input);
    (void)processor_kind(root);
  } catch (const ToolInputError& refusal) {
    if (std::string_view(refusal.what()).empty()) broken("a refused source without a message", input);
  }
}

bool is_quote_at(std::string_view text, std::size_t at, std::size_t& length) {
  for (const std::string_view quote : {"'", "\u2018", "\u2019", "\u201A", "\u201B"})
    if (text.substr(at, quote.size()) == quote) {
      length = quote.size();
      return true;
    }
  return false;
}

// PowerShell ends a single-quoted literal at any of its quote characters not
// doubled: inside, every quote must be followed by another.
void check_single_quoted(std::string_view name, std::string_view input) {
  const std::string literal = uia::single_quoted(name);
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') broken("a literal not in single quotes", input);
  const std::string_view inside = std::string_view(literal).substr(1, literal.size() - 2);
  std::size_t i = 0;
  while (i < inside.size()) {
    std::size_t first = 0, second = 0;
    if (!is_quote_at(inside, i, first)) {
      ++i;
      continue;
    }
    if (!is_quote_at(inside, i + first, second)) broken("a quote that ends the PowerShell literal early", input);
    i += first + second;
  }
}

void uia_outputs(std::string_view bytes, std::string_view input) {
  for (const auto& dialog : uia::parse_dialog_text(bytes)) (void)dialog.buttons.size();
  (void)uia::parse_answered(bytes);
  check_single_quoted(bytes.substr(0, 256), input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("platform_outputs");
  const std::string input = fuzz::amplified(fuzz::as_text(data, size));
  std::string_view rest = input;
  const std::string_view text = fuzz::next_field(rest);
  const std::string_view name = rest.empty() ? text.substr(0, 256) : rest;

  lists_and_logs(scratch, text, input);
  rac_records(text, input);
  object_names(scratch, name, input);
  processor_root(scratch, name, input);
  uia_outputs(text, input);
  return 0;
}
