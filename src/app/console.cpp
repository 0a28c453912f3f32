#include "app/console.h"

#include <cstdio>

namespace tavrin::app {

void print_block(std::string_view text) {
  auto safe = console_safe(text, console_encoding());
  safe += '\n';
  std::fwrite(safe.data(), 1, safe.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tavrin::app
