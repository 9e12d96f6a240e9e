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

// A link put in place of a file the library made must not pass the
// permissions on to another file.
int ChmodNoFollow(const char* path, mode_t mode) {
    return ::fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

SystemCalls& System() {
    static SystemCalls calls = {OpenExisting, ::read,      ::write,  ::fdatasync, ::fsync,
                                ::rename,     ::renameat2, ::unlink, ::mkstemp,   ChmodNoFollow};
    return calls;
}

}  // namespace Norvak::platform
