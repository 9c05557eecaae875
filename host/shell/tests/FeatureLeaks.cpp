// The feature tests share one process: this is its one leak-checker list. Font lookups keep caches
// for the life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
