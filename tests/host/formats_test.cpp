// The table of output formats, row by row: each name finds its row and kind; each container and
// encoder is one FFmpeg has and can put together; a video row's file holds that container and
// those codecs; and the help and the messages name every row.
#include "host/output/formats.h"

#include <gtest/gtest.h>

#include <cmath>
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
    // The upper-case form checks that the lookup ignores case. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    std::string upper = f.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    switch (f.match) {
        case Match::Extension:
            // For ".mp4" these are "clip.mp4" and "a.b/Clip.MP4"; the dot in the directory must
            // not be taken for the start of the extension. The plain name has to stay first, as
            // the muxer test below uses element 0.
            return {std::string("clip") + f.name, "a.b/Clip" + upper};
        case Match::Sequence:
            // For ".png" these are "frames/f%05d.png" and "%d.PNG": a padded number field and a
            // bare one.
            return {std::string("frames/f%05d") + f.name, "%d" + upper};
        case Match::Exact:
            return {f.name};
        case Match::Scheme:
            // The row's name is the beginning of the URL, completed here with a host, a port and a
            // path.
            return {std::string(f.name) + "localhost:1/app/key"};
    }
    // A new Match kind needs its own case above: with no names returned, the lookup test would
    // pass over its rows without checking anything.
    return {};
}

// A sequence row is marked, so that a message tells it from an extension row that would show the
// same name.
std::string RowName(const OutputFormat& f) {
    return f.Shown() + (f.match == Match::Sequence ? " (sequence)" : "");
}

TEST(FormatsTest, EveryRowIsFoundByItsNames) {
    for (const OutputFormat& f : OutputFormats()) {
        for (const std::string& name : NamesFor(f)) {
            Result<const OutputFormat*> found = FindOutputFormat(name);
            ASSERT_TRUE(found) << name << ": " << found.message();
            // Addresses are compared, not contents: the lookup has to return this very row of the
            // table, so a row hidden behind an earlier one that matches the same name is caught.
            EXPECT_EQ(*found, &f) << name << " found " << RowName(**found);
            Result<OutputKind> kind = KindOfOutput(name);
            ASSERT_TRUE(kind) << name;
            EXPECT_EQ(*kind, f.kind) << name;
            // Only the rows matched by scheme count as live; files and sequences must not.
            EXPECT_EQ(IsLiveOutput(name), f.match == Match::Scheme) << name;
        }
    }
}

TEST(FormatsTest, NamesOfNoRowAreRefusedNamingTheChoices) {
    // Each message is the beginning of the expected error. "dir.v2/noext" has a dot only in its
    // directory and so counts as having no extension, and "f%d%d.png" has two number fields where
    // one is allowed.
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
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(found.message().rfind(c.message, 0), 0u) << found.message();
    }
    // The choices offered are every file row's name.
    const std::string message = FindOutputFormat("clip.xyz").message();
    // The leading space makes the match begin where a name begins, not in the middle of another
    // word. Sequence and scheme rows are not looked for.
    for (const OutputFormat& f : OutputFormats())
        if (f.match == Match::Extension || f.match == Match::Exact)
            EXPECT_NE(message.find(std::string(" ") + f.name), std::string::npos)
                << f.name << " in: " << message;
}

