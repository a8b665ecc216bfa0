// A stand-in for the window library of another version: the one thing the executable asks of it
// before using it.
extern "C" const char* valtrix_window_version() { return "0.0.1"; }
