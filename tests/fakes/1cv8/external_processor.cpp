// /DumpExternalDataProcessorOrReportToFiles and
// /LoadExternalDataProcessorOrReportFromFiles over the fake's processor files.

#include "external_processor.h"

#include <filesystem>

#include "common/files.h"
#include "common/text.h"
#include "designer.h"
#include "xml_check.h"

namespace fake1cv8 {

using fake::path_of;
using fake::text_of;

namespace {

const char* kind_word(const std::string& kind) {
  return kind == "ExternalReport" ? "внешнего отчета" : "внешней обработки";
}

}  // namespace

// Gives nothing for a file that is not a JSON object with the expected format mark. script_of
// relies on this to tell a processor from a plain text script, so a wrong format must not be an
// error here.
std::optional<Processor> read_processor(const std::filesystem::path& path) {
  auto json = fake::read_json(path);
  if (!json || !json->is_object() || json->value("format", "") != kProcessorFormat) return std::nullopt;
  Processor processor;
  processor.name = json->value("name", "");
  processor.kind = json->value("kind", "ExternalDataProcessor");
  processor.sources = fake::sources_from_json(json->value("files", fake::Json::object()));
  return processor;
}

int dump_external(Session& session, const BatchOptions& options) {
  const std::string& out_dir = options.operands[0];
  const std::string& file = options.operands[1];
  if (!std::filesystem::is_regular_file(path_of(file))) return fail(session, missing_file(file));
  auto processor = read_processor(path_of(file));
  if (!processor) return fail(session, "Файл " + file + " не является внешней обработкой или отчетом");
  // Paths are kept relative, so the tree is rebuilt below the output directory. The first failed
  // write ends the command, and files written before it stay.
  for (const auto& [relative, bytes] : processor->sources) {
    if (!fake::write_file(path_of(out_dir) / path_of(relative), bytes)) {
      return fail(session, "Ошибка записи файла " + text_of(path_of(out_dir) / path_of(relative)));
    }
  }
  session.log.add(std::string("Выгрузка ") + kind_word(processor->kind) + " в файлы успешно завершена");
  return 0;
}

int load_external(Session& session, const BatchOptions& options) {
  auto root = path_of(options.operands[0]);
  const std::string& target = options.operands[1];
  if (!std::filesystem::is_regular_file(root)) return fail(session, missing_file(options.operands[0]));
  // The extension is lower-cased for the test, so "Load.XML" is accepted as well.
  if (fake::lower(text_of(root.extension())) != ".xml") {
    return fail(session, "Корневой файл внешней обработки должен иметь расширение .xml: " + options.operands[0]);
  }
  Processor processor;
  processor.name = text_of(root.stem());
  auto root_bytes = fake::read_file(root).value_or("");
  // The kind is read from the root text: an opening ExternalReport tag anywhere makes it a report,
  // and all else is a data processor. An unreadable root counts as empty text.
  processor.kind = root_bytes.find("<ExternalReport") != std::string::npos ? "ExternalReport" : "ExternalDataProcessor";
  processor.sources[processor.name + ".xml"] = root_bytes;
  auto dir = root.parent_path() / root.stem();
  for (const auto& relative : fake::list_files(dir)) {
    processor.sources[processor.name + "/" + relative] = fake::read_file(dir / path_of(relative)).value_or("");
  }
  // All sources are checked before the target is written, so a broken XML file leaves an existing
  // processor file as it was.
  for (const auto& [relative, bytes] : processor.sources) {
    if (auto problem = xml_error_line(relative, bytes)) return fail(session, *problem);
  }
  // The format value must be the constant that read_processor compares with, and the field names
  // must match those it reads; otherwise the written file would not be recognised as a processor.
  fake::Json json = {{"format", kProcessorFormat},
                     {"name", processor.name},
                     {"kind", processor.kind},
                     {"files", fake::sources_to_json(processor.sources)}};
  if (!fake::write_file_atomic(path_of(target), fake::json_text(json))) {
    return fail(session, "Ошибка записи файла " + target);
  }
  session.log.add(std::string("Загрузка ") + kind_word(processor.kind) + " из файлов успешно завершена");
  return 0;
}

}  // namespace fake1cv8
