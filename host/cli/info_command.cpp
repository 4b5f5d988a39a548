// `orvel info`: a module's descriptor, as text or as JSON (or a media file's audio streams). A
// module this orvel cannot load itself (a 32-bit .so, a Windows .dll) is read by a small helper of
// its kind beside orvel: orvel-info-x86 for a 32-bit Linux module, orvel-info-x86.exe or
// orvel-info-x64.exe under Wine for a DLL. Where that is not possible, the message says exactly why
// and what to do.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "engine/module.h"
#include "host/cli/commands.h"
#include "host/input/audio_streams.h"
#include "host/secrets.h"

// POSIX leaves this declaration to the program; Run copies the list to make the helper's
// environment.
extern char** environ;

namespace orvel {

namespace {

// What a module file is built for, from its header.
struct Build {
    // Printed in the report and also compared in code: "linux-x64" means no helper is sought, and
    // "windows-x86" chooses which Wine package a message names.
    std::string platform;  // linux-x64, linux-x86, windows-x86, windows-x64, or empty
    std::string what;      // "a 32-bit Linux module", ...
    std::string helper;    // the helper that reads it, or empty
    bool wine = false;     // the helper runs under Wine
};

// Goes from the highest byte down, so the bytes 3e 00 give 62. A byte past the end counts as 0,
// which lets a short header be read without a check at the call.
uint32_t Little(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(at + i < b.size() ? b[at + i] : 0);
    return v;
}

// Judges by the first 4096 bytes alone, without loading the file. An empty `what` in the result
// means that no known kind of module was recognised.
Build BuildOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to what was read, so a file that is short or did not open is not judged by the zeros the
    // buffer began with.
    head.resize(static_cast<size_t>(in.gcount()));
    // The literal is in two pieces because "\x7fELF" in one would take the E as another hex digit.
    if (head.compare(0, 4,
                     "\x7f"
                     "ELF") == 0 &&
        head.size() > 20) {
        // Byte 4 of an ELF header is its class, 2 for 64-bit; it is used to word the message for a
        // processor not listed below.
        const bool wide = head[4] == 2;
        switch (Little(head, 18, 2)) {
            case 3:
                return {"linux-x86", "a 32-bit Linux module", "orvel-info-x86"};
            case 62:
                // No helper is named: this is orvel's own kind, so RunInfo reports what
                // Module::Open said.
                return {"linux-x64", "a 64-bit Linux module", ""};
            case 40:
                return {"", "a module for 32-bit ARM Linux", ""};
            case 183:
                return {"", "a module for 64-bit ARM Linux", ""};
            default:
                return {"",
                        std::string("a ") + (wide ? "64" : "32") +
                            "-bit Linux module for another processor",
                        ""};
        }
    }
    if (head.compare(0, 2, "MZ") == 0) {
        // A DOS header holds the place of the PE header at 0x3c. With 0x80 there, the signature is
        // at 128 and the processor's number at 132. The signature is built with its length, 4,
        // because its two zero bytes would otherwise end the string early.
        const uint32_t pe = Little(head, 0x3c, 4);
        if (pe + 6 <= head.size() && head.compare(pe, 4, std::string("PE\0\0", 4)) == 0) {
            switch (Little(head, pe + 4, 2)) {
                case 0x14c:
                    return {"windows-x86", "a 32-bit Windows module", "orvel-info-x86.exe", true};
                case 0x8664:
                    return {"windows-x64", "a 64-bit Windows module", "orvel-info-x64.exe", true};
                default:
                    return {"", "a Windows module for another processor", ""};
            }
        }
    }
    return {};
}

// Gives the folder with its closing slash, "/usr/bin/" for "/usr/bin/orvel", so a helper's name
// can be appended directly. If the link cannot be read the result is empty: rfind gives npos, and
// npos + 1 is 0.
std::string ProgramFolder() {
    std::vector<char> self(4096);
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    const std::string path = n > 0 ? std::string(self.data(), static_cast<size_t>(n)) : "";
    return path.substr(0, path.rfind('/') + 1);
}

// `status` and the texts have meaning when `spawnError` is 0, so callers look at that first.
struct Ran {
    int spawnError = 0;  // posix_spawn's error: the program could not start
    int status = -1;     // exit status, or -1 for a signal
    std::string out, err;
};

// Runs a program with an argument list (never through a shell), standard input empty.
Ran Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    Ran ran;
    int out[2], err[2];
    // A pipe that cannot be made is reported as a spawn error too, so the caller has one kind of
    // failure to start to handle.
    if (pipe(out) != 0) {
        ran.spawnError = errno;
        return ran;
    }
    if (pipe(err) != 0) {
        ran.spawnError = errno;
        close(out[0]), close(out[1]);
        return ran;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child in this order: input from /dev/null, so that the helper
    // cannot wait for or take orvel's own input, then both outputs onto the pipes.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // Added before the pointers are taken below: growing `env` afterwards could move its strings
    // and leave `envp` pointing at freed memory.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // Looks along PATH for a name without a slash, which is how "wine" is found. The error is the
    // return value, not errno.
    ran.spawnError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed before reading, or read() would never report the end
    // and the loop below would wait for ever. After a failed spawn this makes both reads end at
    // once.
    close(out[1]);
    close(err[1]);
    // Standard error is read after standard output; what the helper says there is one line, so
    // it cannot fill the pipe while standard output is drained.
    for (auto [fd, text] : {std::pair{out[0], &ran.out}, {err[0], &ran.err}}) {
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text->append(buffer, static_cast<size_t>(n));
        }
        close(fd);
    }
    // Waiting comes after the pipes are drained, as a child blocked on a full pipe would never
    // exit. A wait broken off by a signal is taken up again.
    if (ran.spawnError == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ran;
}

// A message without the file name it starts with.
std::string Cause(const std::string& path, const std::string& message) {
    // With path "a.so", "a.so: no such file" becomes "no such file"; the caller's message has
    // already named the file.
    return message.rfind(path + ": ", 0) == 0 ? message.substr(path.size() + 2) : message;
}

std::string LastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Trailing line ends are gone by now, so "note\nbad file\n" gives "bad file" and not an empty
    // line.
    const auto newline = text.find_last_of("\r\n");
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The helper's "key value" lines back into a report; false if they are not all there.
bool ParseProbe(const std::string& out, ModuleReport& r) {
    std::istringstream lines(out);
    int fields = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // Wine's console
        const auto space = line.find(' ');
        // Lines that are not "key value" are passed over, so other output between the helper's
        // lines does no harm.
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        const bool on = value == "1";
        if (key == "version")
            r.version = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
        else if (key == "requirements")
            r.requirements = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "initialize")
            r.initialize = on;
        else if (key == "render")
            r.render = on;
        else if (key == "reservedA")
            r.reservedA = on;
        else if (key == "reservedB")
            r.reservedB = on;
        else if (key == "name") {
            // The name comes as two hex digits a byte, so any character in it survives a format
            // made of lines: "466f" gives "Fo". A lone "-" stands for no name.
            r.name.clear();
            if (value == "-") r.name = "(none)";
            for (size_t i = 0; value != "-" && i + 1 < value.size(); i += 2)
                r.name += static_cast<char>(std::strtol(value.substr(i, 2).c_str(), nullptr, 16));
        } else {
            continue;
        }
        ++fields;
    }
    // Seven is the number of keys handled above, and a line with another key is not counted. A new
    // field has to be added in both places.
    return fields == 7;
}

