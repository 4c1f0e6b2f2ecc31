// The program's entry point: hands over to the application shell.
#include <cstdio>

#ifdef KN_HAVE_APP
#include "app/entry.h"
int main(int argc, char** argv) { return KnMain(argc, argv); }
#else
int main() {
  std::fprintf(stderr, "kestrowyn: the application shell is not built yet; no game can start.\n");
  return 0;
}
#endif
