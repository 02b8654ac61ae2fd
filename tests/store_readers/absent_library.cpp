// A library the unstartable store reader needs, built where the loader does
// not look for it.
extern "C" __attribute__((visibility("default"))) int quenloAbsentLibrary() { return 0; }
