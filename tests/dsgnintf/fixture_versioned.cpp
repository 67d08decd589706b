// A shared library that is nothing but a library: the test opens it by its
// versioned file name.
extern "C" __attribute__((visibility("default"))) int dsgn_versioned_answer() { return 42; }
