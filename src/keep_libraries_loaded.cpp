// Linked into the program and the test executables of the address-sanitizer build: libraries
// are never unloaded, so that the leak report at exit can still name the library of every
// block that a driver or other third-party library kept (SDL and EGL unload theirs when they
// shut down, Mesa's software driver among them), and the suppressions, which name only those
// libraries, apply.
extern "C" int dlclose(void*) { return 0; }
