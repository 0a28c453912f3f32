/*
 * Finds the root .xml of an external processor's dump and tells a report from a data processor.
 * The kind comes either from a target's extension or from the first bytes of the root file, whose
 * path find_processor_root supplies. An unusable source throws ToolInputError, whereas a root file
 * that cannot be opened is no error and counts as a data processor.
 */
#include "onec/external_processor.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace tavrin::onec {

namespace fs = std::filesystem;

namespace {

// Touches only A to Z, so the bytes of other UTF-8 letters stay intact.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string extension_of(const fs::path& file) { return lower_ascii(path_to_utf8(file.extension())); }

std::string name_of(const fs::path& file) { return path_to_utf8(file.filename()); }

// The .xml files directly in the directory, sorted by path.
std::vector<fs::path> top_xml_files(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::error_code ignored;
    // An entry whose type cannot be read is skipped, while a directory that cannot be opened
    // throws from the iterator.
    if (entry.is_regular_file(ignored) && extension_of(entry.path()) == ".xml") found.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the candidates in the error text in a stable
  // order.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::string_view processor_suffix(ProcessorKind kind) { return kind == ProcessorKind::report ? ".erf" : ".epf"; }

// Letter case does not matter, so "X.ERF" is a report; any other extension gives no kind.
std::optional<ProcessorKind> kind_of_target(const fs::path& target) {
  const std::string extension = extension_of(target);
  if (extension == ".epf") return ProcessorKind::data_processor;
  if (extension == ".erf") return ProcessorKind::report;
  return std::nullopt;
}

fs::path find_processor_root(const fs::path& source) {
  // A path that is no directory is judged by its extension alone; whether the file exists is not
  // checked here.
  if (!is_directory_quietly(source)) {
    if (extension_of(source) != ".xml")
      throw ToolInputError(fmt::format("root of a dump is an .xml file, got {}", name_of(source)));
    return source;
  }
  const auto candidates = top_xml_files(source);
  if (candidates.empty())
    throw ToolInputError(fmt::format(
        "no root .xml at the top of {} — an external processor dump is <Name>.xml next to a <Name>/ directory",
        path_to_utf8(source)));
  // A lone .xml is accepted even without a directory beside it.
  if (candidates.size() == 1) return candidates.front();

  std::vector<fs::path> with_directory;
  for (const auto& candidate : candidates) {
    fs::path beside = candidate;
    // Called without an argument, this drops the extension: Sales.xml is paired with the directory
    // Sales.
    beside.replace_extension();
    if (is_directory_quietly(beside)) with_directory.push_back(candidate);
  }
  // Exactly one paired file wins over any number of stray ones; two or more are left to the caller
  // to choose from.
  if (with_directory.size() == 1) return with_directory.front();
  // Stray files without a directory are no candidates once some have one.
  const auto& named = with_directory.empty() ? candidates : with_directory;
  std::string names;
  for (const auto& candidate : named) names += (names.empty() ? "" : ", ") + name_of(candidate);
  throw ToolInputError(fmt::format("several root candidates, name one with source_dir=<file>: {}", names));
}

ProcessorKind processor_kind(const fs::path& root_xml) {
  std::ifstream in(root_xml, std::ios::binary);
  if (!in) return ProcessorKind::data_processor;
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cut to what was read, since a file shorter than 4096 bytes would leave zeros at the end. A
  // longer one may be cut inside a character, which the decoding below copes with.
  head.resize(static_cast<std::size_t>(in.gcount()));
  // Undecodable bytes are dropped, not replaced, so they never split the name.
  std::u32string text = utf8::decode(head);
  std::erase(text, utf8::kReplacement);
  // The name is searched without a closing ">", so attributes may follow it; if it does not occur
  // in this head, the answer is a data processor.
  return text.find(U"<ExternalReport") == std::u32string::npos ? ProcessorKind::data_processor
                                                               : ProcessorKind::report;
}

}  // namespace tavrin::onec