// Reads a module of another build through its helper, or says why that is not possible.
Result<ModuleReport> ReadThroughHelper(const std::string& path, const Build& build,
                                       const Error& ownError) {
    // Rules out causes in turn: no helper for this kind, helper not installed, Wine missing,
    // helper unable to run, module refused, answer incomplete. The order matters, since later
    // messages take the earlier causes as excluded.
    const std::string folder = ProgramFolder();
    if (build.helper.empty())
        return Fail(path + ": " + build.what +
                    "; this orvel, for 64-bit x86 Linux, cannot read it");
    const std::string helper = folder + build.helper;
    // Readable is what is asked, not executable, because Wine loads an .exe as a file. A Linux
    // helper that may not be executed shows up as a spawn error below.
    if (access(helper.c_str(), R_OK) != 0)
        return Fail(path + ": " + build.what + ", which this 64-bit orvel cannot load; " +
                    build.helper + ", which reads it, is not in " + folder +
                    (build.wine ? " (it is built where mingw-w64 is installed)"
                                : " (it is built where g++-multilib is installed)"));
    std::vector<std::string> args = {helper, path};
    std::vector<std::string> env;
    if (build.wine) {
        // Wine takes Linux paths as Z: paths.
        char* real = realpath(path.c_str(), nullptr);
        // "/home/a/m.dll" becomes "Z:\home\a\m.dll". The path is made absolute first, as Z: stands
        // for the root folder; if that fails, the path as typed is used.
        std::string windows = "Z:" + std::string(real ? real : path.c_str());
        std::free(real);
        for (char& c : windows)
            if (c == '/') c = '\\';
        // The helper keeps its Linux path, which Wine accepts for the program to start; arguments
        // are handed on untranslated, so the module's path had to be converted.
        args = {"wine", helper, windows};
        // Quiets Wine's own messages, which would mix with the helper's error line, unless the
        // user has chosen a setting.
        if (!std::getenv("WINEDEBUG")) env.push_back("WINEDEBUG=-all");
    }
    const Ran ran = Run(args, env);
    // The helper was found above, so ENOENT here means that `wine` itself is not on PATH. This
    // must come before the general check, which would also match.
    if (build.wine && ran.spawnError == ENOENT)
        return Fail(path + ": " + build.what +
                    "; orvel reads one under Wine, which is not "
                    "installed (apt install wine" +
                    (build.platform == "windows-x86" ? " wine32:i386" : " wine64") + ")");
    // 0 and 1 are taken as the helper's own answers; another status, or -1 for a signal, means
    // that it did not get to run. So does a 1 without any message from a Linux helper.
    if (ran.spawnError != 0 || (ran.status != 0 && ran.status != 1) ||
        (!build.wine && ran.status == 1 && ran.err.empty()))
        return Fail(path + ": " + build.what + ", which this 64-bit orvel cannot load, and " +
                    build.helper + " cannot run here" +
                    (build.wine ? " under Wine" + std::string(build.platform == "windows-x86"
                                                                  ? " (is wine32:i386 installed?)"
                                                                  : " (is wine64 installed?)")
                                : " (is the 32-bit C library, libc6-i386, installed?)") +
                    "; orvel's own attempt said: " + Cause(path, ownError.message));
    // The helper ran and refused the module, and its last line says why.
    if (ran.status == 1)
        return Fail(path + ": " + build.what + " that cannot be read: " + LastLine(ran.err));
    ModuleReport report;
    if (!ParseProbe(ran.out, report))
        return Fail(path + ": " + build.what + "; " + build.helper +
                    " gave no descriptor (its output: '" + LastLine(ran.out + ran.err) + "')");
    return report;
}

