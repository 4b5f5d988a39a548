// `orvel` with URLs that hold secrets and peers that fail: FFmpeg's own lines and orvel's (and
// the report) mask the password, the query and the stream key of real connections that are
// refused, reset or never answered; the URLs can come from a file instead of the command line;
// --timeout bounds a silent server and a slow standard input, and the message names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/host/live_support.h"

namespace orvel {
namespace {

using test::RunResult;

const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;

constexpr const char* kSecrets[] = {"PASSW0RD", "s3cr3t", "STREAMKEY9", "T0KEN123"};

std::vector<std::string> OrvelArgs(std::vector<std::string> args) {
    args.insert(args.begin(), kOrvel);
    args.insert(args.end(), {"--module", kModule, "--size", "160x90", "--preset", "ultrafast"});
    return args;
}

// A TCP port on 127.0.0.1 whose peer takes connections and then never answers (the kernel
// completes them into the listener's backlog, nobody reads), takes each and resets it at once, or
// refuses them (bound, so that no other program takes the port, but not listening).
class MutePeer {
  public:
    enum Kind { Silent, Resets, Refuses };
    explicit MutePeer(Kind kind) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            (kind != Refuses && listen(listener_, 16) != 0) ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        if (kind == Resets) thread_ = std::thread([this] { Reset(); });
    }
    ~MutePeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

