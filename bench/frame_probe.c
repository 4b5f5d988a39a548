/* Preloaded into `orvel play` by bench/capture-latency: logs, to the file named by
 * ORVEL_PROBE_LOG, the wall-clock time and the summed brightness of every picture handed to
 * the window, and the time of every present, so that the first picture showing a sound can be
 * found from outside. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static FILE* probe_log(void) {
    static FILE* log;
    if (!log) {
        const char* name = getenv("ORVEL_PROBE_LOG");
        log = fopen(name ? name : "/dev/null", "w");
        setvbuf(log, NULL, _IOLBF, 0);
    }
    return log;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int SDL_QueryTexture(void* texture, uint32_t* format, int* access, int* w, int* h);

int SDL_UpdateTexture(void* texture, const void* rect, const void* pixels, int pitch) {
    int (*update)(void*, const void*, const void*, int) =
        (int (*)(void*, const void*, const void*, int))dlsym(RTLD_NEXT, "SDL_UpdateTexture");
    int w = 0, h = 0;
    SDL_QueryTexture(texture, NULL, NULL, &w, &h);
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = (const uint32_t*)((const char*)pixels + (size_t)y * pitch);
        for (int x = 0; x < w; ++x)
            sum += ((row[x] >> 16) & 255) + ((row[x] >> 8) & 255) + (row[x] & 255);
    }
    fprintf(probe_log(), "picture %.6f %.0f\n", now(), sum);
    return update(texture, rect, pixels, pitch);
}

void SDL_RenderPresent(void* renderer) {
    void (*present)(void*) = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    present(renderer);
    fprintf(probe_log(), "present %.6f\n", now());
}
