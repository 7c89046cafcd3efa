/*
 * The entry point: the command line goes to RunQuorvel, whose result is the exit code.
 */
#include "UStartup.h"

int main(int argc, char** argv) {
  return RunQuorvel(argc, argv);
}