// A JSON string, as nlohmann's library writes one (the reports' too): bytes that are not UTF-8 (a
// file's name may hold any) become U+FFFD, so the line stays JSON.
std::string Json(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A media file's audio streams, FFmpeg's choice (what a render takes by default) marked.
void PrintStreams(const std::string& path, const MediaStreams& media, bool json) {
    if (json) {
        std::string streams;
        for (const AudioStreamInfo& s : media.audio)
            streams += std::string(streams.empty() ? "" : ", ") +
                       "{\"number\": " + std::to_string(s.number) +
                       ", \"codec\": " + Json(s.codec) +
                       ", \"channels\": " + std::to_string(s.channels) +
                       ", \"sample_rate\": " + std::to_string(s.sampleRate) +
                       ", \"language\": " + Json(s.language) + ", \"title\": " + Json(s.title) +
                       ", \"default\": " + (s.best ? "true" : "false") + "}";
        char seconds[32] = "null";
        if (media.seconds >= 0) std::snprintf(seconds, sizeof seconds, "%.2f", media.seconds);
        std::printf("{\"file\": %s, \"seconds\": %s, \"audio_streams\": [%s]}\n",
                    Json(MaskSecrets(path)).c_str(), seconds, streams.c_str());
        return;
    }
    std::printf("file          %s\n", MaskSecrets(path).c_str());
    if (media.seconds >= 0) std::printf("length        %.2f s\n", media.seconds);
    for (const AudioStreamInfo& s : media.audio) {
        std::string line = s.codec + ", " + std::to_string(s.channels) +
                           (s.channels == 1 ? " channel" : " channels") + ", " +
                           std::to_string(s.sampleRate) + " Hz";
        if (!s.language.empty()) line += ", " + s.language;
        if (!s.title.empty()) line += ", \"" + s.title + "\"";
        if (s.best) line += "  (the default)";
        std::printf("audio stream  %d: %s\n", s.number, line.c_str());
    }
}

}  // namespace

