// The `orvel` program against hostile and unusual input: a table of generated files, full file
// systems and long names run through `orvel render` and `orvel info`; every signal that ends a
// render; sequences written over earlier ones. Every run must end in a correct render or in one
// clear error line with a non-zero exit; none may crash, trip a sanitizer, hang, or leave a
// partial or broken output behind, and none may change what was in the output's folder before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include "tests/host/host_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;
constexpr const char* kLimit = "120";  // seconds before a run counts as hung

// A WAV file: 16-bit integer or 32-bit float samples, interleaved.
void WriteWav(const std::string& path, int rate, int channels, bool isFloat,
              const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    const uint16_t bits = isFloat ? 32 : 16;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * bits / 8);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(isFloat ? 3 : 1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * bits / 8));
    u16(static_cast<uint16_t>(channels * bits / 8));
    u16(bits);
    out.write("data", 4);
    u32(dataBytes);
    for (float s : samples) {
        if (isFloat) {
            out.write(reinterpret_cast<const char*>(&s), 4);
        } else {
            u16(static_cast<uint16_t>(static_cast<int16_t>(s * 32767.0f)));
        }
    }
}

void Truncate(const std::string& path, double share) {
    const std::string whole = test::ReadFile(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(whole.data(), static_cast<std::streamsize>(whole.size() * share));
}

// Flips `count` bytes spread evenly over the middle three fifths of the file, where the sound is.
void FlipBytes(const std::string& path, int count) {
    std::string bytes = test::ReadFile(path);
    for (int i = 0; i < count; ++i)
        bytes[static_cast<size_t>(static_cast<double>(bytes.size()) * (0.2 + 0.6 * i / count))] ^=
            '\xff';
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every generated input, made once for the whole table.
class HostileInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const test::TempDir& d = *dir_;
        std::ofstream(d / "empty.mp3");
        {
            std::ofstream noise(d / "noise.mp3", std::ios::binary);
            uint32_t s = 2463534242u;
            for (int i = 0; i < 65536; ++i) {
                s ^= s << 13, s ^= s >> 17, s ^= s << 5;
                noise.put(static_cast<char>(s));
            }
        }
        test::MakeAudio(d / "cut.flac", "sine=frequency=440:duration=3");
        Truncate(d / "cut.flac", 0.4);
        // Decoders that end or skip ahead quietly on these: only the length the file promised
        // (an MP3's frame count, Ogg's last page) tells that sound is missing.
        test::MakeAudio(d / "half.mp3", "sine=frequency=440:duration=136.1",
                        {"-c:a", "libmp3lame"});
        Truncate(d / "half.mp3", 0.5);
        // Ogg states the length of its last whole page, so only the file's end (no page marked
        // as the stream's last) tells that these were cut.
        test::MakeAudio(d / "half.ogg", "sine=frequency=440:duration=27", {"-c:a", "libvorbis"});
        test::MakeAudio(d / "whole.ogg", "sine=frequency=440:duration=3", {"-c:a", "libvorbis"});
        Truncate(d / "half.ogg", 0.5);
        test::MakeAudio(d / "half.opus", "sine=frequency=440:duration=27", {"-c:a", "libopus"});
        Truncate(d / "half.opus", 0.5);
        test::MakeAudio(d / "flipped.opus", "sine=frequency=440:duration=12", {"-c:a", "libopus"});
        FlipBytes(d / "flipped.opus", 16);
        test::MakeAudio(d / "flipped.ogg", "sine=frequency=440:duration=12", {"-c:a", "libvorbis"});
        FlipBytes(d / "flipped.ogg", 16);
        // A FLAC file whose first metadata block claims to run past the file's end (FFmpeg says
        // "Input/output error" of it), and pages that are not sound at all named as Ogg.
        test::MakeAudio(d / "bad-header.flac", "sine=frequency=440:duration=3");
        {
            std::string bytes = test::ReadFile(d / "bad-header.flac");
            bytes[5] = '\xff';
            std::ofstream(d / "bad-header.flac", std::ios::binary | std::ios::trunc) << bytes;
        }
        std::ofstream(d / "empty.ogg");
        std::ofstream(d / "page.ogg") << "<html><body>404 Not Found</body></html>\n";
        test::MakeAudio(d / "header-only.flac", "sine=frequency=440:duration=3");
        Truncate(d / "header-only.flac", 0.004);
        test::MakeAudio(d / "film.mp4", "testsrc=size=64x48:rate=10:d=1");
        WriteWav(d / "one-sample.wav", 44100, 2, false, {0.5f, -0.5f});
        test::MakeAudio(d / "8k-mono.wav", "sine=frequency=300:sample_rate=8000:duration=1.5",
                        {"-ac", "1"});
        test::MakeAudio(d / "192k-8ch.wav", "sine=frequency=1000:sample_rate=192000:duration=1",
                        {"-ac", "8"});
        {
            // Half a second of loud tone with NaN, both infinities, huge values and denormals.
            const float inf = std::numeric_limits<float>::infinity();
            const float specials[] = {
                std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, 1e-42f};
            std::vector<float> samples;
            for (int i = 0; i < 22050; ++i) {
                const float tone = 0.8f * static_cast<float>(std::sin(i * 0.0627));
                samples.push_back(i % 7 == 0 ? specials[(i / 7) % 6] : tone);
                samples.push_back(i % 11 == 0 ? specials[(i / 11) % 6] : -tone);
            }
            WriteWav(d / "nan-inf.wav", 44100, 2, true, samples);
        }
        test::MakeAudio(d / "long-silence.flac", "anullsrc=r=8000:cl=mono", {"-t", "3600"});
        fs::create_directories(d.path() / "we ird 'dir' \"ünï\" 音");
        test::MakeAudio(d / "we ird 'dir' \"ünï\" 音/my \"song\" it's — ünïcødé 音楽.wav",
                        "sine=frequency=550:duration=1");
        test::MakeAudio(d / "good.wav", "sine=frequency=440:duration=1");
        std::ofstream(d / "a-file") << "a file, not a folder\n";
        std::ofstream(d / "text.so") << "this is not a library\n";
        MountFullFileSystem(d / "full");
    }
    static void TearDownTestSuite() {
        if (full_) umount2((*dir_ / "full").c_str(), MNT_DETACH);
        delete dir_;
        dir_ = nullptr;
    }

    // A 2 MB file system, full, with an earlier picture on it, where one can be mounted (as
    // root); the cases that need it are skipped otherwise.
    static void MountFullFileSystem(const std::string& at) {
        fs::create_directories(at);
        full_ = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2m") == 0;
        if (!full_) {
            fullWhyNot_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
            return;
        }
        std::ofstream(at + "/old.png") << "the picture that was here before";
        std::ofstream filler(at + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }

    static test::TempDir* dir_;
    static bool full_;
    static std::string fullWhyNot_;
};
test::TempDir* HostileInput::dir_ = nullptr;
bool HostileInput::full_ = false;
std::string HostileInput::fullWhyNot_;

enum class Expect { Render, Fail, Either };

struct Case {
    const char* name;
    std::vector<std::string> args;  // after "orvel"; "@x" is x in the fixture folder
    Expect expect;
    // For a failure, part of its one line; for a render, part of the warning it must give (and
    // without one, it must give none).
    const char* says = "";
    int exit = -1;  // for a failure, its exit code where the table says (75: worth another try)
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class HostileTable : public HostileInput, public ::testing::WithParamInterface<Case> {};

// Every file's name and contents in a folder (not below it), to show that a failed run changed
// nothing there.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ignored;
    if (folder.empty()) return files;
    for (const auto& e : fs::directory_iterator(folder, ignored))
        files[e.path().filename().string()] =
            e.is_regular_file() && e.file_size() < (1 << 20) ? test::ReadFile(e.path()) : "";
    return files;
}

std::vector<std::string> PartialFiles(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(folder, ignored)) {
        const std::string name = e.path().filename().string();
        if (name.find(".partial") != std::string::npos) found.push_back(name);
    }
    return found;
}