TEST(FormatsTest, EveryContainerAndEncoderIsFFmpegsAndTheyFit) {
    for (const OutputFormat& f : OutputFormats()) {
        // A row may have no muxer; the checks of the container are then skipped and only its
        // encoders are looked up.
        const AVOutputFormat* muxer =
            f.muxer ? av_guess_format(f.muxer, nullptr, nullptr) : nullptr;
        if (f.muxer) ASSERT_NE(muxer, nullptr) << RowName(f) << ": no muxer " << f.muxer;
        // The muxer FFmpeg itself writes a file of that name with.
        if (f.muxer && f.match == Match::Extension) {
            // Given only a file name, FFmpeg chooses by extension. Its choice must be the row's
            // muxer, so that a name means the same here as it does to ffmpeg.
            const AVOutputFormat* own = av_guess_format(nullptr, NamesFor(f)[0].c_str(), nullptr);
            ASSERT_NE(own, nullptr) << RowName(f);
            EXPECT_STREQ(own->name, f.muxer) << RowName(f);
        }
        // The alpha encoding is looked at only where the row says it carries alpha; otherwise its
        // fields need not be filled in.
        std::vector<const Encoding*> encodings = {&f.opaque};
        if (f.carriesAlpha) encodings.push_back(&f.alpha);
        for (const Encoding* e : encodings) {
            ASSERT_NE(e->pixels, AV_PIX_FMT_NONE) << RowName(f);
            // Pairs each encoder's name with the codec id the encoding claims for it, first for
            // the picture, then for the sound, so that one body checks both.
            for (auto [name, id] :
                 {std::pair{e->videoEncoder ? e->videoEncoder->name : nullptr, e->video()},
                  std::pair{e->audioCodec ? e->audioCodec->encoder : nullptr, e->audio()}}) {
                // No name means the encoding has no such stream, or no FFmpeg encoder for it.
                if (!name) continue;
                const AVCodec* codec = avcodec_find_encoder_by_name(name);
                ASSERT_NE(codec, nullptr) << RowName(f) << ": no encoder " << name;
                // An encoder can exist and still make another codec than the row says; comparing
                // the ids catches that.
                EXPECT_EQ(codec->id, id) << RowName(f) << ": " << name;
                // 1: it can; 0: it cannot; below 0: the muxer does not say (its file is checked
                // below for the video rows).
                if (muxer)
                    EXPECT_NE(avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL), 0)
                        << RowName(f) << ": " << f.muxer << " cannot hold " << name;
            }
            // Without a quality scale there is no range to check; with one, the default must lie
            // within it, ends included.
            if (e->crf().given()) {
                EXPECT_LE(e->crf().min, e->crf().byDefault) << RowName(f);
                EXPECT_LE(e->crf().byDefault, e->crf().max) << RowName(f);
            }
        }
    }
}

// Two frames and their sound, in the pixels the sink asks for.
Status WriteClip(FrameSink& sink, int width, int height) {
    // A tenth of a second of interleaved stereo, the length of one picture at the 10 frames a
    // second the caller sets. Both pictures get the same constant level.
    std::vector<float> sound(static_cast<size_t>(kAnalysisRate / 10) * 2, 0.1f);
    for (int64_t n = 0; n < 2; ++n) {
        FramePtr picture(av_frame_alloc());
        picture->format = sink.pixelFormat();
        picture->width = width;
        picture->height = height;
        // Format and size must be set before this call, which works out the planes from them; 0
        // leaves the alignment to FFmpeg.
        if (av_frame_get_buffer(picture.get(), 0) < 0) return Fail("no frame");
        // The loop ends at the first missing buffer, so it fits packed pixels with one plane as
        // well as planar ones with three or four. Padding is filled too, which does no harm.
        for (int plane = 0; plane < 4 && picture->buf[plane]; ++plane)
            std::memset(picture->buf[plane]->data, 100, picture->buf[plane]->size);
        // The sink counts sound in frames, not floats, hence half the vector's size. The first
        // failure ends the clip and goes to the caller.
        if (Status s = sink.WriteSound(sound.data(), sound.size() / 2); !s) return s;
        if (Status s = sink.Write(n, std::move(picture)); !s) return s;
    }
    return sink.Finish();
}

TEST(FormatsTest, AVideoRowsFileHoldsItsContainerAndCodecs) {
    test::TempDir dir;
    for (const OutputFormat& f : OutputFormats()) {
        if (f.kind != OutputKind::Video) continue;
        // Runs a row twice if it carries alpha, once opaque and once transparent, with a file name
        // for each.
        for (bool transparent : {false, true}) {
            if (transparent && !f.carriesAlpha) continue;
            const Encoding& e = f.EncodingFor(transparent);
            const std::string path =
                dir / (std::string("clip") + (transparent ? "-alpha" : "") + f.name);
            VideoSettings settings{64, 36, FrameRate{10, 1}, e.crf().byDefault, "ultrafast"};
            settings.transparent = transparent;
            Result<std::unique_ptr<FrameSink>> sink = OpenVideoSink(path, settings);
            ASSERT_TRUE(sink) << path << ": " << sink.message();
            // The sink must ask for the pixels of the encoding chosen, as WriteClip builds its
            // pictures from that answer.
            EXPECT_EQ((*sink)->pixelFormat(), e.pixels) << path;
            ASSERT_TRUE(WriteClip(**sink, 64, 36)) << path;

            AVFormatContext* raw = nullptr;
            ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0) << path;
            // avformat_open_input frees the context itself when it fails, so InputPtr takes it
            // over only after success.
            InputPtr input(raw);
            ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0) << path;
            // The demuxer of the muxer's name, where FFmpeg has one (it reads "ipod" as "mp4").
            if (const AVInputFormat* same = av_find_input_format(f.muxer))
                EXPECT_EQ(input->iformat, same)
                    << path << " is " << input->iformat->name << ", not " << f.muxer;
            std::vector<AVCodecID> codecs;
            for (unsigned i = 0; i < input->nb_streams; ++i)
                codecs.push_back(input->streams[i]->codecpar->codec_id);
            // Comparing whole lists also fixes the number and order of streams: the picture first,
            // the sound second and nothing else.
            EXPECT_EQ(codecs, (std::vector<AVCodecID>{e.video(), e.audio()})) << path;
        }
    }
}

