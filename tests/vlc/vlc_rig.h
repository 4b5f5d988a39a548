// Runs the real VLC (cvlc) headless, as a user would, with the orvel visualisation from this build
// tree, and reads back every picture its video output wrote: -I dummy, the sound to a file
// (afile), the pictures as raw RV32 (the yuv output), 4 times faster than real time without time
// stretching. VLC refuses to run as root, so under root it runs as nobody (setpriv), in a folder of
// its own that nobody can read and write, holding copies of the plug-in and the module (the build
// tree may be where nobody cannot read) and a fresh HOME.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvel::testing {

struct VlcResult {
    bool exited = false;  // by itself, not killed by a signal or by the rig's time limit
    int status = -1;
    std::string log;  // VLC's messages
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> pictures;  // BGRX rows, top first
};

inline void WriteWord(std::ofstream& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A 32-bit float WAV of interleaved samples.
inline void WriteFloatWav(const std::filesystem::path& path, const std::vector<float>& samples,
                          int rate, int channels) {
    std::ofstream out(path, std::ios::binary);
    const auto data = static_cast<uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    WriteWord(out, 36 + data, 4);
    out.write("WAVEfmt ", 8);
    WriteWord(out, 16, 4);
    WriteWord(out, 3, 2);  // IEEE float
    WriteWord(out, static_cast<uint32_t>(channels), 2);
    WriteWord(out, static_cast<uint32_t>(rate), 4);
    WriteWord(out, static_cast<uint32_t>(rate * channels * 4), 4);
    WriteWord(out, static_cast<uint32_t>(channels * 4), 2);
    WriteWord(out, 32, 2);
    out.write("data", 4);
    WriteWord(out, data, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

class VlcRig {
  public:
    // `plugin`: liborvel_plugin.so; the orvel.so beside it goes with it.
    VlcRig(const std::string& cvlc, const std::filesystem::path& plugin) : cvlc_(cvlc) {
        char pattern[] = "/tmp/orvel-vlc-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::create_directories(dir_ / "plugins");
        std::filesystem::create_directories(dir_ / "home");
        for (const auto& file : {plugin, plugin.parent_path() / "orvel.so"})
            std::filesystem::copy_file(file, dir_ / "plugins" / file.filename());
        // A command typed after VLC has gone must fail, not end the test.
        signal(SIGPIPE, SIG_IGN);
        asRoot_ = geteuid() == 0;
        if (asRoot_) {
            const passwd* nobody = getpwnam("nobody");
            uid_ = nobody ? nobody->pw_uid : 65534;
            gid_ = nobody ? nobody->pw_gid : 65534;
            for (const auto& p : {dir_, dir_ / "home"})
                if (chown(p.c_str(), uid_, gid_) != 0) std::perror("chown");
        }
        chmod(dir_.c_str(), 0755);
        chmod((dir_ / "plugins").c_str(), 0755);
    }
    ~VlcRig() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    VlcRig(const VlcRig&) = delete;
    VlcRig& operator=(const VlcRig&) = delete;

    std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
    // A file VLC's user can read, written by the caller into Path(name).
    void Share(const std::string& name) const { chmod(Path(name).c_str(), 0644); }

    // Writes `text` to `relative` under VLC's HOME (".config/orvel/looks/mine"), the folders
    // made on the way, all VLC's user's own.
    void WriteHomeFile(const std::string& relative, const std::string& text) const {
        const auto file = dir_ / "home" / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        for (auto p = file; p != dir_ / "home"; p = p.parent_path()) {
            chmod(p.c_str(), p == file ? 0644 : 0755);
            if (asRoot_ && chown(p.c_str(), uid_, gid_) != 0) std::perror("chown");
        }
    }
    std::filesystem::path HomePath(const std::string& relative) const {
        return dir_ / "home" / relative;
    }

    // A line for VLC's command interface ("pause", "seek 2"), typed once VLC's video output has
    // written `afterPictures` pictures and `afterMs` milliseconds have passed since the command
    // before it. VLC takes commands before the input plays and may start late on a busy
    // machine: the pictures written are what tells how far playing has come.
    struct Command {
        int afterPictures;
        int afterMs;
        std::string line;
    };

    // Plays `file` to its end with the orvel visualisation and the given VLC options; with
    // commands, through VLC's command interface instead of the dummy one.
    VlcResult Play(const std::filesystem::path& file, const std::vector<std::string>& options,
                   const std::vector<Command>& commands = {}, int timeLimitSeconds = 60) const {
        const auto pictures = dir_ / "pictures.rv32";
        std::filesystem::remove(pictures);
        std::vector<std::string> args = {
            "-I", commands.empty() ? "dummy" : "oldrc", "--rc-fake-tty", "--aout=afile",
            "--audiofile-file=" + (dir_ / "sound.wav").string(), "--vout=yuv", "--yuv-chroma=RV32",
            "--yuv-file=" + pictures.string(), "--rate=4", "--no-audio-time-stretch",
            "--file-caching=50", "--audio-visual=orvel", "--play-and-exit",
            // Nothing of VLC's own over the pictures: no title
            // at the start, no messages.
            "--no-video-title-show", "--no-osd",
            // Debug messages too: the plug-in's own say what it drew.
            "--verbose=2"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(file.string());
        VlcResult result = Run(args, commands, timeLimitSeconds);
        ReadPictures(pictures, result);
        return result;
    }

    // Runs cvlc with exactly these arguments (for --help and the like), typing the commands.
    VlcResult Run(const std::vector<std::string>& vlcArgs,
                  const std::vector<Command>& commands = {}, int timeLimitSeconds = 60) const {
        std::vector<std::string> args;
        if (asRoot_)
            args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                    "--regid=" + std::to_string(gid_), "--clear-groups"};
        args.insert(args.end(),
                    {"/usr/bin/env", "-i", "HOME=" + (dir_ / "home").string(), "PATH=/usr/bin:/bin",
                     "LANG=C.UTF-8", "VLC_PLUGIN_PATH=" + (dir_ / "plugins").string(), cvlc_});
        args.insert(args.end(), vlcArgs.begin(), vlcArgs.end());
        const auto logPath = dir_ / "log.txt";
        VlcResult result;
        // Everything the child needs is made before the fork: after it, only system calls.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0) return result;
        const pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            dup2(input[0], 0);
            dup2(log, 1);
            dup2(log, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(log);
        close(input[0]);
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::seconds(timeLimitSeconds);
        auto lastTyped = start;
        size_t typed = 0;
        int status = 0;
        for (;;) {
            if (waitpid(child, &status, WNOHANG) == child) break;
            const auto now = std::chrono::steady_clock::now();
            if (typed < commands.size() &&
                now - lastTyped >= std::chrono::milliseconds(commands[typed].afterMs) &&
                PicturesWritten() >= commands[typed].afterPictures) {
                const std::string line = commands[typed++].line + "\n";
                if (write(input[1], line.data(), line.size()) < 0) std::perror("write");
                lastTyped = now;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-child, SIGKILL);
                waitpid(child, &status, 0);
                result.log = "(stopped after " + std::to_string(timeLimitSeconds) + " s)\n";
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(input[1]);
        if (status != -1 && WIFEXITED(status)) {
            result.exited = true;
            result.status = WEXITSTATUS(status);
        } else if (status != -1 && WIFSIGNALED(status)) {
            result.log = "(killed by signal " + std::to_string(WTERMSIG(status)) + ")\n";
        }
        std::ifstream messages(logPath);
        std::stringstream text;
        text << messages.rdbuf();
        result.log += text.str();
        return result;
    }

  private:
    // How many whole pictures the yuv output has written so far (see ReadPictures).
    int PicturesWritten() const {
        std::ifstream in(dir_ / "pictures.rv32", std::ios::binary);
        std::string header;
        int width = 0, height = 0;
        if (!std::getline(in, header) ||
            std::sscanf(header.c_str(), "RV32 W%d H%d", &width, &height) != 2 || width <= 0 ||
            height <= 0)
            return 0;
        std::error_code error;
        const auto size = std::filesystem::file_size(dir_ / "pictures.rv32", error);
        if (error || size <= header.size() + 1) return 0;
        const auto picture =
            std::string_view("FRAME\n").size() + static_cast<uintmax_t>(width) * height * 4;
        return static_cast<int>((size - header.size() - 1) / picture);
    }

    // The yuv output's file: a line "RV32 W<w> H<h> F<n>:<d> Ip A<n>:<d>", then for each
    // picture a line "FRAME" and its rows.
    static void ReadPictures(const std::filesystem::path& path, VlcResult& result) {
        std::ifstream in(path, std::ios::binary);
        std::string header;
        if (!std::getline(in, header)) return;
        if (std::sscanf(header.c_str(), "RV32 W%d H%d", &result.width, &result.height) != 2) return;
        const auto size = static_cast<size_t>(result.width) * result.height * 4;
        std::string mark;
        while (std::getline(in, mark) && mark == "FRAME") {
            std::vector<uint8_t> picture(size);
            if (!in.read(reinterpret_cast<char*>(picture.data()),
                         static_cast<std::streamsize>(size)))
                break;
            result.pictures.push_back(std::move(picture));
        }
    }

    std::string cvlc_;
    std::filesystem::path dir_;
    bool asRoot_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace orvel::testing
