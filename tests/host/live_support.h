// Real parts for the streaming and capture tests, each started by the test and stopped when it is
// destroyed: a program in the background, a private PulseAudio daemon (its own runtime folder and
// socket, a null sink to play into, nothing of the machine's own sound touched), and a small HTTP
// server on 127.0.0.1 that sends one file, with its length or in chunks (a stream of unknown
// length), or stalls halfway.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/host/host_support.h"

namespace orvel::test {

// A program running beside the test; standard output and error go to `log` (or nowhere).
class Background {
  public:
    Background(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string& log = "/dev/null") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        Environment envp(env);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() {
        Signal(SIGTERM);
        Wait();
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid_ > 0; }
    void Signal(int signal) {
        if (pid_ > 0) kill(pid_, signal);
    }
    // The exit code (128 + signal if killed); -1 if it never started.
    int Wait() {
        if (pid_ <= 0) return code_;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }

  private:
    pid_t pid_ = 0;
    int code_ = -1;
};

// Waits up to `seconds` for `ready()`.
template <class Ready>
bool WaitFor(Ready ready, double seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

// A PulseAudio daemon of the test's own, serving unix:DIR/native, with a null sink `sink` at
// 48 kHz stereo (its monitor is the default source) and a null source `microphone`. Clients
// reach it through env() (for programs) or Use() (for this process).
class PrivatePulse {
  public:
    static constexpr const char* kSink = "orvel-test-out";
    static constexpr const char* kMicrophone = "orvel-test-mic";

    PrivatePulse()
        : socket_(dir_ / "native"),
          daemon_(
              {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
               "--load=module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
               "--load=module-null-sink sink_name=" + std::string(kSink) + " rate=48000 channels=2",
               "--load=module-null-source source_name=" + std::string(kMicrophone) +
                   " rate=48000 channels=2"},
              {"XDG_RUNTIME_DIR=" + dir_.path().string(), "HOME=" + dir_.path().string()},
              dir_ / "daemon.log") {
        ready_ = daemon_.started() && WaitFor([&] {
                     return Run({"pactl", "info"}, env()).exitCode == 0;
                 });
    }

    bool ready() const { return ready_; }
    std::string server() const { return "unix:" + socket_; }
    std::vector<std::string> env() const { return {"PULSE_SERVER=" + server()}; }
    // Points this process's libpulse clients at the daemon.
    void Use() const { setenv("PULSE_SERVER", server().c_str(), 1); }
    std::string log() const { return ReadFile(dir_ / "daemon.log"); }
    void Kill() {
        daemon_.Signal(SIGKILL);
        daemon_.Wait();
    }

    RunResult Pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"pactl"};
        all.insert(all.end(), args.begin(), args.end());
        return Run(all, env());
    }

  private:
    TempDir dir_;
    std::string socket_;
    Background daemon_;
    bool ready_ = false;
};

// Serves `body` once per connection on 127.0.0.1, for any request. With `length` the reply says
// how long it is, without it the body comes in chunks; with `stallAfter` it sends only that many
// bytes and then holds the connection open, silent, until the server is destroyed (or, with
// `hangUp`, closes it). `status` is the reply's status line ("404 Not Found").
class HttpServer {
  public:
    HttpServer(std::string body, bool length, size_t stallAfter = SIZE_MAX, bool hangUp = false,
               std::string status = "200 OK")
        : body_(std::move(body)),
          length_(length),
          stallAfter_(stallAfter),
          hangUp_(hangUp),
          status_(std::move(status)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

  private:
    void Serve() {
        while (!stop_) {
            pollfd fd{listener_, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            char request[4096];
            (void)!recv(client, request, sizeof request, 0);
            // Without a length the body goes in chunks, as servers send a stream of unknown
            // length.
            std::string reply = "HTTP/1.1 " + status_ +
                                "\r\nContent-Type: application/octet-stream\r\n"
                                "Connection: close\r\n";
            const std::string body = body_.substr(0, std::min(stallAfter_, body_.size()));
            if (length_) {
                reply += "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body;
            } else {
                reply += "Transfer-Encoding: chunked\r\n\r\n";
                constexpr size_t kChunk = 16384;
                for (size_t at = 0; at < body.size(); at += kChunk) {
                    const std::string piece = body.substr(at, kChunk);
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    reply += size + piece + "\r\n";
                }
                if (stallAfter_ >= body_.size()) reply += "0\r\n\r\n";
            }
            for (size_t sent = 0; sent < reply.size() && !stop_;) {
                const ssize_t n =
                    send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            while (stallAfter_ < body_.size() && !hangUp_ && !stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            close(client);
        }
    }

    std::string body_;
    bool length_;
    size_t stallAfter_;
    bool hangUp_;
    std::string status_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvel::test
