// The key prefix every test program runs with unless its environment names
// another: the one the vector files in tests/data were written for, so that
// they read as exports of this installation, and a test program started on
// its own (build/tests/RecordTest from any folder) runs as under ctest. Set
// before main, so before the library first reads it. Linked as an object
// into every test program.
#include <stdlib.h>

namespace {

const bool kKeyPrefixSet = ::setenv("NORVAK_KEY_PREFIX", NORVAK_TEST_KEY_PREFIX, 0) == 0;

}  // namespace
