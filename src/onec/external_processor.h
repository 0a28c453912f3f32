// External data processors and reports as the designer takes them apart and
// puts them together: a dump is `<Name>.xml` (the root) next to a `<Name>/`
// directory; the root's element says whether it is a report (.erf) or a data
// processor (.epf), which is what the designer itself goes by.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrin::onec {

enum class ProcessorKind { data_processor, report };

// ".epf" or ".erf".
std::string_view processor_suffix(ProcessorKind kind);

// The kind a target file names by its extension (any letter case): .epf or
// .erf; nothing for anything else.
std::optional<ProcessorKind> kind_of_target(const std::filesystem::path& target);

// The root XML of a dump at `source`: the file itself when it is one (it must
// end in .xml), else the one .xml at the top of the directory, or of several
// the one with its `<Name>/` directory beside it. ToolInputError saying what
// is wrong when there is none or more than one.
std::filesystem::path find_processor_root(const std::filesystem::path& source);

// A report when the first 4096 bytes of the root XML name an
// `<ExternalReport` element; a data processor otherwise, also when the file
// cannot be read.
ProcessorKind processor_kind(const std::filesystem::path& root_xml);

}  // namespace tavrin::onec
