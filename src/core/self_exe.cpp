#include "core/self_exe.h"

namespace tavrin {

std::filesystem::path data_dir() { return self_executable().parent_path() / "share"; }

}  // namespace tavrin
