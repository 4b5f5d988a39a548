// A private X server for tests that need a display: Xvfb on a display number of its own choosing
// (`-displayfd`), listening on no TCP port, stopped when the object is destroyed, and when the
// test's process dies without destroying it (a crash, a sanitizer's abort): an X server left
// behind would keep every file the test had open, such as the lock the heavy tests share.
// display() is empty when it could not start.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace orvel::testing {

class Xvfb {
  public:
    Xvfb(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // setpriv (util-linux) asks for SIGTERM when the thread that started it ends, and then
        // becomes Xvfb.
        std::vector<std::string> args = {"setpriv", "--pdeathsig", "TERM", "Xvfb",     "-displayfd",
                                         fd,        "-screen",     "0",    screen,     "-nolisten",
                                         "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // Xvfb writes the display number and a newline once it is ready, perhaps in pieces.
        std::string number;
        char c = 0;
        while (pid_ && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = 0;
    std::string display_;
};

}  // namespace orvel::testing
