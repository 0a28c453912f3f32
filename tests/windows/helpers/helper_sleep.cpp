// Sleeps for the seconds given as its argument, or for ever without one: the
// long-running member of a process tree in the tests.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) {
    Sleep(INFINITE);
    return 0;
  }
  Sleep(static_cast<DWORD>(std::atof(argv[1]) * 1000));
  return 0;
}
