// make_test_installer DIR: DIR/INSTALLE (the installer with the update
// payload of the tests) and DIR/AVELIN/AVELIN.EXE, for the shell tests.
#include <cstdio>

#include "installer_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_installer DIR\n");
    return 2;
  }
  haldrun::testing::fs::path dir = argv[1];
  haldrun::testing::attach_payload(dir, haldrun::testing::update_payload());
  haldrun::testing::lay_down_game(dir / "AVELIN");
  return 0;
}