// A sequence's name for picture n, for the "%03d" the table's sequences use.
std::string ExpandNumber(const std::string& pattern, int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", n);
    std::string name = pattern;
    return name.replace(name.find("%03d"), 4, digits);
}

// What ffprobe says of a finished video: its duration in seconds, 0 when it cannot read it.
double VideoSeconds(const std::string& path) {
    const RunResult r = test::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                   "-of", "default=noprint_wrappers=1:nokey=1", path});
    return r.exitCode == 0 ? std::atof(r.out.c_str()) : 0.0;
}

TEST_P(HostileTable, RendersCorrectlyOrSaysWhyInOneLine) {
    const Case& c = GetParam();
    const test::TempDir& d = *dir_;
    std::vector<std::string> args = {"timeout", "-s", "KILL", kLimit, kOrvel};
    std::string out;
    for (size_t i = 0; i < c.args.size(); ++i) {
        std::string a = c.args[i];
        if (a.rfind("@full/", 0) == 0 && !full_) GTEST_SKIP() << fullWhyNot_;
        if (a.rfind("@", 0) == 0) a = d / a.substr(1);
        if (i > 0 && c.args[i - 1] == "-o") out = a;
        args.push_back(a);
    }
    std::error_code ignored;  // a name too long for the file system is not there
    const bool outExisted = !out.empty() && fs::exists(out, ignored);
    // The folders of the fixtures only (not /proc, whose files can block a reader).
    const fs::path folder =
        out.rfind(d.path().string(), 0) == 0 ? fs::path(out).parent_path() : fs::path();
    const auto before = Contents(folder);
    const RunResult r = test::Run(args);

    ASSERT_NE(r.exitCode, 137) << c.name << ": still running after " << kLimit << " s";
    ASSERT_LT(r.exitCode, 128) << c.name << ": died of signal " << r.exitCode - 128 << "\n"
                               << r.err;
    for (const char* report : {"Sanitizer", "runtime error:"})
        ASSERT_EQ(r.err.find(report), std::string::npos) << c.name << ":\n" << r.err;
    EXPECT_EQ(PartialFiles(d.path()), std::vector<std::string>{}) << c.name;

    if (r.exitCode == 0) {
        EXPECT_NE(c.expect, Expect::Fail) << c.name << " rendered:\n" << r.err;
        // A render's warnings: those its damaged input calls for, and none for a sound one.
        const bool warned = r.err.find("orvel: warning: ") != std::string::npos;
        if (c.expect == Expect::Render) EXPECT_EQ(warned, *c.says != 0) << c.name << ":\n" << r.err;
        if (c.expect == Expect::Render && *c.says)
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ":\n" << r.err;
        if (out.empty()) return;                   // info
        if (out.find('%') != std::string::npos) {  // a sequence: its first and last pictures
            for (const std::string& name : {ExpandNumber(out, 1), ExpandNumber(out, 30)})
                EXPECT_EQ(test::ReadFile(name).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << name;
            for (int n = 1; fs::remove(ExpandNumber(out, n)); ++n) {
            }
            return;
        }
        ASSERT_TRUE(fs::exists(out, ignored)) << c.name;
        if (out.ends_with(".png")) {
            const std::string png = test::ReadFile(out);
            EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << c.name;
        } else {
            EXPECT_GT(VideoSeconds(out), 0.0) << c.name << ": an unreadable video";
        }
        fs::remove(out);
    } else {
        EXPECT_NE(c.expect, Expect::Render) << c.name << " failed:\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ":\n" << r.err;
        EXPECT_EQ(r.err.rfind("orvel: ", 0), 0u) << c.name << ":\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ":\n" << r.err;
        if (c.exit >= 0) EXPECT_EQ(r.exitCode, c.exit) << c.name << ":\n" << r.err;
        if (!outExisted && !out.empty()) EXPECT_FALSE(fs::exists(out, ignored)) << c.name;
        EXPECT_EQ(Contents(folder), before) << c.name << ": the output's folder changed";
    }
}

const std::vector<std::string> kPicture = {"--size", "64x40", "--module", kModule};
const std::vector<std::string> kVideo = {"--size",    "96x64",    "--preset",
                                         "ultrafast", "--module", kModule};

Case Render(const char* name, const char* audio, const char* out, Expect expect,
            const char* says = "", int exit = -1) {
    std::vector<std::string> args = {"render", audio, "-o", out};
    const auto& look = std::string(out).ends_with(".png") ? kPicture : kVideo;
    args.insert(args.end(), look.begin(), look.end());
    return {name, args, expect, says, exit};
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileTable,
    ::testing::Values(
        Render("EmptyFile", "@empty.mp3", "@out.png", Expect::Fail, "empty.mp3: the file is empty"),
        Render("EmptyFileNamedOgg", "@empty.ogg", "@out.png", Expect::Fail,
               "empty.ogg: the file is empty"),
        Render("WebPageNamedOgg", "@page.ogg", "@out.png", Expect::Fail,
               "page.ogg: not an audio or video file FFmpeg can read"),
        // Not "Input/output error", which reads as a disk fault: the file itself reads well.
        Render("DamagedFlacHeader", "@bad-header.flac", "@out.png", Expect::Fail,
               "bad-header.flac: not an audio or video file FFmpeg can read (or its header is "
               "damaged)",
               1),
        Render("RandomBytesNamedMp3", "@noise.mp3", "@out.png", Expect::Fail,
               "noise.mp3: not an audio or video file FFmpeg can read"),
        Render("TruncatedFlac", "@cut.flac", "@out.mp4", Expect::Render,
               "cut.flac: damaged or truncated audio: 0.73 s of the 3.00 s the file promises could "
               "be decoded; decoding stopped at 0.73 s"),
        Case{"HalfAnMp3",
             {"render", "@half.mp3", "-o", "@out.mp4", "--fps", "5", "--size", "96x64", "--preset",
              "ultrafast", "--module", kModule},
             Expect::Render,
             "half.mp3: damaged or truncated audio: 68.05 s of the 136.15 s the file promises "
             "could be decoded; decoding stopped at 68.05 s"},
        // From a seek: where decoding stopped, against the length promised.
        Case{"HalfAnMp3FromAStart",
             {"render", "@half.mp3", "-o", "@out.mp4", "--start", "60", "--fps", "5", "--size",
              "96x64", "--preset", "ultrafast", "--module", kModule},
             Expect::Render,
             "half.mp3: damaged or truncated audio: decoding stopped at 68.05 s of the 136.15 s "
             "the file promises"},
        // A picture warms up over the five minutes before it: from the start, here.
        Render("HalfAnMp3Picture", "@half.mp3", "@out.png", Expect::Render,
               "half.mp3: damaged or truncated audio: 68.05 s of the 136.15 s the file promises "
               "could be decoded; decoding stopped at 68.05 s"),
        Render("HalfAnOggVorbis", "@half.ogg", "@out.mp4", Expect::Render,
               "half.ogg: damaged or truncated audio: the file ends part way, without its Ogg "
               "stream's last page; using the 12.2 s that could be decoded"),
        Render("HalfAnOpus", "@half.opus", "@out.mp4", Expect::Render,
               "half.opus: damaged or truncated audio: the file ends part way, without its Ogg "
               "stream's last page; using the 13.0 s that could be decoded"),
        Render("WholeOggVorbis", "@whole.ogg", "@out.mp4", Expect::Render),
        Render("FlippedBytesInOpus", "@flipped.opus", "@out.mp4", Expect::Render,
               "flipped.opus: damaged or truncated audio: 4.00 s of the 12.01 s the file promises "
               "could be decoded"),
        Render("FlippedBytesInVorbis", "@flipped.ogg", "@out.mp4", Expect::Render,
               "flipped.ogg: damaged or truncated audio: 2.79 s of the 12.00 s the file promises "
               "could be decoded; the first 9.21 s could not be read"),
        Render("FlacHeaderOnly", "@header-only.flac", "@out.png", Expect::Either,
               "header-only.flac"),
        Render("VideoWithoutSound", "@film.mp4", "@out.png", Expect::Fail, "film.mp4"),
        Render("OneSample", "@one-sample.wav", "@out.png", Expect::Either, "one-sample.wav"),
        Render("OneSampleToVideo", "@one-sample.wav", "@out.mp4", Expect::Either, "one-sample.wav"),
        Render("Mono8kHz", "@8k-mono.wav", "@out.mp4", Expect::Render),
        Render("EightChannels192kHz", "@192k-8ch.wav", "@out.mp4", Expect::Render),
        Render("FloatNanAndInfinity", "@nan-inf.wav", "@out.mp4", Expect::Render),
        Render("FloatNanAndInfinityPicture", "@nan-inf.wav", "@out.png", Expect::Render),
        Render("HourOfSilence", "@long-silence.flac", "@out.png", Expect::Render),
        Render("NamesWithSpacesQuotesAndNonAscii",
               "@we ird 'dir' \"ünï\" 音/my \"song\" it's — ünïcødé 音楽.wav",
               "@we ird 'dir' \"ünï\" 音/out 'x' \"ü\" 音.mp4", Expect::Render),
        Render("OutputFolderMissing", "@good.wav", "@no such folder/out.mp4", Expect::Fail,
               "no such folder"),
        Render("OutputUnderAFile", "@good.wav", "@a-file/out.png", Expect::Fail, "a-file"),
        Render("OutputFolderUnwritable", "@good.wav", "/proc/orvel-out.png", Expect::Fail, "/proc"),
        Render("FullFileSystemPicture", "@good.wav", "@full/out.png", Expect::Fail,
               "out.png: cannot write: No space left on device", 75),
        Render("FullFileSystemOverAnEarlierPicture", "@good.wav", "@full/old.png", Expect::Fail,
               "old.png: cannot write: No space left on device", 75),
        Render("FullFileSystemSequence", "@good.wav", "@full/f%03d.png", Expect::Fail,
               "No space left on device", 75),
        Render("FullFileSystemVideo", "@good.wav", "@full/out.mp4", Expect::Fail,
               "No space left on device", 75),
        Case{"FullFileSystemHeatMap",
             {"analyse", "@good.wav", "-o", "@full/levels.png", "--module", kModule},
             Expect::Fail,
             "levels.png: cannot write: No space left on device",
             75},
        // Names of 250 characters: the temporary name beside each must still fit the folder.
        Render("LongPictureName", "@good.wav", ("@" + std::string(246, 'p') + ".png").c_str(),
               Expect::Render),
        Render("LongSequenceName", "@good.wav", ("@" + std::string(243, 's') + "%03d.png").c_str(),
               Expect::Render),
        Render("LongVideoName", "@good.wav", ("@" + std::string(246, 'v') + ".mp4").c_str(),
               Expect::Render),
        // A GIF as large as --size goes: its lossless frames in as many slices as FFV1 needs
        // (it said "cannot start the FFV1 encoder: Function not implemented").
        Case{"LargeGif",
             {"render", "@good.wav", "-o", "@big.gif", "--size", "4096x4096", "--duration", "0.1",
              "--module", kModule},
             Expect::Render},
        // Found before the first frame (the rename at the end said "File name too long").
        Case{"NameTooLongForItsFolder",
             {"render", "@good.wav", "-o", "@" + std::string(300, 'n') + ".mp4", "--size", "96x64",
              "--module", kModule},
             Expect::Fail,
             "the name is too long for its folder (304 bytes; it takes 255 at most)",
             1},
        Case{"SequenceNameTooLong",
             {"render", "@good.wav", "-o", "@" + std::string(250, 's') + "%05d.png", "--size",
              "64x40", "--module", kModule},
             Expect::Fail,
             "the name is too long for its folder (259 bytes",
             1},
        Case{"ModuleIsText",
             {"render", "@good.wav", "-o", "@out.png", "--size", "64x40", "--module", "@text.so"},
             Expect::Fail,
             "text.so"},
        Case{"ModuleWithoutQueryModule",
             {"render", "@good.wav", "-o", "@out.png", "--size", "64x40", "--module",
              ORVEL_FAKE_NO_QUERY_PATH},
             Expect::Fail,
             "QueryModule"},
        Case{"ModuleWithNullOperation",
             {"render", "@good.wav", "-o", "@out.png", "--size", "64x40", "--module",
              ORVEL_FAKE_NULL_RENDER_PATH},
             Expect::Fail,
             "Render"},
        Case{"InfoOnText", {"info", "@text.so"}, Expect::Fail, "text.so"},
        // An audio file is no module: info lists its audio streams.
        Case{"InfoOnAudio", {"info", "@good.wav"}, Expect::Render, ""},
        Case{"InfoWithoutQueryModule",
             {"info", ORVEL_FAKE_NO_QUERY_PATH},
             Expect::Fail,
             "QueryModule"},
        Case{
            "InfoWithNullOperation", {"info", ORVEL_FAKE_NULL_RENDER_PATH}, Expect::Fail, "Render"},
        Case{"InfoOnTheModule", {"info", kModule}, Expect::Render}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs orvel with standard error to `log` and returns its process id.
pid_t Start(std::vector<std::string> args, const std::string& log = "/dev/null") {
    args.insert(args.begin(), kOrvel);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct Interruption {
    const char* name;
    int signal;
    bool sequence;   // over an earlier picture sequence; otherwise over an earlier video
    int again = -1;  // milliseconds after the first, the same signal again (GNU timeout sends
                     // one to the process and one to its group; a user presses Ctrl-C twice)
};

void PrintTo(const Interruption& c, std::ostream* os) {
    *os << c.name;
}

class InterruptTest : public HostileInput, public ::testing::WithParamInterface<Interruption> {};

// Each signal that ends a render (Ctrl-C, kill, a closed terminal, Ctrl-\\) in the middle of
// one: it stops within a few seconds, exits non-zero, removes its temporary files and leaves the
// earlier output exactly as it was, every picture of an earlier sequence included.
TEST_P(InterruptTest, StopsPromptlyAndLeavesTheEarlierOutputAsItWas) {
    const Interruption& c = GetParam();
    const fs::path folder = *dir_ / c.name;
    fs::create_directories(folder);
    std::string out = (folder / "kept.mp4").string();
    if (c.sequence) {
        out = (folder / "m%03d.png").string();
        const RunResult earlier = test::Run({kOrvel, "render", "-o", out, "--duration", "1",
                                             "--size", "64x40", "--module", kModule});
        ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
    } else {
        std::ofstream(out) << "the video that was here before";
    }
    const auto before = Contents(folder);
    ASSERT_EQ(before.size(), c.sequence ? 60u : 1u);

    const std::string log = *dir_ / (std::string(c.name) + ".log");
    const pid_t pid =
        Start({"render", "-o", out, "--size", "320x200", "--fade", "0", "--module", kModule}, log);
    // Interrupt once temporary files are being written, long before the demo track ends.
    bool partial = false;
    for (int i = 0; i < 4000 && !partial; ++i) {
        partial = !PartialFiles(folder).empty();
        if (!partial) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(partial) << "no temporary file appeared";
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, c.signal);
    if (c.again >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.again));
        kill(pid, c.signal);
    }
    int status = 0;
    for (int i = 0; i < 2000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running 10 s after " << strsignal(c.signal);
    }
    EXPECT_LT(seconds, 10.0);
    EXPECT_TRUE(WIFEXITED(status)) << "died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130) << "interrupted, as shells report Ctrl-C";
    EXPECT_NE(test::ReadFile(log).find("interrupted; nothing written"), std::string::npos)
        << test::ReadFile(log);
    EXPECT_EQ(PartialFiles(folder), std::vector<std::string>{});
    EXPECT_EQ(Contents(folder), before) << "the earlier output changed";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptTest,
    ::testing::Values(Interruption{"VideoSigint", SIGINT, false},
                      Interruption{"VideoSigterm", SIGTERM, false},
                      Interruption{"VideoSighup", SIGHUP, false},
                      Interruption{"VideoSigquit", SIGQUIT, false},
                      Interruption{"SequenceSigint", SIGINT, true},
                      Interruption{"SequenceSigterm", SIGTERM, true},
                      Interruption{"SequenceSighup", SIGHUP, true},
                      Interruption{"SequenceSigquit", SIGQUIT, true},
                      Interruption{"VideoTwoSigtermsAtOnce", SIGTERM, false, 0},
                      Interruption{"VideoTwoSigterms20msApart", SIGTERM, false, 20},
                      Interruption{"VideoTwoSigints50msApart", SIGINT, false, 50},
                      Interruption{"SequenceTwoSigints50msApart", SIGINT, true, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// True while a thread of `pid` sleeps in the kernel opening a named pipe until a writer comes:
// its wait channel says so, or, where the kernel hides wait channels, it sleeps in openat.
bool WaitsForAPipesWriter(pid_t pid) {
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string channel = test::ReadFile(task.path() / "wchan");
        if (channel == "wait_for_partner") return true;
        if (channel.empty() || channel == "0") {
            const std::string stat = test::ReadFile(task.path() / "stat");
            const size_t name = stat.rfind(')');
            if (name != std::string::npos && stat.compare(name, 4, ") S ") == 0 &&
                test::ReadFile(task.path() / "syscall")
                    .starts_with(std::to_string(SYS_openat) + " "))
                return true;
        }
    }
    return false;
}

// Interrupting the wait for a named pipe's writer is an interruption, said as one.
TEST_F(HostileInput, InterruptingTheWaitForAPipeSaysSo) {
    const std::string fifo = *dir_ / "fifo", log = *dir_ / "fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid =
        Start({"render", fifo, "-o", *dir_ / "from-fifo.png", "--module", kModule}, log);
    // Ctrl-C once it waits: a signal before then would find it starting (before its handlers
    // are in place, it would die of it) or not yet waiting.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool waits = false;
    while (!(waits = WaitsForAPipesWriter(pid)) && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            unlink(fifo.c_str());
            FAIL() << "orvel ended before it waited for the pipe's writer: " << test::ReadFile(log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!waits) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        unlink(fifo.c_str());
        FAIL() << "orvel did not wait for the pipe's writer within 60 s: " << test::ReadFile(log);
    }
    kill(pid, SIGINT);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << test::ReadFile(log);
    EXPECT_EQ(test::ReadFile(log), "orvel: " + fifo + ": interrupted before any sound came\n");
    unlink(fifo.c_str());
}

// A shorter sequence over a longer one replaces the pictures it has, and says which of the
// earlier ones are left; it removes none of them, since it did not write them.
TEST_F(HostileInput, ShorterSequenceSaysWhichEarlierPicturesAreLeft) {
    const fs::path folder = *dir_ / "shorter";
    fs::create_directories(folder);
    const std::string out = (folder / "m%03d.png").string();
    const std::vector<std::string> look = {"--size", "64x40", "--module", kModule};
    auto render = [&](const char* seconds, const char* fade) {
        std::vector<std::string> args = {kOrvel,       "render", "-o",     out,
                                         "--duration", seconds,  "--fade", fade};
        args.insert(args.end(), look.begin(), look.end());
        return test::Run(args);
    };
    ASSERT_EQ(render("1", "0.6").exitCode, 0);
    const auto earlier = Contents(folder);
    const RunResult r = render("0.5", "0");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("m031.png to m060.png are left from an earlier, longer run"),
              std::string::npos)
        << r.err;
    const auto now = Contents(folder);
    ASSERT_EQ(now.size(), 60u);
    EXPECT_NE(now.at("m030.png"), earlier.at("m030.png")) << "replaced by the new run";
    EXPECT_EQ(now.at("m031.png"), earlier.at("m031.png")) << "left as it was";
    EXPECT_EQ(now.at("m060.png"), earlier.at("m060.png"));
}

// Sets a file's time of last change `seconds` back.
void Age(const fs::path& file, long seconds) {
    const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// A process killed outright (SIGKILL, a power cut, a node lost) cannot remove its temporary files;
// a later run in that folder does, once the dead run's lock is free and its files have not
// changed for ten minutes, and touches nothing else: not the files of a run whose lock is held
// (on any machine), nor those of one that wrote a moment ago, nor the segments of a playlist that
// was finished, nor files that only look similar.
TEST_F(HostileInput, LeftoversOfRunsThatEndedAreRemovedAndNothingElse) {
    const fs::path folder = *dir_ / "stale";
    fs::create_directories(folder);
    pid_t gone = 0;
    {
        char arg0[] = "true";
        char* argv[] = {arg0, nullptr};
        ASSERT_EQ(posix_spawnp(&gone, "true", nullptr, nullptr, argv, environ), 0);
        waitpid(gone, nullptr, 0);
    }
    const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
    const std::string killed = "node-3-1-00000000000000aa", held = "node-4-1-00000000000000bb",
                      recent = "node-5-1-00000000000000cc", noLock = "node6-1-00000000000000dd";
    struct File {
        std::string name;
        bool removed;
        bool fresh = false;     // changed a moment ago; every other file is an hour old
        bool stranger = false;  // another user's (where the test may give it one)
    };
    const File files[] = {
        // A killed run: its lock file, an unfinished playlist and its segments, and a finished
        // playlist's segments (its temporary name is gone), which stay.
        {".orvel-" + killed + ".lock", true},
        {".orvel-" + killed + "-0.partial", true},
        {"song-00000000000000aa-0-000.ts", true},
        {"song-00000000000000aa-0-001.ts", true},
        {".orvel-" + killed + "-1.partial", true},
        {"other-00000000000000aa-2-000.ts", false},
        // Another user's file named as a segment of it: a temporary name anyone could make
        // must not get it removed.
        {"song-00000000000000aa-0-002.ts", false, false, true},
        {"song-00000000000000aa-0-001.ts.txt", false},
        // A run whose lock this test holds, as a render on another node would.
        {".orvel-" + held + ".lock", false},
        {".orvel-" + held + "-0.partial", false},
        {"clip-00000000000000bb-0-000.ts", false},
        // A run whose lock is free but that wrote a moment ago (it may have just begun).
        {".orvel-" + recent + ".lock", false},
        {".orvel-" + recent + "-0.partial", false},
        {"tune-00000000000000cc-0-000.ts", false, true},
        // A temporary file without a lock file, old: its run can only have ended.
        {".orvel-" + noLock + "-0.partial", true},
        // The older form, named by the process: gone from this machine, or still running.
        {".orvel-" + dead + "-0.partial", true},
        {".old.png.orvel-" + dead + "-3.partial", true},
        {".orvel-" + alive + "-0.partial", false},
        // Look-alikes.
        {"orvel-" + dead + "-0.partial", false},
        {".orvel-" + dead + "-0.partial.txt", false},
        {".orvel-" + killed + ".lock.txt", false},
        {".orvel-node-1-00000000000000aa.partial", false},
        {"notes.txt", false},
    };
    bool strangers = true;
    for (const File& f : files) {
        std::ofstream(folder / f.name) << "x";
        if (!f.fresh) Age(folder / f.name, 3600);
        if (f.stranger) strangers = chown((folder / f.name).c_str(), getuid() + 4321, -1) == 0;
    }
    const int lock = open((folder / (".orvel-" + held + ".lock")).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &whole), 0) << std::strerror(errno);

    const RunResult r = test::Run({kOrvel, "render", *dir_ / "good.wav", "-o", folder / "x.png",
                                   "--size", "64x40", "--module", kModule});
    close(lock);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const File& f : files)
        if (!f.stranger || strangers)
            EXPECT_EQ(fs::exists(folder / f.name), !f.removed)
                << f.name << (f.removed ? " was kept" : " was removed");
    // The run left nothing of its own: its lock file went with its last temporary file.
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (std::none_of(std::begin(files), std::end(files),
                         [&](const File& f) { return f.name == name; }))
            made.push_back(name);
    }
    EXPECT_EQ(made, std::vector<std::string>{"x.png"});
}

// Renders in PID namespaces of their own, each orvel the PID 1 of its namespace as in a container
// (or on another node of a shared folder): the command that makes one here, or none.
const std::vector<std::string>& NamespaceCommand() {
    static const std::vector<std::string> found = [] {
        for (std::vector<std::string> command :
             {std::vector<std::string>{"unshare", "--pid", "--fork", "--kill-child",
                                       "--map-root-user"},
              std::vector<std::string>{"unshare", "--pid", "--fork", "--kill-child"}}) {
            std::vector<std::string> probe = command;
            probe.insert(probe.end(), {"sh", "-c", "echo $$"});
            const RunResult r = test::Run(probe);
            if (r.exitCode == 0 && r.out == "1\n") return command;
        }
        return std::vector<std::string>{};
    }();
    return found;
}

// A render in a namespace of its own, its sound fed through a pipe the test holds, so that it
// stays in the middle of its work for as long as the test needs.
struct Contained {
    pid_t pid = 0;  // unshare's; orvel dies with it
    int feed = -1;  // the pipe to orvel's standard input
    std::string log;

    Contained(const std::vector<std::string>& renderArgs, const std::string& logPath,
              bool ownNamespace = true)
        : log(logPath) {
        std::vector<std::string> args;
        if (ownNamespace) args = NamespaceCommand();
        args.insert(args.end(), {kOrvel, "render", "-"});
        args.insert(args.end(), renderArgs.begin(), renderArgs.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[0]);
        feed = ends[1];
    }
    ~Contained() {
        if (feed >= 0) close(feed);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Writes `bytes` to the render's standard input; false once the render stopped reading.
    bool Feed(const std::string& bytes) {
        signal(SIGPIPE, SIG_IGN);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(feed, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Ends the sound and waits for the render: its exit code (-1 if a signal ended it).
    int Finish() {
        close(feed);
        feed = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Sends `signal` and waits: the exit code, as Finish().
    int Stop(int signal) {
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The names in `folder` for which `keep` holds.
template <typename Keep>
std::vector<std::string> Names(const fs::path& folder, Keep keep) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(folder, ignored))
        if (keep(e.path().filename().string())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool IsLeftover(const std::string& name) {
    return name.ends_with(".partial") || name.ends_with(".lock");
}

// Waits (a minute at most) until `folder` holds `count` names for which `keep` holds.
template <typename Keep>
bool WaitFor(const fs::path& folder, size_t count, Keep keep) {
    for (int i = 0; i < 6000; ++i) {
        if (Names(folder, keep).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The streams and the length of a media file, as ffprobe reads them: "video,audio 4.0".
std::string Probe(const fs::path& file) {
    const RunResult r = test::Run({"ffprobe", "-v", "error", "-show_entries",
                                   "stream=codec_type:format=duration", "-of",
                                   "default=noprint_wrappers=1:nokey=1", file.string()});
    std::istringstream lines(r.out);
    std::string line, streams;
    double seconds = 0;
    while (std::getline(lines, line)) {
        if (line == "video" || line == "audio")
            streams += (streams.empty() ? "" : ",") + line;
        else if (!line.empty())
            seconds = std::atof(line.c_str());
    }
    char length[32];
    std::snprintf(length, sizeof length, " %.1f", seconds);
    return streams + length;
}

class SharedFolder : public HostileInput {
  protected:
    void SetUp() override {
        if (NamespaceCommand().empty())
            GTEST_SKIP() << "no PID namespaces here (unshare --pid --fork failed)";
        static bool made = false;
        if (!made) {
            ASSERT_TRUE(test::MakeAudio(*dir_ / "long.wav", "sine=frequency=440:duration=12"));
            made = true;
        }
        sound_ = test::ReadFile(*dir_ / "long.wav");
        // The first 10 seconds: enough for the first segments of a playlist.
        head_ = sound_.substr(0, sound_.size() * 10 / 12);
        tail_ = sound_.substr(head_.size());
    }
    std::vector<std::string> Look() const {
        return {"--size", "64x40", "--module", kModule};
    }
    std::string sound_, head_, tail_;
};

// Two renders at once, both PID 1 of their namespaces, of the same output in one folder: each
// writes a temporary file of its own, both finish, and what is left is one whole video.
TEST_F(SharedFolder, TwoRendersOfOneOutputAtOnceBothFinishWhole) {
    const fs::path folder = *dir_ / "shared-both";
    fs::create_directories(folder);
    std::vector<std::string> args = {"-o", folder / "same.mp4"};
    for (const std::string& a : Look()) args.push_back(a);
    Contained first(args, *dir_ / "both-1.log"), second(args, *dir_ / "both-2.log");
    ASSERT_TRUE(first.Feed(head_) && second.Feed(head_));
    ASSERT_TRUE(WaitFor(folder, 2, [](const std::string& n) { return n.ends_with(".partial"); }))
        << "two renders, two temporary names: " << ::testing::PrintToString(Names(folder, IsLeftover));
    EXPECT_EQ(Names(folder, [](const std::string& n) { return n.ends_with(".lock"); }).size(), 2u);
    ASSERT_TRUE(first.Feed(tail_) && second.Feed(tail_));
    EXPECT_EQ(first.Finish(), 0) << test::ReadFile(first.log);
    EXPECT_EQ(second.Finish(), 0) << test::ReadFile(second.log);
    EXPECT_EQ(Probe(folder / "same.mp4"), "video,audio 12.0");
    EXPECT_EQ(Names(folder, IsLeftover), std::vector<std::string>{});
}

// A run in another namespace, in the same folder, leaves a live render's files alone even when
// they look an hour old (a render waiting for its sound): the render's lock says it is alive.
TEST_F(SharedFolder, ARunElsewhereLeavesALiveRendersFilesAlone) {
    const fs::path folder = *dir_ / "shared-live";
    fs::create_directories(folder);
    std::vector<std::string> args = {"-o", folder / "live.mp4"};
    for (const std::string& a : Look()) args.push_back(a);
    Contained live(args, *dir_ / "live.log");
    ASSERT_TRUE(live.Feed(head_));
    ASSERT_TRUE(WaitFor(folder, 2, IsLeftover)) << test::ReadFile(live.log);
    const std::vector<std::string> files = Names(folder, IsLeftover);
    for (const std::string& name : files) Age(folder / name, 3600);

    std::vector<std::string> other = NamespaceCommand();
    other.insert(other.end(), {kOrvel, "render", *dir_ / "good.wav", "-o", folder / "other.png"});
    for (const std::string& a : Look()) other.push_back(a);
    const RunResult r = test::Run(other);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Names(folder, IsLeftover), files) << "the other run removed a live render's files";

    ASSERT_TRUE(live.Feed(tail_));
    EXPECT_EQ(live.Finish(), 0) << test::ReadFile(live.log);
    EXPECT_EQ(Probe(folder / "live.mp4"), "video,audio 12.0");
    EXPECT_EQ(Names(folder, IsLeftover), std::vector<std::string>{});
}

// A playlist render killed outright leaves its temporary playlist, its lock file and its segments
// (visible names, of that run alone); a run in another namespace keeps them while they are recent
// and removes every one of them once they are old, and leaves a finished playlist's segments.
TEST_F(SharedFolder, AKilledRendersLeftoversGoWithALaterRun) {
    const fs::path folder = *dir_ / "shared-killed";
    fs::create_directories(folder);
    std::vector<std::string> finished = NamespaceCommand();
    finished.insert(finished.end(),
                    {kOrvel, "render", *dir_ / "long.wav", "-o", folder / "done.m3u8"});
    for (const std::string& a : Look()) finished.push_back(a);
    ASSERT_EQ(test::Run(finished).exitCode, 0);
    const auto segment = [](const std::string& n) { return n.ends_with(".ts"); };
    const std::vector<std::string> kept = Names(folder, [](const std::string&) { return true; });

    std::vector<std::string> args = {"-o", folder / "cut.m3u8"};
    for (const std::string& a : Look()) args.push_back(a);
    {
        Contained killed(args, *dir_ / "killed.log");
        ASSERT_TRUE(killed.Feed(head_));
        ASSERT_TRUE(WaitFor(folder, 1, [](const std::string& n) { return n.starts_with("cut-"); }))
            << test::ReadFile(killed.log);
        killed.Stop(SIGKILL);
    }
    const std::vector<std::string> cut =
        Names(folder, [](const std::string& n) { return n.starts_with("cut-"); });
    for (const std::string& name : cut) {
        EXPECT_TRUE(segment(name)) << name;
        EXPECT_EQ(name.find(".orvel"), std::string::npos) << name;
    }
    ASSERT_EQ(Names(folder, IsLeftover).size(), 2u) << "a temporary playlist and a lock file";

    std::vector<std::string> later = NamespaceCommand();
    later.insert(later.end(), {kOrvel, "render", *dir_ / "good.wav", "-o", folder / "a.png"});
    for (const std::string& a : Look()) later.push_back(a);
    ASSERT_EQ(test::Run(later).exitCode, 0);
    EXPECT_EQ(Names(folder, IsLeftover).size(), 2u) << "removed while they may still be written";

    const std::vector<std::string> all = Names(folder, [](const std::string&) { return true; });
    for (const std::string& name : all) Age(folder / name, 3600);
    later[later.size() - 5] = folder / "b.png";
    ASSERT_EQ(test::Run(later).exitCode, 0);
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"a.png", "b.png"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(folder, [](const std::string&) { return true; }), expected);
}

// A finished playlist names every segment of the render (not only the last few), each a visible
// file beside it; a second render of the same name makes segments of other names, so none of
// the first's is overwritten while it may be played; an interrupted one leaves no segment.
TEST_F(SharedFolder, APlaylistNamesEverySegmentByVisibleNamesOfItsOwn) {
    const fs::path folder = *dir_ / "playlist";
    fs::create_directories(folder);
    ASSERT_TRUE(test::MakeAudio(*dir_ / "30s.wav", "sine=frequency=440:duration=30"));
    std::vector<std::string> args = {kOrvel, "render", *dir_ / "30s.wav", "-o",
                                     folder / "song.m3u8"};
    for (const std::string& a : Look()) args.push_back(a);
    std::vector<std::vector<std::string>> runs;
    for (int run = 0; run < 2; ++run) {
        const RunResult r = test::Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::istringstream playlist(test::ReadFile(folder / "song.m3u8"));
        std::vector<std::string> named;
        for (std::string line; std::getline(playlist, line);)
            if (!line.empty() && line[0] != '#') named.push_back(line);
        ASSERT_GT(named.size(), 5u) << "30 s in segments of about 4 s";
        for (const std::string& name : named) {
            EXPECT_TRUE(name.starts_with("song-") && name.ends_with(".ts")) << name;
            EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
        }
        runs.push_back(named);
    }
    for (const std::string& name : runs[1])
        EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), name), 0) << name << " reused";
    EXPECT_TRUE(Probe(folder / "song.m3u8").ends_with(" 30.0")) << Probe(folder / "song.m3u8");

    const fs::path cut = *dir_ / "playlist-cut";
    fs::create_directories(cut);
    std::vector<std::string> cutArgs = {"-o", cut / "cut.m3u8"};
    for (const std::string& a : Look()) cutArgs.push_back(a);
    Contained interrupted(cutArgs, *dir_ / "playlist-cut.log", false);
    ASSERT_TRUE(interrupted.Feed(head_));
    ASSERT_TRUE(WaitFor(cut, 1, [](const std::string& n) { return n.ends_with(".ts"); }))
        << test::ReadFile(interrupted.log);
    EXPECT_EQ(interrupted.Stop(SIGINT), 130) << test::ReadFile(interrupted.log);
    EXPECT_EQ(Names(cut, [](const std::string&) { return true; }), std::vector<std::string>{})
        << test::ReadFile(interrupted.log);
}

// Sound whose layout changes mid-stream, as a chained Ogg (internet radio's next track), MP3s
// or ADTS AAC one after another do: each part is converted as it comes, so the pictures last as
// long as the sound, from a file or from standard input, through render and analyse.
// A chained Ogg (Vorbis, Opus), MP3s or ADTS AAC one after another, whose channels or rate change
// half way: the whole sound is drawn, as long as it is and at its pitch, from a file and from
// standard input, and analysed, with no word of damage (the second MP3's tag once was).
TEST(ChangingSound, ARateOrChannelCountThatChangesMidStreamIsFollowed) {
    const test::TempDir dir;
    const auto files = test::ChangingSoundFiles(dir);
    ASSERT_FALSE(files.empty());
    for (const auto& [name, file] : files) {
        // Raw frames at 10 a second: as many as 4 s of sound holds, within a frame.
        const std::string raw = " --size 16x16 --fps 10 -o - --module " + kModule;
        for (const std::string& input : {"'" + file + "'", "- < '" + file + "'"}) {
            const RunResult r = test::Run({"sh", "-c", kOrvel + " render " + input + raw});
            ASSERT_EQ(r.exitCode, 0) << name << " from " << input << ": " << r.err;
            EXPECT_EQ(r.err, "") << name << " from " << input;
            EXPECT_NEAR(static_cast<double>(r.out.size()) / (16 * 16 * 4), 40, 1.5)
                << name << " from " << input;
        }
        // The video's sound: the tone for the 4 s, at 440 Hz before the change and after.
        const std::string video = dir / (name + ".mkv");
        const RunResult v =
            test::Run({kOrvel, "render", file, "--size", "16x16", "--fps", "10", "--preset",
                       "ultrafast", "--audio-codec", "pcm", "-o", video, "--module", kModule});
        ASSERT_EQ(v.exitCode, 0) << name << ": " << v.err;
        const RunResult pcm = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", video, "-map",
                                         "0:a", "-ac", "1", "-f", "f32le", "-"});
        ASSERT_EQ(pcm.exitCode, 0) << name << ": " << pcm.err;
        const test::Tone tone = test::ToneIn(pcm.out, 48000);
        EXPECT_NEAR(tone.seconds, 4, 0.1) << name;
        EXPECT_NEAR(tone.firstHz, 440, 5) << name;
        EXPECT_NEAR(tone.lastHz, 440, 5) << name;

        const RunResult a = test::Run({kOrvel, "analyse", file, "--json", "--module", kModule});
        ASSERT_EQ(a.exitCode, 0) << name << ": " << a.err;
        EXPECT_EQ(a.err, "") << name;
        EXPECT_NE(a.out.find("\"seconds\":4"), std::string::npos) << name << ": " << a.out;
    }
}

}  // namespace
}  // namespace orvel
