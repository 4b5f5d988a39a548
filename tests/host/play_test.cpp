// `orvel play` in a real window: under a private Xvfb display with SDL's dummy sound driver it
// shows the flower while the track plays and closes by itself at the end of the track.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/host/host_support.h"

#include <stb/stb_image.h>

namespace orvel {
namespace {

// A private X server on a display number of its own choosing, stopped when destroyed.
class Xvfb {
public:
    Xvfb(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen,
                                         "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char text[16] = {};
        const ssize_t n = pid_ ? read(fds[0], text, sizeof text - 1) : 0;  // the display number
        close(fds[0]);
        if (n > 0) display_ = ":" + std::string(text, static_cast<size_t>(n - 1));
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

TEST(PlayTest, WindowShowsTheFlowerAndClosesAtTheEndOfTheTrack) {
    test::TempDir dir;
    const std::string audio = dir / "three seconds.wav";
    ASSERT_TRUE(test::MakeAudio(audio, "aevalsrc=0.3*sin(2*PI*110*t)+0.2*sin(2*PI*2500*t)|"
                                       "0.3*sin(2*PI*220*t):s=44100:d=3"));
    Xvfb x(480, 270);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

    // The program runs on its own thread; the screenshot is taken while it plays.
    test::RunResult play;
    std::thread player([&] {
        play = test::Run({ORVEL_PROGRAM, "play", audio, "--size", "480x270", "--module",
                          ORVEL_BUILT_MODULE},
                         {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string shot = dir / "shot.png";
    const test::RunResult grab =
        test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                   "-video_size", "480x270", "-i", x.display(), "-frames:v", "1", shot});
    player.join();  // returns when the track has ended
    EXPECT_EQ(play.exitCode, 0) << play.err;
    ASSERT_EQ(grab.exitCode, 0) << grab.err;

    int width = 0, height = 0, channels = 0;
    uint8_t* rgb = stbi_load(shot.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(rgb, nullptr);
    double sum = 0, sx = 0, sy = 0, corners = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
            const int b = p[0] + p[1] + p[2];
            sum += b;
            sx += static_cast<double>(b) * x;
            sy += static_cast<double>(b) * y;
            if ((x < 20 || x >= width - 20) && (y < 20 || y >= height - 20)) corners += b;
        }
    stbi_image_free(rgb);
    ASSERT_GT(sum / (width * height), 5) << "the window shows something";
    EXPECT_NEAR(sx / sum, width / 2.0, 4) << "a flower in the middle";
    EXPECT_NEAR(sy / sum, height / 2.0, 4);
    EXPECT_LT(corners / (4 * 20 * 20), 5) << "and dark corners";
}

}  // namespace
}  // namespace orvel
