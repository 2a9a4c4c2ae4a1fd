// A host built against the installed headers and library only.
#include <cstdio>

#include "osal/export.h"

int main() {
  std::puts("consumer linked");
  return 0;
}
