// A C++ library as an older device has it, of GCC 4.9: its versions go up to GLIBCXX_3.4.20 and
// CXXABI_1.3.8 (old_libstdcxx.map), so a module that needs a later one is refused by its loader.
extern "C" int ovs_old_libstdcxx() { return 0; }
