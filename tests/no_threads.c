/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD: a system that grants no further thread, as one
 * at its limit of tasks would. */
#include <errno.h>
#include <pthread.h>

/* glibc's own names and types, which the declaration must match. */
/* NOLINTBEGIN(bugprone-reserved-identifier,readability-non-const-parameter) */
int pthread_create(pthread_t* __restrict __newthread, const pthread_attr_t* __restrict __attr,
                   void* (*__start_routine)(void*), void* __restrict __arg)
{
    (void)__newthread;
    (void)__attr;
    (void)__start_routine;
    (void)__arg;
    return EAGAIN;
}
/* NOLINTEND(bugprone-reserved-identifier,readability-non-const-parameter) */
