#pragma once
// The fake's external data processors and reports (.epf/.erf): a JSON file
// holding the processor's name, kind and source files (the root
// <Name>.xml and everything under <Name>/), so that a dump of a built
// processor gives back the files it was built from.

#include <filesystem>
#include <optional>
#include <string>

#include "common/infobase_state.h"

namespace fake1cv8 {

inline constexpr const char* kProcessorFormat = "fake-1cv8-epf";

struct Processor {
  std::string name;
  std::string kind;       // ExternalDataProcessor or ExternalReport
  fake::Sources sources;  // paths relative to the directory that holds <Name>.xml
};

// Absent when the file is not one of the fake's processor files.
std::optional<Processor> read_processor(const std::filesystem::path& path);

}  // namespace fake1cv8
