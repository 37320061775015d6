/* Loaded with LD_PRELOAD: a terminal that takes its time to leave line
 * mode, so that a question shown before one-key mode is on is seen so. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>
#include <time.h>

int tcsetattr(int fd, int when, const struct termios* settings)
{
    typedef int (*tcsetattr_fn)(int, int, const struct termios*);
    tcsetattr_fn next = (tcsetattr_fn)dlsym(RTLD_NEXT, "tcsetattr");
    if (!(settings->c_lflag & ICANON)) {
        struct timespec pause = {0, 300000000};
        nanosleep(&pause, NULL);
    }
    return next(fd, when, settings);
}
