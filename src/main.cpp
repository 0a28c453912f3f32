/*
 * Starts the program: run receives the prepared arguments and gives the exit code.
 */
#include "app/console.h"
#include "app/entry.h"

int main(int argc, char** argv) {
  return tavrin::app::run(tavrin::app::program_arguments(argc, argv));
}
