#include "core/layout.h"

#include <array>
#include <system_error>

namespace tavrin {

void Layout::ensure() const {
  namespace fs = std::filesystem;
  // `runtime` and `previous` are absent on purpose: the installer and the
  // updater create them when they have something to put there.
  const std::array skeleton = {servers_dir(), configs_dir(),  hbk_dir(),     backups_dir(),
                               extensions_dir(), tasks_dir(), etc_dir(),     secrets_dir(),
                               logs_dir(),      models_dir()};
  for (const auto& dir : skeleton) fs::create_directories(dir);

  // The store is encrypted, yet nobody but the owner needs to list it. A file
  // system without modes refuses the change; that is no reason to stop.
  std::error_code ignored;
  fs::permissions(secrets_dir(), fs::perms::owner_all, fs::perm_options::replace, ignored);
}

}  // namespace tavrin
