/* Preloaded into `orvel play` by bench/streaming: on the first picture presented it prints the
 * wall-clock time (seconds since the epoch) to standard error and ends the process, so the time
 * from starting orvel to its first frame can be read without playing the track. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

void SDL_RenderPresent(void* renderer) {
    void (*present)(void*) = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    present(renderer);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(stderr, "first frame at %lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
    _exit(0);
}