// Tries to load the module itself, then reads the file's header, then tries it as media, and last
// asks a helper. Whichever way the report is obtained, it is printed by the same code below.
Status RunInfo(const std::string& modulePath, bool json) {
    const std::string path = modulePath.empty() ? DefaultModulePath() : modulePath;
    // Holds for a module opened directly; the empty helper keeps the platform line out of the text
    // report.
    Build build{"linux-x64", "", "", false};
    // A script reading --json gets JSON whatever happens: the error too, with usable false.
    auto failed = [&](const Error& error) -> Status {
        if (json)
            std::printf("{\"module\": %s, \"usable\": false, \"error\": %s}\n", Json(path).c_str(),
                        Json(error.message).c_str());
        return error;
    };
    ModuleReport r;
    if (Result<Module> module = Module::Open(path)) {
        r = module->report();
    } else {
        // Not loadable here: perhaps a module of another build, which a helper can read.
        build = access(path.c_str(), R_OK) == 0 ? BuildOf(path) : Build{};
        // Not a module at all: a media file's audio streams, the numbers --audio-stream takes.
        if (build.what.empty() && !modulePath.empty() && access(path.c_str(), R_OK) == 0)
            if (Result<MediaStreams> media = ReadAudioStreams(path)) {
                PrintStreams(path, *media, json);
                return {};
            }
        // For an unknown file or one of orvel's own kind a helper has nothing to add, so the
        // loader's error stands.
        if (build.what.empty() || build.platform == "linux-x64") return failed(module.error());
        Result<ModuleReport> read = ReadThroughHelper(path, build, module.error());
        if (!read) return failed(read.error());
        r = *read;
    }
    auto yes = [](bool b) { return b ? "true" : "false"; };
    if (json) {
        std::printf(
            "{\"module\": %s, \"platform\": %s, \"name\": %s, \"version\": %d, "
            "\"requirements\": %u, \"initialize\": %s, \"render\": %s, \"reservedA\": %s, "
            "\"reservedB\": %s, \"usable\": %s}\n",
            Json(path).c_str(), Json(build.platform).c_str(), Json(r.name).c_str(), r.version,
            r.requirements, yes(r.initialize), yes(r.render), yes(r.reservedA), yes(r.reservedB),
            yes(r.usable()));
    } else {
        auto flag = [](bool present) { return present ? "present" : "MISSING"; };
        std::printf("module        %s\n", path.c_str());
        if (!build.helper.empty())
            std::printf("platform      %s (read by %s%s)\n", build.platform.c_str(),
                        build.helper.c_str(), build.wine ? " under Wine" : "");
        std::printf("name          %s\n", r.name.c_str());
        std::printf("version       %d\n", r.version);
        std::printf("requirements  %u (0x%x)\n", r.requirements, r.requirements);
        std::printf("initialize    %s\n", flag(r.initialize));
        std::printf("render        %s\n", flag(r.render));
        std::printf("reserved A    %s\n", flag(r.reservedA));
        std::printf("reserved B    %s\n", flag(r.reservedB));
    }
    // Flushed before returning, so that the report is out before main() prints an error.
    std::fflush(stdout);
    // An incomplete descriptor is still printed in full, and then the command fails, naming what
    // is missing.
    if (!r.usable()) return Fail(path + ": " + MissingOperations(r));
    return {};
}

}  // namespace orvel
