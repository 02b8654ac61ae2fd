// Store readers that are there and do not read a store: one that cannot
// start (it needs a library the loader does not find, as the real reader
// without libmsiecf), one that fails (it ends with an error of its own) and
// one that never ends (its parent's time runs out).
#include <unistd.h>

#if defined(READER_UNSTARTABLE)
extern "C" int quenloAbsentLibrary();
int main() { return quenloAbsentLibrary(); }
#elif defined(READER_FAILING)
int main() { return 1; }
#else
int main() {
  for (;;) ::pause();
}
#endif
