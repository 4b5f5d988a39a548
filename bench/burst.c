/* Plays bursts into a sound server's sink (argv[1]) through a playback stream with a 10 ms buffer:
 * each after two seconds of silence, a fifth of a second of a full-scale square wave. Prints the
 * wall-clock time at which each burst reaches the sink (the write, plus what the stream still had
 * queued). */
#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    const pa_sample_spec format = {PA_SAMPLE_FLOAT32NE, 48000, 2};
    pa_buffer_attr attr = {(uint32_t)-1, 480 * 8, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1};
    int error = 0;
    pa_simple* s = pa_simple_new(NULL, "burst", PA_STREAM_PLAYBACK, argc > 1 ? argv[1] : NULL,
                                 "burst", &format, NULL, &attr, &error);
    if (!s) return fprintf(stderr, "burst: %s\n", pa_strerror(error)), 1;
    static float silence[240 * 2], burst[9600 * 2];
    for (int i = 0; i < 9600 * 2; ++i) burst[i] = (i / 2) % 24 < 12 ? 0.9f : -0.9f;
    const int bursts = argc > 2 ? atoi(argv[2]) : 5;
    for (int k = 0; k < bursts; ++k) {
        for (int i = 0; i < 400; ++i) pa_simple_write(s, silence, sizeof silence, &error);
        const pa_usec_t queued = pa_simple_get_latency(s, &error);
        const double at = now() + queued / 1e6;
        pa_simple_write(s, burst, sizeof burst, &error);
        printf("burst %.6f\n", at);
        fflush(stdout);
    }
    for (int i = 0; i < 400; ++i) pa_simple_write(s, silence, sizeof silence, &error);
    pa_simple_free(s);
    return 0;
}
