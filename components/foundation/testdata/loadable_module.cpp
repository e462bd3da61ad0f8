// A module for the tests of the on-demand module loader.
extern "C" int loadable_answer() {
    return 42;
}

extern "C" const char* loadable_name() {
    return "loadable module";
}
