/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD: a terminal that takes its time to leave line
 * mode, so that a question shown before one-key mode is on is seen so. */
#include <dlfcn.h>
#include <termios.h>
#include <time.h>

/* The parameters take glibc's own names, which the declaration must match. */
/* NOLINTBEGIN(bugprone-reserved-identifier) */
int tcsetattr(int __fd, int __optional_actions, const struct termios* __termios_p)
{
    typedef int (*tcsetattr_fn)(int, int, const struct termios*);
    tcsetattr_fn next = (tcsetattr_fn)dlsym(RTLD_NEXT, "tcsetattr");
    if (!(__termios_p->c_lflag & ICANON)) {
        struct timespec pause = {0, 300000000};
        nanosleep(&pause, NULL);
    }
    return next(__fd, __optional_actions, __termios_p);
}
/* NOLINTEND(bugprone-reserved-identifier) */
