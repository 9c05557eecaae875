// The settings tests through the model share one process: this is its one leak-checker list.
// Fontconfig keeps what it parsed of the system's font configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
