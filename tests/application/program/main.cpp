// The program as the tests run it: the shipped start-up, with the tests' control installed.
#include "TestControl.h"
#include "UStartup.h"

int main(int argc, char** argv) {
  if (!TestControlAsked()) return RunQuorvel(argc, argv);
  return RunQuorvel(argc, argv, InstallTestControl);
}
