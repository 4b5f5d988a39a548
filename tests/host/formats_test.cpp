// The table of output formats, row by row: each name finds its row and kind; each container and
// encoder is one FFmpeg has and can put together; a video row's file holds that container and
// those codecs; and the help and the messages name every row.
#include "host/output/formats.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/output/sink.h"
#include "tests/host/host_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace orvel {
namespace {

using Match = OutputFormat::Match;

// Names that ask for the row, as users write them.
std::vector<std::string> NamesFor(const OutputFormat& f) {
    std::string upper = f.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    switch (f.match) {
        case Match::Extension:
            return {std::string("clip") + f.name, "a.b/Clip" + upper};
        case Match::Sequence:
            return {std::string("frames/f%05d") + f.name, "%d" + upper};
        case Match::Exact:
            return {f.name};
        case Match::Scheme:
            return {std::string(f.name) + "localhost:1/app/key"};
    }
    return {};
}

std::string RowName(const OutputFormat& f) {
    return f.Shown() + (f.match == Match::Sequence ? " (sequence)" : "");
}

TEST(FormatsTest, EveryRowIsFoundByItsNames) {
    for (const OutputFormat& f : OutputFormats()) {
        for (const std::string& name : NamesFor(f)) {
            Result<const OutputFormat*> found = FindOutputFormat(name);
            ASSERT_TRUE(found) << name << ": " << found.message();
            EXPECT_EQ(*found, &f) << name << " found " << RowName(**found);
            Result<OutputKind> kind = KindOfOutput(name);
            ASSERT_TRUE(kind) << name;
            EXPECT_EQ(*kind, f.kind) << name;
            EXPECT_EQ(IsLiveOutput(name), f.match == Match::Scheme) << name;
        }
    }
}

TEST(FormatsTest, NamesOfNoRowAreRefusedNamingTheChoices) {
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {{"clip.xyz", "clip.xyz: unknown output extension '.xyz'; use "},
                 {"noext", "noext: no file extension; use "},
                 {"dir.v2/noext", "dir.v2/noext: no file extension; use "},
                 {"f%d%d.png", "f%d%d.png: a picture sequence's name takes one number field"}};
    for (const Case& c : cases) {
        Result<const OutputFormat*> found = FindOutputFormat(c.name);
        ASSERT_FALSE(found) << c.name;
        EXPECT_EQ(found.message().rfind(c.message, 0), 0u) << found.message();
    }
    // The choices offered are every file row's name.
    const std::string message = FindOutputFormat("clip.xyz").message();
    for (const OutputFormat& f : OutputFormats())
        if (f.match == Match::Extension || f.match == Match::Exact)
            EXPECT_NE(message.find(std::string(" ") + f.name), std::string::npos)
                << f.name << " in: " << message;
}

TEST(FormatsTest, EveryContainerAndEncoderIsFFmpegsAndTheyFit) {
    for (const OutputFormat& f : OutputFormats()) {
        const AVOutputFormat* muxer =
            f.muxer ? av_guess_format(f.muxer, nullptr, nullptr) : nullptr;
        if (f.muxer) ASSERT_NE(muxer, nullptr) << RowName(f) << ": no muxer " << f.muxer;
        // The muxer FFmpeg itself writes a file of that name with.
        if (f.muxer && f.match == Match::Extension) {
            const AVOutputFormat* own = av_guess_format(nullptr, NamesFor(f)[0].c_str(), nullptr);
            ASSERT_NE(own, nullptr) << RowName(f);
            EXPECT_STREQ(own->name, f.muxer) << RowName(f);
        }
        std::vector<const Encoding*> encodings = {&f.opaque};
        if (f.carriesAlpha) encodings.push_back(&f.alpha);
        for (const Encoding* e : encodings) {
            ASSERT_NE(e->pixels, AV_PIX_FMT_NONE) << RowName(f);
            for (auto [name, id] :
                 {std::pair{e->videoEncoder ? e->videoEncoder->name : nullptr, e->video()},
                  std::pair{e->audioCodec ? e->audioCodec->encoder : nullptr, e->audio()}}) {
                if (!name) continue;
                const AVCodec* codec = avcodec_find_encoder_by_name(name);
                ASSERT_NE(codec, nullptr) << RowName(f) << ": no encoder " << name;
                EXPECT_EQ(codec->id, id) << RowName(f) << ": " << name;
                // 1: it can; 0: it cannot; below 0: the muxer does not say (its file is checked
                // below for the video rows).
                if (muxer)
                    EXPECT_NE(avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL), 0)
                        << RowName(f) << ": " << f.muxer << " cannot hold " << name;
            }
            if (e->crf().given()) {
                EXPECT_LE(e->crf().min, e->crf().byDefault) << RowName(f);
                EXPECT_LE(e->crf().byDefault, e->crf().max) << RowName(f);
            }
        }
    }
}

