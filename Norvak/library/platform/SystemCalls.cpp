#include "platform/SystemCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Norvak::platform {
namespace {

// open() takes a variadic mode; the library never creates files with it.
int OpenExisting(const char* path, int flags) {
    return ::open(path, flags);
}

}  // namespace

SystemCalls& System() {
    static SystemCalls calls = {OpenExisting, ::read,      ::write,  ::fdatasync, ::fsync,
                                ::rename,     ::renameat2, ::unlink, ::mkstemp,   ::chmod};
    return calls;
}

}  // namespace Norvak::platform
