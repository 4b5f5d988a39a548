// Secrets masked in what orvel prints: URLs alone and inside FFmpeg's and orvel's own lines, and
// secrets remembered from a run's URLs wherever a line quotes them bare.
#include "host/secrets.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

namespace orvel {
namespace {

TEST(SecretsTest, UrlsAndLinesAreMasked) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        // A URL alone: the scheme, host, port and path stay.
        {"rtmp://live.example.com/app/sk-12345", "rtmp://live.example.com/app/***"},
        {"rtmps://user:pass@live.example.com:443/app/key?token=1",
         "rtmps://user:***@live.example.com:443/app/***?token=***"},
        {"rtmp://live.example.com/app", "rtmp://live.example.com/app"},
        {"rtmp://live.example.com/app/", "rtmp://live.example.com/app/"},
        {"RTMPT://h/live/a/b", "RTMPT://h/live/***"},
        {"srt://example.com:9000?passphrase=hunter22&streamid=x",
         "srt://example.com:9000?passphrase=***&streamid=***"},
        {"srt://example.com:9000?mode=caller&latency=", "srt://example.com:9000?mode=***&latency="},
        {"https://s3.example.com/b/track.mp3?X-Amz-Signature=abc&X-Amz-Expires=60",
         "https://s3.example.com/b/track.mp3?X-Amz-Signature=***&X-Amz-Expires=***"},
        {"http://ghp_token@example.com/x.mp3", "http://***@example.com/x.mp3"},
        {"http://user:p%40ss:word@[::1]:8000/x.ogg#t=3", "http://user:***@[::1]:8000/x.ogg#***"},
        {"tcp://127.0.0.1:5000", "tcp://127.0.0.1:5000"},
        {"http://example.com/a@b/x.mp3", "http://example.com/a@b/x.mp3"},
        {"udp://239.0.0.1:1234?pkt_size=1316", "udp://239.0.0.1:1234?pkt_size=***"},
        // URLs inside lines, ended by a space or a quote.
        {"Connection to tcp://u:PASSW0RD@127.0.0.1:9?secret=s3cr3t failed: Connection refused",
         "Connection to tcp://u:***@127.0.0.1:9?secret=*** failed: Connection refused"},
        {"{\"input\":\"http://a:b@h/x?k=v\",\"exit\":75}",
         "{\"input\":\"http://a:***@h/x?k=***\",\"exit\":75}"},
        {"'srt://h:1?passphrase=abcdefghij' and rtmp://h/app/KEY.",
         "'srt://h:1?passphrase=***' and rtmp://h/app/***."},
        {"http://u:p@h:80/x?k=v: cannot open: no answer for 10 s (--timeout)",
         "http://u:***@h:80/x?k=***: cannot open: no answer for 10 s (--timeout)"},
        {"(see rtmp://h/app/key), then", "(see rtmp://h/app/***), then"},
        // Secret keys outside a URL, as protocols' lines write them.
        {"Proto = rtmp, path = /app/x, app = app, fname = LIVEKEY1",
         "Proto = rtmp, path = /app/x, app = app, fname = ***"},
        {"setting passphrase=abcdefghij, pbkeylen=16", "setting passphrase=***, pbkeylen=16"},
        {"--title-file /etc/passwd: is outside", "--title-file /etc/passwd: is outside"},
        {"Authorization: Basic dXNlcjpwYXNz\nHost: h", "Authorization: ***\nHost: h"},
        {"password: hunter2 given", "password: *** given"},
        // What is no secret stays as it is.
        {"secret=abc: cannot open", "secret=***: cannot open"},
        {"keyint=120 min-keyint=120 scenecut=0", "keyint=120 min-keyint=120 scenecut=0"},
        {"--progress x: give FILE or - (key=value lines)",
         "--progress x: give FILE or - (key=value lines)"},
        {"--metadata x: give KEY=VALUE, as title=\"Night Drive\"",
         "--metadata x: give KEY=VALUE, as title=\"Night Drive\""},
        {"a key frame every 2 s; the passkey", "a key frame every 2 s; the passkey"},
        {"music/track.mp3: damaged or truncated audio",
         "music/track.mp3: damaged or truncated audio"},
        {"://nothing here", "://nothing here"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.text), c.shown) << c.text;
}

TEST(SecretsTest, RememberedSecretsAreMaskedWhereverTheyShowUp) {
    RememberSecretsOf("rtmp://live.example.com/live2/abcd-efgh-ijkl");
    RememberSecretsOf("srt://h:9000?passphrase=pass%20phrase%21&latency=200000");
    RememberSecretsOf("http://listener:Zx9%2Fq@h/stream.ogg");
    RememberSecretsOf("https://h/x.mp3?key=K3y-0f-mine&sig=");
    // Too short to tell from ordinary words: left to the patterns.
    RememberSecretsOf("http://u:abc@h/x.mp3");
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"path = /live2/abcd-efgh-ijkl", "path = /live2/***"},
        {"sent abcd-efgh-ijkl", "sent ***"},
        {"keyed with pass phrase! at 200000", "keyed with *** at 200000"},
        {"keyed with pass%20phrase%21", "keyed with ***"},
        {"user Zx9/q refused", "user *** refused"},
        {"fetching /x.mp3 with K3y-0f-mine", "fetching /x.mp3 with ***"},
        {"frame=abc and 200000", "frame=abc and 200000"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.text), c.shown) << c.text;
}

// FFmpeg's lines at the level asked for, masked, with no control codes from a file's tags.
TEST(SecretsTest, FfmpegsLinesAreMaskedAtTheirLevel) {
    MaskFfmpegLog();
    av_log_set_level(AV_LOG_WARNING);
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "Opening '%s' failed\n", "rtmp://h/app/KEY1");
    av_log(nullptr, AV_LOG_WARNING, "title \x1b[2J\x07 caf\xc3\xa9\n");
    av_log(nullptr, AV_LOG_INFO, "not asked for: srt://h:1?passphrase=x\n");
    const std::string err = testing::internal::GetCapturedStderr();
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
    EXPECT_EQ(err, "Opening 'rtmp://h/app/***' failed\ntitle ?[2J? caf\xc3\xa9\n");
}

}  // namespace
}  // namespace orvel
