/* A shared object that the planted-root test plants below the daemon's new
 * root as a name-service module (libnss_planted.so.2) and as converter
 * modules. Whatever process loads it leaves the marker file
 * /planted-module-ran, resolved in that process's root, so the test sees
 * whether anything loaded it. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void LeaveMarker(void)
{
    int fd = open("/planted-module-ran", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

/* The converter entry points, so that the C library takes the module for a
 * working converter and keeps it; it converts nothing. */
int gconv_init(void* step)
{
    (void)step;
    return 0;
}

int gconv(void) { return 0; }
