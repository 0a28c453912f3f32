#include "core/file_release.h"

#include <fcntl.h>
#include <unistd.h>

namespace tavrin {

void release_file_prefix(const std::filesystem::path& file, std::uintmax_t bytes) {
  if (bytes == 0) return;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  ::close(fd);
}

}  // namespace tavrin