// Two frames and their sound, in the pixels the sink asks for.
Status WriteClip(FrameSink& sink, int width, int height) {
    std::vector<float> sound(static_cast<size_t>(kAnalysisRate / 10) * 2, 0.1f);
    for (int64_t n = 0; n < 2; ++n) {
        FramePtr picture(av_frame_alloc());
        picture->format = sink.pixelFormat();
        picture->width = width;
        picture->height = height;
        if (av_frame_get_buffer(picture.get(), 0) < 0) return Fail("no frame");
        for (int plane = 0; plane < 4 && picture->buf[plane]; ++plane)
            std::memset(picture->buf[plane]->data, 100, picture->buf[plane]->size);
        if (Status s = sink.WriteSound(sound.data(), sound.size() / 2); !s) return s;
        if (Status s = sink.Write(n, std::move(picture)); !s) return s;
    }
    return sink.Finish();
}

TEST(FormatsTest, AVideoRowsFileHoldsItsContainerAndCodecs) {
    test::TempDir dir;
    for (const OutputFormat& f : OutputFormats()) {
        if (f.kind != OutputKind::Video) continue;
        for (bool transparent : {false, true}) {
            if (transparent && !f.carriesAlpha) continue;
            const Encoding& e = f.EncodingFor(transparent);
            const std::string path =
                dir / (std::string("clip") + (transparent ? "-alpha" : "") + f.name);
            VideoSettings settings{64, 36, FrameRate{10, 1}, e.crf().byDefault, "ultrafast"};
            settings.transparent = transparent;
            Result<std::unique_ptr<FrameSink>> sink = OpenVideoSink(path, settings);
            ASSERT_TRUE(sink) << path << ": " << sink.message();
            EXPECT_EQ((*sink)->pixelFormat(), e.pixels) << path;
            ASSERT_TRUE(WriteClip(**sink, 64, 36)) << path;

            AVFormatContext* raw = nullptr;
            ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0) << path;
            InputPtr input(raw);
            ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0) << path;
            // The demuxer of the muxer's name, where FFmpeg has one (it reads "ipod" as "mp4").
            if (const AVInputFormat* same = av_find_input_format(f.muxer))
                EXPECT_EQ(input->iformat, same)
                    << path << " is " << input->iformat->name << ", not " << f.muxer;
            std::vector<AVCodecID> codecs;
            for (unsigned i = 0; i < input->nb_streams; ++i)
                codecs.push_back(input->streams[i]->codecpar->codec_id);
            EXPECT_EQ(codecs, (std::vector<AVCodecID>{e.video(), e.audio()})) << path;
        }
    }
}

TEST(FormatsTest, TheRenderHelpNamesEveryRow) {
    const test::RunResult help = test::Run({ORVEL_PROGRAM, "render", "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    for (const OutputFormat& f : OutputFormats()) {
        EXPECT_NE(help.out.find(f.Shown() + " "), std::string::npos) << RowName(f);
        EXPECT_NE(help.out.find(f.help), std::string::npos) << RowName(f) << ": " << f.help;
        if (f.carriesAlpha)
            EXPECT_NE(help.out.find(std::string(f.name) + " (" + f.alpha.help + ")"),
                      std::string::npos)
                << RowName(f) << " under --transparent";
    }
    // A batch's --format names the rows a batch can write.
    const size_t format = help.out.find("--format EXT");
    ASSERT_NE(format, std::string::npos);
    const std::string formatHelp = help.out.substr(format, help.out.find('\n', format) - format);
    for (const OutputFormat& f : OutputFormats())
        if (f.match == Match::Extension)
            EXPECT_EQ(formatHelp.find(std::string(f.name).substr(1)) != std::string::npos, f.batch)
                << RowName(f) << " in: " << formatHelp;
}

// A codec is one row: its encoders say what every --preset means to them, and the help's lists
// of codecs and presets come from the rows.
TEST(FormatsTest, EveryCodecRowIsWholeAndInTheHelp) {
    const test::RunResult help = test::Run({ORVEL_PROGRAM, "render", "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    for (const VideoCodec& c : VideoCodecs()) {
        EXPECT_NE(help.out.find(std::string(c.name) + (*c.help ? " (" + std::string(c.help) : "")),
                  std::string::npos)
            << c.name;
        ASSERT_FALSE(c.encoders.empty()) << c.name;
        for (const VideoEncoder* e : c.encoders)
            for (int p = 0; p <= kPresetCount; ++p)
                // A codec with a quality scale takes --preset, so each encoder has every speed.
                EXPECT_EQ(e->speeds[p] != nullptr, c.crf.given())
                    << e->name << " preset " << (p < kPresetCount ? kPresets[p] : "(none)");
    }
    for (const AudioCodec& a : AudioCodecs())
        EXPECT_NE(help.out.find(std::string(a.name) + ","), std::string::npos) << a.name;
    for (const char* preset : kPresets) EXPECT_NE(help.out.find(preset), std::string::npos);
    EXPECT_EQ(PresetIndex(""), kPresetCount);
    EXPECT_EQ(PresetIndex("fast"), 4);
    EXPECT_EQ(PresetIndex("placebo"), -1);
}

}  // namespace
}  // namespace orvel
