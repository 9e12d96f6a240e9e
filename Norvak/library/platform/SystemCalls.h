#pragma once

#include <sys/types.h>

// The system calls through which platform/Files.cpp reaches the file system.
// They are gathered in one table so that tests can put failing stand-ins in
// place of some of them; the library itself never changes the table.
namespace Norvak::platform {

struct SystemCalls {
    int (*open)(const char* path, int flags);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to,
                     unsigned int flags);
    int (*unlink)(const char* path);
    int (*mkstemp)(char* pattern);
    int (*chmod)(const char* path, mode_t mode);  // never through a link
};

// The table in use; it starts out holding the real calls.
SystemCalls& System();

}  // namespace Norvak::platform