  private:
    void Reset() {
        while (!stop_) {
            pollfd fd{listener_, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            // Closed with no lingering: a reset, whether the request came first or not.
            const linger now{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            close(client);
        }
    }
    int listener_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void ExpectNoSecret(const std::string& text) {
    for (const char* secret : kSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

// The last line orvel said of itself.
std::string LastLine(const std::string& err) {
    const auto last = err.rfind("orvel: ");
    return last == std::string::npos ? err : err.substr(last);
}

class SecretsCliTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string Tone(double seconds) {
        const std::string path = dir / "tone.ogg";
        EXPECT_TRUE(test::MakeAudio(path, "sine=f=440:d=" + std::to_string(seconds)));
        return path;
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir / name;
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(SecretsCliTest, FailingConnectionsAreToldWithTheirSecretsMasked) {
    const std::string tone = Tone(1);
    MutePeer silent(MutePeer::Silent), resets(MutePeer::Resets), refuses(MutePeer::Refuses);
    const std::string mute = "127.0.0.1:" + std::to_string(silent.port());
    const std::string reset = "127.0.0.1:" + std::to_string(resets.port());
    const std::string refused = "127.0.0.1:" + std::to_string(refuses.port());
    const struct {
        std::vector<std::string> args;
        std::string said;    // orvel's last line
        std::string ffmpeg;  // a line of FFmpeg's own, masked
    } cases[] = {
        {{"render", "http://u:PASSW0RD@" + mute + "/x.mp3?secret=s3cr3t", "--log-level", "debug"},
         "http://u:***@" + mute + "/x.mp3?secret=***: cannot open: no answer for 1 s (--timeout)",
         "Opening 'http://u:***@" + mute + "/x.mp3?secret=***' for reading"},
        {{"render", "tcp://u:PASSW0RD@" + refused + "/x?secret=s3cr3t", "-v"},
         "tcp://u:***@" + refused + "/x?secret=***: cannot open: Connection refused",
         "Connection to tcp://u:***@" + refused + "/x?secret=*** failed: Connection refused"},
        {{"render", "http://u:PASSW0RD@" + reset + "/x.mp3?secret=s3cr3t", "-v"},
         "http://u:***@" + reset + "/x.mp3?secret=***: cannot open: Connection reset by peer",
         ""},
        {{"render", tone, "--background", "http://u:PASSW0RD@" + mute + "/b.png?secret=s3cr3t"},
         "--background http://u:***@" + mute +
             "/b.png?secret=***: cannot read: no answer for 1 s (--timeout)",
         ""},
        {{"render", tone, "-o", "rtmp://u:PASSW0RD@" + mute + "/live/STREAMKEY9", "-v"},
         "rtmp://u:***@" + mute + "/live/***: cannot connect: no answer for 1 s (--timeout)",
         "Cannot read RTMP handshake response"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        const std::string report = dir / "report.jsonl";
        std::filesystem::remove(report);
        if (std::find(args.begin(), args.end(), "-o") == args.end())
            args.insert(args.end(), {"-o", dir / "x.mp4"});
        args.insert(args.end(), {"--timeout", "1", "--report", "json", "--report-file", report});
        const RunResult r = test::Run(OrvelArgs(args));
        EXPECT_EQ(r.exitCode, 75) << r.err;
        EXPECT_EQ(LastLine(r.err), "orvel: " + c.said + "\n");
        if (!c.ffmpeg.empty()) EXPECT_NE(r.err.find(c.ffmpeg), std::string::npos) << r.err;
        ExpectNoSecret(r.err);
        const std::string record = test::ReadFile(report);
        EXPECT_NE(record.find("\"error\":\"" + c.said + "\""), std::string::npos) << record;
        ExpectNoSecret(record);
    }
}

TEST_F(SecretsCliTest, UrlsFromAFileStayOffTheCommandLineAndOutOfTheReport) {
    const std::string tone = Tone(2);
    test::HttpServer server(test::ReadFile(tone), true);
    // The server takes any user: the password only has to stay unseen.
    std::string url = server.url("tone.ogg?token=T0KEN123");
    url.insert(url.find("://") + 3, "u:PASSW0RD@");
    const std::string out = dir / "out.mp4", report = dir / "report.jsonl";
    const RunResult r = test::Run(
        OrvelArgs({"render", "--input-url-file", Write("in.url", url + "\r\n"), "--output-url-file",
                   Write("out.url", "  " + out + "\n# the rest is not read\n"), "--report", "json",
                   "--report-file", report, "--log-level", "debug"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(out));
    ExpectNoSecret(r.err);
    const std::string record = test::ReadFile(report);
    std::string shown = server.url("tone.ogg?token=***");
    shown.insert(shown.find("://") + 3, "u:***@");
    EXPECT_NE(record.find("\"input\":\"" + shown + "\",\"output\":\"" + out + "\""),
              std::string::npos)
        << record;
    ExpectNoSecret(record);

    const std::string missing = dir / "none.url", empty = Write("empty.url", " \n" + out);
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string said;
    } refusals[] = {
        {{"--output-url-file", missing},
         1,
         "--output-url-file " + missing + ": cannot read: No such file or directory"},
        {{"--output-url-file", empty},
         2,
         "--output-url-file " + empty +
             ": its first line is empty; give a file whose first line is the URL"},
        {{"--output-url-file", empty, "-o", out},
         2,
         "--output-url-file: give either -o or --output-url-file"},
        {{"--input-url-file", empty, tone},
         2,
         "--input-url-file: give either AUDIO or --input-url-file"},
        {{tone, "--output-url-file", Write("dir.url", dir.path().string() + "/"), "-q"},
         2,
         "--output-url-file: for a single render, not a batch or a manifest"},
    };
    for (const auto& c : refusals) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult refused = test::Run(OrvelArgs(args));
        EXPECT_EQ(refused.exitCode, c.exit) << refused.err;
        EXPECT_EQ(refused.err, "orvel: " + c.said + "\n");
    }
}

// Standard input whose writer starts late: waited for as long as --timeout says (0: for ever),
// and past it a message that names it, exit 75.
TEST_F(SecretsCliTest, StandardInputIsWaitedForAsLongAsTheTimeoutSays) {
    const std::string tone = Tone(1);
    const struct {
        const char* delay;
        const char* timeout;
        int exit;
    } cases[] = {{"2", "8", 0}, {"2", "0", 0}, {"3", "1", 75}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {
            "sh", "-c", "f=$0; d=$1; shift; (sleep \"$d\"; cat \"$f\") | \"$@\"", tone, c.delay};
        const std::vector<std::string> orvel =
            OrvelArgs({"render", "-", "-o", dir / "in.mp4", "-q", "--timeout", c.timeout});
        args.insert(args.end(), orvel.begin(), orvel.end());
        const RunResult r = test::Run(args);
        EXPECT_EQ(r.exitCode, c.exit) << c.timeout << ": " << r.err;
        if (c.exit != 0)
            EXPECT_EQ(r.err, std::string("orvel: standard input: no data for ") + c.timeout +
                                 " s (--timeout)\n");
    }
}

}  // namespace
}  // namespace orvel
