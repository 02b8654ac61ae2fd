// A shared library that loads but is no cleaner plug-in: it has no entry table.
extern "C" __attribute__((visibility("default"))) int NotATydraPlugin() { return 0; }
