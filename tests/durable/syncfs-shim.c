/* Preloaded into the program under test on the forgetting file system
 * (forgetfs.py): the kernel does not pass syncfs on to such a file system,
 * so every syncfs is followed by a getxattr of a name that the file system
 * takes for it, on the same folder. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/xattr.h>
#include <unistd.h>

int syncfs(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    int result = real(fd);
    char none;
    fgetxattr(fd, "user.forgetfs.syncfs", &none, 0);
    return result;
}
