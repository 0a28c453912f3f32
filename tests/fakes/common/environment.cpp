/*
 * Chooses the home directory from the first variable that env_value reports, so an empty one falls
 * through.
 */
#include "common/environment.h"

#include <cstdlib>

#include "common/files.h"

namespace fake {

std::filesystem::path home_dir() {
  if (auto home = env_value("HOME")) return path_of(*home);
  if (auto profile = env_value("USERPROFILE")) return path_of(*profile);
  return std::filesystem::current_path();
}

}  // namespace fake