// What a video file plays, as a player decodes it: each picture's time and its first plane's
// mean level, and the time the sound first rises past `threshold`.
struct Played {
    std::vector<std::pair<double, double>> pictures;  // (seconds, mean of plane 0)
    // Stays -1 if the sound never passes the threshold; against a first picture at 0 the test then
    // sees -1 instead of 0.5 and fails.
    double soundRises = -1;
};

// Reads the packets in file order, feeds each to its stream's decoder and collects what comes out,
// then drains the decoders. A file that cannot be opened gives an empty result, which the caller's
// count of pictures catches.
Played Play(const std::string& path, float threshold) {
    Played played;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return played;
    InputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return played;
    // One slot for each stream, at the stream's own index. A slot stays or becomes null if there
    // is no decoder or it does not open, and its packets are skipped.
    std::vector<CodecPtr> decoders(input->nb_streams);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) continue;
        decoders[i].reset(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(decoders[i].get(), par);
        // Tells the decoder the unit of its packets' times. FFmpeg needs it to move a frame's time
        // on when it drops an encoder's padding samples, and this test measures just such shifts.
        decoders[i]->pkt_timebase = input->streams[i]->time_base;
        if (avcodec_open2(decoders[i].get(), codec, nullptr) < 0) decoders[i].reset();
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    auto receive = [&](unsigned i) {
        const AVStream* stream = input->streams[i];
        // One packet can yield no frame, one or several. A negative result, whether for more input
        // or for the end, stops the loop until the next packet.
        while (avcodec_receive_frame(decoders[i].get(), frame.get()) >= 0) {
            const double at =
                static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                // Rows start linesize[0] bytes apart, which can be more than the width, so padding
                // stays out of the mean. Each sample is read as one byte.
                double sum = 0;
                for (int y = 0; y < frame->height; ++y)
                    for (int x = 0; x < frame->width; ++x)
                        sum += frame->data[0][y * frame->linesize[0] + x];
                played.pictures.emplace_back(at, sum / (frame->width * frame->height));
            } else if (played.soundRises < 0 && frame->format == AV_SAMPLE_FMT_FLTP) {
                // In planar float each channel has its own array, and the first is enough here.
                // Sound in another sample format is ignored and leaves soundRises at -1.
                const auto* left = reinterpret_cast<const float*>(frame->extended_data[0]);
                for (int k = 0; k < frame->nb_samples; ++k)
                    if (std::fabs(left[k]) > threshold) {
                        // The frame's time plus the sample's place in it: sample 480 at 48000 Hz
                        // comes 10 ms after the frame's start. Later frames are skipped once this
                        // is set.
                        played.soundRises = at + static_cast<double>(k) / frame->sample_rate;
                        break;
                    }
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const auto i = static_cast<unsigned>(packet->stream_index);
        if (decoders[i] && avcodec_send_packet(decoders[i].get(), packet.get()) >= 0) receive(i);
        av_packet_unref(packet.get());
    }
    // A null packet tells a decoder that the input is over, and it gives up the frames it still
    // holds for reordering. Without this the last pictures could be missing.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (decoders[i] && avcodec_send_packet(decoders[i].get(), nullptr) >= 0) receive(i);
    return played;
}

// Every container plays the same pictures at the same times against its sound: the first
// picture at zero, each picture at its frame's time with its own content, and a sound that starts
// half a second in heard half a second after the first picture (the AAC encoder's delay once
// moved Matroska's, MPEG-TS's and FLV's pictures 21 ms later than their sound, Opus's WebM's 7).
TEST(FormatsTest, EveryVideoRowPlaysPicturesAndSoundTogether) {
    test::TempDir dir;
    // 1.2 s in all; the sound sets in with picture 5.
    constexpr int kFrames = 12, kFps = 10;
    constexpr double kSoundStarts = 0.5;
    constexpr float kLoud = 0.5f;
    const size_t perFrame = kAnalysisRate / kFps;
    for (const OutputFormat& f : OutputFormats()) {
        if (f.kind != OutputKind::Video) continue;
        const std::string path = dir / (std::string("clip") + f.name);
        VideoSettings settings{64, 36, FrameRate{kFps, 1}, 10, "ultrafast"};
        Result<std::unique_ptr<FrameSink>> sink = OpenVideoSink(path, settings);
        ASSERT_TRUE(sink) << path << ": " << sink.message();
        for (int n = 0; n < kFrames; ++n) {
            std::vector<float> sound(perFrame * 2, 0.0f);
            for (size_t k = 0; k < perFrame; ++k) {
                // Time runs on across pictures, so the sine has no jump where one block of sound
                // meets the next.
                const double t = static_cast<double>(n * perFrame + k) / kAnalysisRate;
                if (t >= kSoundStarts)
                    sound[2 * k] = sound[2 * k + 1] =
                        kLoud * static_cast<float>(std::sin(2 * M_PI * 1000 * (t - kSoundStarts)));
            }
            ASSERT_TRUE((*sink)->WriteSound(sound.data(), perFrame)) << path;
            FramePtr picture(av_frame_alloc());
            picture->format = (*sink)->pixelFormat();
            picture->width = 64;
            picture->height = 36;
            ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
            // The first plane goes up by 15 a picture, from 40 to 205, so its mean tells which
            // picture it is. The other planes stay at 128, which is neutral chroma.
            for (int plane = 0; plane < 4 && picture->buf[plane]; ++plane)
                std::memset(picture->buf[plane]->data, plane == 0 ? 40 + 15 * n : 128,
                            picture->buf[plane]->size);
            ASSERT_TRUE((*sink)->Write(n, std::move(picture))) << path;
        }
        ASSERT_TRUE((*sink)->Finish()) << path;

        // The sine starts from zero and reaches half its height after a twelfth of its 1 ms
        // period, about 0.08 ms, so this threshold adds next to nothing to the time measured.
        const Played played = Play(path, kLoud / 2);
        // Has to stop the test on a mismatch, as the loop below indexes the pictures by number.
        ASSERT_EQ(played.pictures.size(), static_cast<size_t>(kFrames)) << path;
        for (int n = 0; n < kFrames; ++n) {
            EXPECT_NEAR(played.pictures[n].first, static_cast<double>(n) / kFps, 0.002)
                << path << ": picture " << n;
            // A tolerance of 4 is under half the step of 15, so a neighbouring picture cannot pass
            // for this one.
            EXPECT_NEAR(played.pictures[n].second, 40 + 15 * n, 4) << path << ": picture " << n;
        }
        EXPECT_NEAR(played.soundRises - played.pictures[0].first, kSoundStarts, 0.003) << path;
    }
}

TEST(FormatsTest, TheRenderHelpNamesEveryRow) {
    const test::RunResult help = test::Run({ORVEL_PROGRAM, "render", "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    for (const OutputFormat& f : OutputFormats()) {
        // The space after the name keeps a longer name that begins alike from counting as this
        // one.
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
    // Cuts out the option's own line, since the rest of the help names the extensions as well.
    const std::string formatHelp = help.out.substr(format, help.out.find('\n', format) - format);
    // Checks both ways: a row a batch can write must be named and any other must not. The option
    // lists extensions without the dot, so ".mp4" is looked for as "mp4".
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
        // The closing bracket is not part of the search, so the help may go on after the codec's
        // own words.
        EXPECT_NE(help.out.find(std::string(c.name) + (*c.help ? " (" + std::string(c.help) : "")),
                  std::string::npos)
            << c.name;
        ASSERT_FALSE(c.encoders.empty()) << c.name;
        // The index runs up to and including kPresetCount: that last slot is the speed used when
        // no preset is given. A codec without a quality scale must have null in every slot.
        for (const VideoEncoder* e : c.encoders)
            for (int p = 0; p <= kPresetCount; ++p)
                // A codec with a quality scale takes --preset, so each encoder has every speed.
                EXPECT_EQ(e->speeds[p] != nullptr, c.crf.given())
                    << e->name << " preset " << (p < kPresetCount ? kPresets[p] : "(none)");
    }
    for (const AudioCodec& a : AudioCodecs())
        EXPECT_NE(help.out.find(std::string(a.name) + ","), std::string::npos) << a.name;
    for (const char* preset : kPresets) EXPECT_NE(help.out.find(preset), std::string::npos);
    // The empty name maps to that extra slot, a known one to its place in kPresets, and an unknown
    // one to -1, which must not be used as an index.
    EXPECT_EQ(PresetIndex(""), kPresetCount);
    EXPECT_EQ(PresetIndex("fast"), 4);
    EXPECT_EQ(PresetIndex("placebo"), -1);
}

}  // namespace
}  // namespace orvel
