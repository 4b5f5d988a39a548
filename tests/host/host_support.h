// Helpers for the host's tests: a temporary folder removed afterwards, and running a program
// with an argument list (never through a shell) with its output captured, or with its standard
// error on a terminal.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace orvel::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvel-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// This process's environment with `extra` NAME=VALUE entries added, as posix_spawn takes it.
class Environment {
  public:
    explicit Environment(const std::vector<std::string>& extra) {
        for (char** e = environ; *e; ++e) strings_.emplace_back(*e);
        strings_.insert(strings_.end(), extra.begin(), extra.end());
        for (std::string& e : strings_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    char** data() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs `args` in `workDir` (empty: here) with standard error on a pseudo-terminal of `columns`
// and standard output to /dev/null: `err` is all the terminal showed.
inline RunResult RunOnTerminal(std::vector<std::string> args, const std::string& workDir = "",
                               unsigned short columns = 80) {
    RunResult result;
    int terminal = -1, side = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&terminal, &side, nullptr, nullptr, &size) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, side, 2);
    posix_spawn_file_actions_addclose(&actions, terminal);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(side);
    char buffer[4096];
    if (spawned == 0)
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
            result.err.append(buffer, static_cast<size_t>(n));
    close(terminal);  // read() ends with EIO once the program has closed its side
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv[0] (looked up on PATH) with standard input empty; `env` entries are added to the
// environment as NAME=VALUE.
inline RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const std::string& workDir = "") {
    char outName[] = "/tmp/orvel-run-out-XXXXXX";
    char errName[] = "/tmp/orvel-run-err-XXXXXX";
    const int outFd = mkstemp(outName), errFd = mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Environment envp(env);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    result.out = ReadFile(outName);
    result.err = ReadFile(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

// Every file below `root`, as paths relative to it, sorted; hidden ones too.
inline std::vector<std::string> Tree(const std::filesystem::path& root) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, ignored))
        if (e.is_regular_file())
            names.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Makes an audio file with the ffmpeg command from a lavfi source description.
inline bool MakeAudio(const std::string& path, const std::string& source,
                      const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y",
                                     "-f",     "lavfi",    "-i", source};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    const RunResult r = Run(args);
    return r.exitCode == 0;
}

// Files whose sound changes part way, each two seconds of a 440 Hz tone and two more after a
// change of channels or rate, joined as a chained Ogg or files one after another are: made in
// `dir`, returned as (what changes, path). Empty if ffmpeg could not make one.
inline std::vector<std::pair<std::string, std::string>> ChangingSoundFiles(const TempDir& dir) {
    struct Part {
        const char* name;
        std::vector<std::string> first, second;  // ffmpeg's options for each half
    };
    const Part parts[] = {
        {"channels.mp3", {"-ac", "2"}, {"-ac", "1"}},
        {"rate.mp3", {"-ac", "2", "-ar", "44100"}, {"-ac", "2", "-ar", "22050"}},
        {"chained.ogg",
         {"-ac", "2", "-c:a", "libvorbis"},
         {"-ac", "1", "-ar", "22050", "-c:a", "libvorbis"}},
        {"chained.opus", {"-ac", "2", "-c:a", "libopus"}, {"-ac", "1", "-c:a", "libopus"}},
        {"channels.aac",
         {"-ac", "2", "-c:a", "aac", "-f", "adts"},
         {"-ac", "1", "-c:a", "aac", "-f", "adts"}},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const Part& p : parts) {
        const std::string a = dir / (std::string("a-") + p.name),
                          b = dir / (std::string("b-") + p.name);
        if (!MakeAudio(a, "sine=frequency=440:duration=2", p.first) ||
            !MakeAudio(b, "sine=frequency=440:duration=2", p.second))
            return {};
        const std::string file = dir / p.name;
        std::ofstream(file, std::ios::binary) << ReadFile(a) << ReadFile(b);
        files.emplace_back(p.name, file);
    }
    return files;
}

// A tone in mono float samples (raw, native order): how long it sounds, from the first sample
// past `floor` to the last, and its pitch in its first and last second, from its zero crossings.
struct Tone {
    double seconds = 0, firstHz = 0, lastHz = 0;
};
inline Tone ToneIn(const std::string& raw, int rate, float floor = 0.05f) {
    std::vector<float> x(raw.size() / sizeof(float));
    if (!x.empty()) std::memcpy(x.data(), raw.data(), x.size() * sizeof(float));
    size_t begin = 0, end = x.size();
    while (begin < end && std::fabs(x[begin]) < floor) ++begin;
    while (end > begin && std::fabs(x[end - 1]) < floor) --end;
    Tone tone;
    tone.seconds = static_cast<double>(end - begin) / rate;
    // Crossings over a second, a quarter second in from the tone's edges.
    auto pitch = [&](size_t from) {
        const size_t to = std::min(end, from + static_cast<size_t>(rate));
        int crossings = 0;
        for (size_t i = from + 1; i < to; ++i) crossings += (x[i - 1] < 0) != (x[i] < 0);
        return to > from ? crossings / 2.0 * rate / static_cast<double>(to - from) : 0.0;
    };
    const auto margin = static_cast<size_t>(rate / 4);
    if (end - begin > 2 * static_cast<size_t>(rate) + 2 * margin) {
        tone.firstHz = pitch(begin + margin);
        tone.lastHz = pitch(end - margin - static_cast<size_t>(rate));
    }
    return tone;
}

}  // namespace orvel::test
