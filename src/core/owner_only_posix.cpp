#include <fcntl.h>
#include <unistd.h>

#include "core/owner_only.h"

namespace tavrin {

void create_owner_only(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace tavrin
