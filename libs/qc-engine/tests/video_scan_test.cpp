/*
 * Checks the built-in video scan on whole movies and the picture conversion on hand-made frames.
 * Whole-movie tests go through scan(), which gathers the frames in callback order next to the
 * final result. Their movies come straight from ffmpeg, or from write_movie(), which puts samples
 * from load_samples() or invented ones behind a movie box that a test can alter. The conversion
 * tests skip the container and the decoder and pass an AVFrame to to_analysis_image(). In both
 * cases an image is three full-size 8-bit planes, Y′, Cb and Cr, one after another, so chroma
 * starts at width × height.
 */
#include "picture_scan/video/video_scan.hpp"

#include "decode/libav/handles.hpp"
#include "picture_scan/video/analysis_image.hpp"

#include "qc_test/fixtures.hpp"
#include "tests/movie_builder.hpp"

#include <isobmff/isobmff.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace {

using qc::AnalysisFrame;
using qc::CancelFlag;

// The frames stay available when the result is an error, so a test can check both how the scan
// ended and how far it got.
struct ScanRun {
    qc::Result<void> result;
    std::vector<AnalysisFrame> frames;
};

// Scans the first track; `on_frame` may cancel or fail after seeing the frame.
ScanRun scan(const std::filesystem::path& movie, std::uint64_t width, std::uint64_t height,
             const std::function<qc::Result<void>(std::size_t)>& after = {},
             const CancelFlag& cancel = {}, std::uint64_t track = 0) {
    ScanRun run;
    qc::FrameCallback on_frame = [&](AnalysisFrame frame) -> qc::Result<void> {
        // The frame is stored before `after` runs, so a frame whose callback cancels or fails is
        // still counted. `after` gets the zero-based index of that frame.
        run.frames.push_back(std::move(frame));
        return after ? after(run.frames.size() - 1) : qc::Result<void>{};
    };
    run.result = qc::scan_video_builtin(movie, track, width, height, cancel, on_frame);
    return run;
}

double mean_luma(const AnalysisFrame& frame, std::size_t plane_size) {
    return std::accumulate(frame.image.begin(), frame.image.begin() + plane_size, 0.0) / plane_size;
}

std::vector<std::string> flash_movie_args(const std::string& codec_args) {
    // 50 frames of detail, black at frames 10-14, white at frame 30.
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=s=320x180:r=25:d=2",
                                     "-vf",
                                     "drawbox=c=black:t=fill:enable='between(n,10,14)',"
                                     "drawbox=c=white:t=fill:enable='eq(n,30)'"};
    // Splits at white space, so a single ffmpeg argument in codec_args cannot contain a space. The
    // words follow the input and therefore act as output options.
    std::istringstream words(codec_args);
    for (std::string word; words >> word;)
        args.push_back(word);
    return args;
}

struct CodecCase {
    // Doubles as the movie's file name and the source of the test name, so it needs the
    // three-character "vs_" prefix and a dot before the extension.
    const char* name;
    const char* args;
};

class FlashMovie : public testing::TestWithParam<CodecCase> {};

TEST_P(FlashMovie, HandsOverEveryFrameAtItsTimeWithBlackAndFlashWhereDrawn) {
    const auto movie = qc_test::ffmpeg_movie(GetParam().name, flash_movie_args(GetParam().args));
    // 80 × 45 is a quarter of 320 × 180 in each direction.
    const auto run = scan(movie, 80, 45);
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(run.frames.size(), 50u);
    for (std::size_t n = 0; n < run.frames.size(); ++n) {
        const AnalysisFrame& f = run.frames[n];
        // Times must rise by 0.04 s in display order, also for the movies stored with B-frames:
        // frame 30 is due at 1.2 s.
        EXPECT_NEAR(f.time, n / 25.0, 1e-9) << n;
        ASSERT_TRUE(f.duration.has_value());
        EXPECT_NEAR(*f.duration, 0.04, 1e-9);
        // Chroma is brought to the size of luma, so the image has 3 × 80 × 45 = 10800 bytes
        // although the source is 4:2:0.
        ASSERT_EQ(f.image.size(), 3u * 80 * 45);
        const double luma = mean_luma(f, 80 * 45);
        // Drawn black and white should come out as 0 and 255 after range expansion; the margins of
        // 2 leave room for lossy coding. The wide band for the other frames shows that black or
        // white has not leaked into a neighbour.
        if (n >= 10 && n <= 14)
            EXPECT_LT(luma, 2.0) << n;
        else if (n == 30)
            EXPECT_GT(luma, 253.0) << n;
        else
            EXPECT_TRUE(luma > 20 && luma < 235) << n << ": " << luma;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, FlashMovie,
    testing::Values(CodecCase{"vs_h264_bframes.mp4", "-c:v libx264 -bf 3 -g 25 -pix_fmt yuv420p"},
                    CodecCase{"vs_hevc.mp4",
                              "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p"},
                    CodecCase{"vs_mjpeg.mov", "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p"},
                    CodecCase{"vs_h264_10bit.mov", "-c:v libx264 -bf 2 -pix_fmt yuv420p10le"},
                    CodecCase{"vs_hevc_10bit.mp4",
                              "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le"}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names, so the prefix
        // and the extension are cut: "vs_h264_bframes.mp4" becomes "h264_bframes".
        return name.substr(3, name.find('.') - 3);
    });

TEST(VideoScan, MatchesFfmpegsOwnDecodeFrameByFrame) {
    // B-frames: pictures come back in another order than the samples go in.
    const auto movie = qc_test::ffmpeg_movie(
        "vs_h264_bframes.mp4", flash_movie_args("-c:v libx264 -bf 3 -g 25 -pix_fmt yuv420p"));
    qc_test::TempDir dir;
    const auto raw = dir / "frames.yuv";
    const auto decoded = qc_test::run_command({"ffmpeg", "-v", "error", "-i", movie.string(), "-f",
                                               "rawvideo", "-pix_fmt", "yuv420p", raw.string()});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.errors;
    const auto bytes = qc_test::read_file(raw);
    // W and H are the movie's size, w and h the scan's. The factor of 5 in both directions is odd,
    // so each output sample has a single centre sample in the luma plane.
    const std::size_t W = 320, H = 180, w = 64, h = 36;
    // 4:2:0 with 8 bits takes one luma byte and half a chroma byte per pixel: 320 × 180 × 3 / 2 =
    // 86400 bytes.
    const std::size_t frame_size = W * H * 3 / 2;
    ASSERT_EQ(bytes.size(), 50 * frame_size);

    const auto run = scan(movie, w, h);
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(run.frames.size(), 50u);
    for (std::size_t n = 0; n < 50; ++n) {
        // The raw frame holds Y, then Cb and Cr at a quarter of its size each, so Cr begins at W ×
        // H × 5 / 4.
        const std::uint8_t* planes[3] = {bytes.data() + n * frame_size,
                                         bytes.data() + n * frame_size + W * H,
                                         bytes.data() + n * frame_size + W * H * 5 / 4};
        std::size_t mismatches = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t pw = k ? W / 2 : W, ph = k ? H / 2 : H;
            // Limited-range luma spans 16 to 235 (219 steps) and chroma 16 to 240 (224 steps).
            // Both are stretched to 0 to 255 from an offset of 16.
            const float d = k ? 224.0f : 219.0f;
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    // Takes the source sample at the centre of the output cell. For luma x = 1
                    // that is 3 × 320 / 128 = 7, the middle of columns 5 to 9. The order of
                    // operations matters: the row must be truncated to a whole number before it is
                    // multiplied by pw, or the index would land in the middle of a row.
                    const float s =
                        planes[k][(2 * y + 1) * ph / (2 * h) * pw + (2 * x + 1) * pw / (2 * w)];
                    // Neutral chroma 128 gives 112 × 255 / 224 = 127.5, which std::round takes up
                    // to 128. The comparison is exact, so the scan has to round halves the same
                    // way.
                    const float v = std::clamp(std::round((s - 16.0f) * 255.0f / d), 0.0f, 255.0f);
                    // Counted instead of asserted here, so a bad frame gives one failure with a
                    // total and not thousands of lines.
                    mismatches += run.frames[n].image[k * w * h + y * w + x] != std::uint8_t(v);
                }
        }
        EXPECT_EQ(mismatches, 0u) << "frame " << n;
    }
}

// ---- Colour handling on whole movies ----

struct ColorCase {
    // Follows the same "vs_" and extension pattern as CodecCase::name, because the test name is
    // cut from it in the same way.
    const char* name;
    const char* args;
    const char* error; // nullptr: scanned
};

class ColorMovie : public testing::TestWithParam<ColorCase> {};

TEST_P(ColorMovie, ScansOrRefuses) {
    // 0.2 s at 25 frames per second makes the five frames expected below.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=red:s=64x64:r=25:d=0.2"};
    std::istringstream words(GetParam().args);
    for (std::string word; words >> word;)
        args.push_back(word);
    const auto movie = qc_test::ffmpeg_movie(GetParam().name, args);
    const auto run = scan(movie, 16, 16);
    if (GetParam().error) {
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), GetParam().error);
        return;
    }
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(run.frames.size(), 5u);
    // Pure red as Y′CbCr: Y′ 76, Cb 85, Cr 255 (clamped).
    const auto& image = run.frames[0].image;
    // Each plane has 16 × 16 samples, so 256 and 512 are the first Cb and Cr. Y′ is 0.299 × 255 ≈
    // 76 and Cb is 128 − 0.1687 × 255 ≈ 85; Cr would be 128 + 0.5 × 255 = 255.5.
    EXPECT_NEAR(image[0], 76, 1);
    EXPECT_NEAR(image[256], 85, 1);
    EXPECT_NEAR(image[512], 255, 1);
}

// Used for whole scans and for direct conversions alike, so the conversion's message has to pass
// through the scan without a prefix.
constexpr const char* kNeedsFfmpeg = "This video’s color format requires FFmpeg scanning.";

INSTANTIATE_TEST_SUITE_P(
    Colors, ColorMovie,
    testing::Values(
        // RGB through planar GBR, identity matrix.
        ColorCase{"vs_x264rgb.mp4", "-c:v libx264rgb -qp 0", nullptr},
        // 4:2:0 cannot hold G, B, R.
        ColorCase{"vs_identity_420.mp4", "-c:v libx264 -pix_fmt yuv420p -colorspace rgb",
                  kNeedsFfmpeg},
        // XYZ primaries: refused on the RGB path, converted on the Y′CbCr path.
        ColorCase{"vs_xyz_rgb.mp4",
                  "-c:v libx264 -pix_fmt yuv444p -colorspace rgb -color_primaries smpte428",
                  kNeedsFfmpeg},
        ColorCase{"vs_xyz_ycbcr.mp4",
                  "-c:v libx264 -qp 0 -pix_fmt yuv420p -colorspace bt709 -color_primaries smpte428",
                  nullptr}),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(3, name.find('.') - 3);
    });

// ---- Refusals and messages ----

TEST(VideoScan, OpeningErrors) {
    qc_test::TempDir dir;
    // The failures are ordered by how far the scan gets: opening the file, reading the container,
    // then choosing a track and a decoder.
    auto run = scan(dir / "missing.mov", 8, 8);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Opening the movie: No such file or directory");

    qc_test::write_file(dir / "junk.mov", {1, 2, 3});
    run = scan(dir / "junk.mov", 8, 8);
    ASSERT_FALSE(run.result);
    // Only the prefix is fixed here; the rest of the message depends on what the container reader
    // reports for three bytes.
    EXPECT_EQ(run.result.error().rfind("Reading the movie container: ", 0), 0u)
        << run.result.error();

    const auto prores = qc_test::ffmpeg_movie(
        "vs_prores.mov",
        {"-f", "lavfi", "-i", "color=c=gray:s=64x64:r=25:d=0.2", "-c:v", "prores_ks"});
    run = scan(prores, 8, 8);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "The built-in scan does not support this video codec.");

    // Track indices start at zero and this movie has only a video track, so index 1 is past the
    // end. The missing track must be reported, not the unsupported codec of track 0.
    run = scan(prores, 8, 8, {}, {}, 1);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "The video track is missing.");
}

TEST(VideoScan, CancellingWhileDrainingStopsBeforeTheNextPicture) {
    const auto movie = qc_test::ffmpeg_movie(
        "vs_h264_bframes.mp4", flash_movie_args("-c:v libx264 -bf 3 -g 25 -pix_fmt yuv420p"));
    // Stops at the first picture, in the middle, and at index 47, where two pictures are still to
    // come at the end of the movie.
    for (std::size_t stop_at : {0u, 20u, 47u}) {
        CancelFlag cancel;
        const auto run = scan(
            movie, 16, 9,
            [&](std::size_t n) {
                if (n == stop_at)
                    cancel.set();
                return qc::Result<void>{};
            },
            cancel);
        // Cancelling is not an error: the result is a success and the frames seen so far remain.
        // The picture that set the flag was already stored, hence stop_at + 1.
        EXPECT_TRUE(run.result) << run.result.error();
        EXPECT_EQ(run.frames.size(), stop_at + 1);
    }

    // A flag set before the scan begins must prevent even the first callback.
    CancelFlag before;
    before.set();
    const auto run = scan(movie, 16, 9, {}, before);
    EXPECT_TRUE(run.result);
    EXPECT_TRUE(run.frames.empty());
}

TEST(VideoScan, CallbackErrorEndsTheScanUnchanged) {
    const auto movie = qc_test::ffmpeg_movie(
        "vs_h264_bframes.mp4", flash_movie_args("-c:v libx264 -bf 3 -g 25 -pix_fmt yuv420p"));
    // Index 2 is the third picture, and scan() stores it before the failure, so three frames
    // remain. The error text must arrive without added context.
    const auto run = scan(movie, 16, 9, [](std::size_t n) -> qc::Result<void> {
        if (n == 2)
            return qc::fail("Frame refused.");
        return {};
    });
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Frame refused.");
    EXPECT_EQ(run.frames.size(), 3u);
}

// ---- Hand-built H.264 tracks ----

// Ten pictures of 64 × 64 without B-frames: one sample per tick at time scale 25.
struct H264Samples {
    // The decoder configuration as parsed from the movie; write_movie() puts it back unchanged as
    // the avcC payload.
    std::vector<std::uint8_t> avcc;
    std::vector<std::vector<std::uint8_t>> samples;
};

// Without B-frames the samples are stored in display order, so a sample's index is also its
// picture number. The tests on edits and timestamps rely on this.
H264Samples load_samples() {
    const auto movie = qc_test::ffmpeg_movie(
        "vs_h264_plain.mp4", {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=0.4", "-c:v", "libx264",
                              "-bf", "0", "-g", "5", "-pix_fmt", "yuv420p"});
    H264Samples out;
    const auto parsed = isobmff::open_file(movie);
    // An ASSERT macro returns without a value and cannot be used in this function, so a failure is
    // recorded and an empty result returned. Callers that depend on the ten samples assert the
    // count themselves.
    EXPECT_TRUE(parsed);
    if (!parsed)
        return out;
    const auto& track = parsed->tracks.at(0);
    out.avcc = track.stream.codec_config;
    const auto file = qc_test::read_file(movie);
    isobmff::SampleWalk walk(track);
    isobmff::Sample s;
    // An error from the walk ends the loop just as the end of the track does, and shows only as a
    // lower sample count.
    while (walk.next(s).value_or(false))
        out.samples.emplace_back(file.begin() + s.offset, file.begin() + s.offset + s.size);
    return out;
}

// Writes a movie with `samples` in one chunk per `chunk_sizes` entry (default one chunk) after
// the movie box; `adjust` changes the track first.
std::filesystem::path write_movie(const qc_test::TempDir& dir, const std::string& name,
                                  const H264Samples& source,
                                  const std::vector<std::vector<std::uint8_t>>& samples,
                                  const std::function<void(isobmff_test::TrackSpec&)>& adjust) {
    using namespace isobmff_test;
    TrackSpec t;
    // With 25 ticks per second and one tick per sample, sample n is decoded at n / 25 s.
    t.time_scale = 25;
    t.duration = samples.size();
    t.stts = {{std::uint32_t(samples.size()), 1}};
    t.entries = [&](BoxWriter& w) {
        write_visual_entry(w, "avc1", 64, 64,
                           [&](BoxWriter& c) { c.open("avcC").raw(source.avcc).close(); });
    };
    // Wraps the single-entry writer so that it runs entry_count times. The old function is
    // captured by copy, since a reference to t.entries would make the wrapper call itself. The
    // count is captured by pointer, so a value set later by `adjust` is used; copies of t still
    // point at this local t, which outlives both make_movie calls.
    t.entries = [entries = t.entries, count = &t.entry_count](BoxWriter& w) {
        for (std::uint32_t i = 0; i < *count; ++i)
            entries(w);
    };
    // One run starting at chunk 1: all samples in one chunk, using sample description 1.
    t.stsc = {{1, std::uint32_t(samples.size()), 1}};
    for (const auto& s : samples)
        t.sizes.push_back(std::uint32_t(s.size()));
    // Offsets are relative to the start of the sample data until the size of the movie box is
    // known, and `adjust` must give its own in the same form.
    t.chunk_offsets = {0};
    if (adjust)
        adjust(t);
    // The first build only measures. This relies on the movie box keeping its length when the
    // offsets change, and on `adjust` having run already, since edits and entries alter the size.
    // The movie time scale is 600, so a frame lasts 600 / 25 = 24 units.
    const std::size_t moov_size = make_movie({t}, 600, samples.size() * 24).size();
    // The 8 bytes are the size and type fields of the mdat box, which precede the first sample.
    for (auto& offset : t.chunk_offsets)
        offset += moov_size + 8;
    auto bytes = make_movie({t}, 600, samples.size() * 24);
    BoxWriter mdat;
    mdat.open("mdat");
    for (const auto& s : samples)
        mdat.raw(s);
    mdat.close();
    const auto tail = mdat.take();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const auto path = dir / name;
    qc_test::write_file(path, bytes);
    return path;
}

TEST(VideoScan, PlainEditAfterEmptyEditPlacesPicturesAndDropsUnshownOnes) {
    const auto source = load_samples();
    ASSERT_EQ(source.samples.size(), 10u);
    qc_test::TempDir dir;
    // One empty frame, then the media from frame 2 for 8 frames: frames 0 and 1 are decoded
    // (frame 2 depends on them) but not shown.
    const auto movie = write_movie(dir, "edits.mov", source, source.samples, [](auto& t) {
        // Edit durations count in the movie's 600ths of a second, media start times in the track's
        // 25ths. A start of -1 marks an empty edit and 0x10000 is normal speed in 16.16 fixed
        // point.
        t.edits = std::vector<isobmff_test::EditSpec>{{24, -1, 0x10000}, {8 * 24, 2, 0x10000}};
    });
    const auto run = scan(movie, 8, 8);
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(run.frames.size(), 8u);
    // The empty edit delays everything by one frame, so media frame 2 appears at 0.04 s and frame
    // 9 at 0.32 s.
    for (std::size_t n = 0; n < 8; ++n)
        EXPECT_NEAR(run.frames[n].time, (n + 1) / 25.0, 1e-9);
}

TEST(VideoScan, EditListsThatCannotBePlacedAreRefused) {
    const auto source = load_samples();
    qc_test::TempDir dir;
    using Edits = std::vector<isobmff_test::EditSpec>;
    // Each case departs from the one supported form, an optional empty edit followed by a single
    // plain edit at normal speed. The last one has an empty edit between two plain ones.
    const Edits cases[] = {
        {{120, 0, 0x10000}, {120, 5, 0x10000}}, // a second plain edit
        {{24, -1, 0x10000}, {120, 0, 0}},       // dwell
        {{120, 0, 0x20000}},                    // double speed
        {{120, 0, 0x10000}, {24, -1, 0x10000}, {120, 5, 0x10000}},
    };
    int n = 0;
    for (const Edits& edits : cases) {
        const auto movie = write_movie(dir, "e" + std::to_string(n++) + ".mov", source,
                                       source.samples, [&](auto& t) { t.edits = edits; });
        const auto run = scan(movie, 8, 8);
        // n was already incremented for the file name, so the message counts the cases from one.
        ASSERT_FALSE(run.result) << n;
        EXPECT_EQ(run.result.error(), "This video’s edit list requires the compatibility scanner.");
        // The edit list has to be judged before any picture is handed over, so that a caller never
        // gets part of a refused movie.
        EXPECT_TRUE(run.frames.empty());
    }
}

TEST(VideoScan, TrackLayoutRefusals) {
    const auto source = load_samples();
    ASSERT_EQ(source.samples.size(), 10u);
    qc_test::TempDir dir;

    // Samples 6 to 10 use a second description.
    auto movie = write_movie(dir, "two.mov", source, source.samples, [&](auto& t) {
        // The same entry is written twice, so the two descriptions have equal contents. The change
        // of index alone must lead to the refusal.
        t.entry_count = 2;
        // Chunk 1 holds five samples with description 1 and chunk 2 five with description 2. The
        // second chunk therefore starts after the bytes of the first five samples.
        t.stsc = {{1, 5, 1}, {2, 5, 2}};
        std::uint64_t first_five = 0;
        for (int i = 0; i < 5; ++i)
            first_five += source.samples[i].size();
        t.chunk_offsets = {0, first_five};
    });
    auto run = scan(movie, 8, 8);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(),
              "This video changes its sample description. Use the compatibility scanner.");

    // Samples 1 and 2 both at presentation time 1.
    movie = write_movie(dir, "dup.mov", source, source.samples, [](auto& t) {
        // Composition offsets are added to decode times 0, 1, 2 and so on: 0 + 1 and 1 + 0 collide
        // at 1, while the rest follow from 2 + 1 = 3.
        t.ctts = {{1, 1}, {1, 0}, {8, 1}};
    });
    run = scan(movie, 8, 8);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Duplicate video timestamps require the compatibility scanner.");

    // Samples that hold only a decoder configuration: libavcodec takes them as new parameter
    // sets and returns no picture. A decoder that has returned nothing for 256 samples fails at
    // the 257th.
    const std::vector<std::vector<std::uint8_t>> silent(300, source.avcc);
    // 300 samples are enough to pass the limit of 256 before the input runs out.
    movie = write_movie(dir, "silent.mov", source, silent, {});
    run = scan(movie, 8, 8);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "The built-in decoder stopped returning video frames in order.");

    // Shown samples that never come back.
    const std::vector<std::vector<std::uint8_t>> few(3, source.avcc);
    // Three samples stay far below that limit, so the scan reaches the end of the track and must
    // notice there that presented pictures are missing.
    movie = write_movie(dir, "few.mov", source, few, {});
    run = scan(movie, 8, 8);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "The built-in decoder did not return all presented frames.");

    // Samples the edit list does not show may stay with the decoder.
    movie = write_movie(dir, "unshown.mov", source, few, [](auto& t) {
        // With only an empty edit no sample is presented, so the same three silent samples now end
        // in success.
        t.edits = std::vector<isobmff_test::EditSpec>{{24, -1, 0x10000}};
    });
    run = scan(movie, 8, 8);
    EXPECT_TRUE(run.result) << run.result.error();
}

TEST(VideoScan, DecoderRefusalNamesTheSampleFromOne) {
    const auto source = load_samples();
    qc_test::TempDir dir;
    // An access unit delimiter alone is no picture; libavcodec refuses it. With frame threads
    // the refusal surfaces up to three samples later.
    const std::vector<std::vector<std::uint8_t>> broken(10, {0, 0, 0, 2, 0x09, 0xf0});
    // Each sample is a four-byte length of 2 followed by the two bytes of the unit.
    const auto run = scan(write_movie(dir, "broken.mov", source, broken, {}), 8, 8);
    ASSERT_FALSE(run.result);
    // The number counts from one and depends on when the refusal surfaces: sample 1 at the
    // earliest, sample 4 after a delay of three.
    EXPECT_TRUE(testing::Value(run.result.error(),
                               testing::MatchesRegex("Decoding frame [1-4]: Invalid data found "
                                                     "when processing input")))
        << run.result.error();
}

// ---- Picture conversion on made-up pictures ----

// A picture of `format` with every sample of the first plane `luma` and of the others `chroma`.
qc::av::FramePtr make_picture(AVPixelFormat format, int width, int height, unsigned luma,
                              unsigned chroma) {
    qc::av::FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Format, width and height must be set before this call, since it derives the plane sizes from
    // them. An alignment of 0 lets libavutil choose, so rows may be longer than the picture is
    // wide.
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const bool wide = desc->comp[0].depth > 8;
    // Stops at the first absent plane, so two-plane formats such as NV12 work too.
    for (int k = 0; k < 3 && frame->data[k]; ++k) {
        const unsigned v = k == 0 ? luma : chroma;
        // Subsampled heights round up, so an odd picture height still gets its last chroma row.
        const int rows = k == 0 ? height : AV_CEIL_RSHIFT(height, desc->log2_chroma_h);
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* row = frame->data[k] + y * frame->linesize[k];
            // Fills the whole row including its padding, so the plane's width need not be worked
            // out. Formats deeper than 8 bits take two bytes per sample, low byte first.
            for (int i = 0; i < frame->linesize[k] / (wide ? 2 : 1); ++i) {
                if (wide) {
                    row[2 * i] = std::uint8_t(v);
                    row[2 * i + 1] = std::uint8_t(v >> 8);
                } else {
                    row[i] = std::uint8_t(v);
                }
            }
        }
    }
    return frame;
}

// Leaves the colour fields at their defaults, so a test sees only the colour values that it sets
// itself.
qc::video::OutputFormat output_of(const AVFrame& frame) {
    qc::video::OutputFormat out;
    out.pixel_format = frame.format;
    out.width = frame.width;
    out.height = frame.height;
    return out;
}

struct ValueCase {
    AVPixelFormat format;
    // AVColorRange value: 0 unspecified, 1 limited, 2 full.
    int range; // on the picture
    unsigned luma, chroma;
    int expect_luma, expect_chroma;
};

TEST(AnalysisImage, SampleValuesByDepthAndRange) {
    // Limits scale with bit depth. At 10 bits, luma 940 gives (940 − 64) × 255 / 876 = 255 and
    // chroma 512 gives 448 × 255 / 896 = 127.5, rounded to 128. The 12-bit values are four times
    // those. Luma 1023 would give about 279 and is clamped.
    const ValueCase cases[] = {
        {AV_PIX_FMT_YUV420P10LE, 1, 940, 512, 255, 128},
        {AV_PIX_FMT_YUV420P10LE, 1, 64, 64, 0, 0},
        {AV_PIX_FMT_YUV422P12LE, 1, 3760, 2048, 255, 128},
        {AV_PIX_FMT_YUV420P, 1, 235, 128, 255, 128},
        {AV_PIX_FMT_YUV420P, 2, 255, 0, 255, 0},
        {AV_PIX_FMT_YUV420P, 0, 126, 128, 128, 128}, // unspecified everywhere: limited
        {AV_PIX_FMT_YUVJ420P, 0, 77, 200, 77, 200},  // full-range format keeps its values
        {AV_PIX_FMT_YUV444P10LE, 2, 1023, 0, 255, 0},
        {AV_PIX_FMT_YUV420P10LE, 1, 1023, 1023, 255, 255}, // above the range: clamped
    };
    for (const ValueCase& c : cases) {
        auto frame = make_picture(c.format, 6, 4, c.luma, c.chroma);
        frame->color_range = AVColorRange(c.range);
        auto image = qc::video::to_analysis_image(*frame, output_of(*frame), {}, 3, 2);
        ASSERT_TRUE(image) << image.error();
        // Three planes of 3 × 2 samples: index 6 is the first Cb and 17 the last Cr.
        ASSERT_EQ(image->size(), 18u);
        EXPECT_EQ((*image)[0], c.expect_luma) << c.format << " " << c.luma;
        EXPECT_EQ((*image)[6], c.expect_chroma) << c.format << " " << c.chroma;
        EXPECT_EQ((*image)[17], c.expect_chroma) << c.format << " " << c.chroma;
    }
}

TEST(AnalysisImage, ChromaIsSampledFromItsOwnPlaneSize) {
    // 1920 × 1080 4:2:0 at 240 × 135: every chroma sample holds (column + 3 × row) mod 256.
    auto frame = make_picture(AV_PIX_FMT_YUVJ420P, 1920, 1080, 0, 0);
    // Adding k makes Cb and Cr differ by one everywhere, so swapped planes would be caught.
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < 540; ++y)
            for (int x = 0; x < 960; ++x)
                frame->data[k][y * frame->linesize[k] + x] = std::uint8_t(x + 3 * y + k);
    auto image = qc::video::to_analysis_image(*frame, output_of(*frame), {}, 240, 135);
    ASSERT_TRUE(image) << image.error();
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < 135; ++y)
            for (int x = 0; x < 240; ++x) {
                // The centre is computed from the chroma width: (2x + 1) × 960 / 480 = 4x + 2. For
                // x = 1, y = 0 that is column 6, row 2, and a Cb of 6 + 6 + 1 = 13. Using the luma
                // size would pick other columns.
                const int column = 4 * x + 2, row = 4 * y + 2; // centre of each 4 × 4 block
                ASSERT_EQ((*image)[k * 240 * 135 + y * 240 + x], std::uint8_t(column + 3 * row + k))
                    << k << " " << x << " " << y;
            }
}

TEST(AnalysisImage, RgbPathConvertsGbrToYCbCr) {
    // G, B, R planes of pure red at full range; at limited range 235 is full scale.
    for (auto [format, range, top] :
         {std::tuple{AV_PIX_FMT_GBRP, 0, 255u}, std::tuple{AV_PIX_FMT_GBRP10LE, 1, 940u}}) {
        // G and B stay 0. In the 10-bit limited case that lies below black at 64 and has to clamp
        // to zero, otherwise the result would not match pure red.
        auto frame = make_picture(format, 4, 4, 0, 0);
        const bool wide = format == AV_PIX_FMT_GBRP10LE;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Planar GBR stores red in the third plane. The pointer counts bytes, hence the
                // doubled x for 10-bit samples.
                std::uint8_t* at = frame->data[2] + y * frame->linesize[2] + (wide ? 2 * x : x);
                at[0] = std::uint8_t(top);
                if (wide)
                    at[1] = std::uint8_t(top >> 8);
            }
        frame->color_range = AVColorRange(range);
        auto image = qc::video::to_analysis_image(*frame, output_of(*frame), {}, 2, 2);
        ASSERT_TRUE(image) << image.error();
        // Each plane has 2 × 2 samples, so 0, 4 and 8 are the first Y′, Cb and Cr.
        EXPECT_EQ((*image)[0], 76);
        EXPECT_EQ((*image)[4], 85);
        EXPECT_EQ((*image)[8], 255);
    }
}

TEST(AnalysisImage, ColourResolutionAndRefusals) {
    struct Case {
        AVPixelFormat format;
        // H.273 codes: 0 is identity (RGB), 1 is BT.709 and 2 is unspecified. They are consulted
        // from left to right, and a 2 passes the decision on to the next.
        int picture_matrix, output_matrix, container_matrix;
        // 2 is unspecified and 10 is SMPTE ST 428 (XYZ), which is refused only where the picture
        // counts as RGB.
        int primaries; // on the picture
        const char* error;
    };
    // A GBR format takes the RGB path even when its matrix says BT.709. The two NV12 rows fix the
    // order of checks: an identity matrix is refused before the plane layout is looked at.
    const Case cases[] = {
        // The container's identity matrix applies when nothing nearer says otherwise.
        {AV_PIX_FMT_YUV420P, 2, 2, 0, 2, kNeedsFfmpeg},
        {AV_PIX_FMT_YUV444P, 2, 2, 0, 2, nullptr},
        {AV_PIX_FMT_YUV420P, 2, 1, 0, 2, nullptr}, // the output format's value wins
        {AV_PIX_FMT_YUV420P, 1, 0, 0, 2, nullptr}, // the picture's value wins
        {AV_PIX_FMT_YUV444P, 0, 1, 1, 10, kNeedsFfmpeg},
        {AV_PIX_FMT_GBRP, 1, 1, 1, 10, kNeedsFfmpeg},
        {AV_PIX_FMT_YUV420P, 1, 1, 1, 10, nullptr},
        {AV_PIX_FMT_NV12, 1, 1, 1, 2, "Unsupported format nv12"},
        {AV_PIX_FMT_NV12, 0, 1, 1, 2, kNeedsFfmpeg},
    };
    for (const Case& c : cases) {
        auto frame = make_picture(c.format, 4, 4, 16, 128);
        frame->colorspace = AVColorSpace(c.picture_matrix);
        frame->color_primaries = AVColorPrimaries(c.primaries);
        auto output = output_of(*frame);
        output.color.matrix = c.output_matrix;
        qc::video::ColorDescription container;
        container.matrix = c.container_matrix;
        auto image = qc::video::to_analysis_image(*frame, output, container, 2, 2);
        if (c.error) {
            ASSERT_FALSE(image) << c.format;
            EXPECT_EQ(image.error(), c.error);
        } else {
            EXPECT_TRUE(image) << c.format << ": " << image.error();
        }
    }
}

TEST(AnalysisImage, FormatAndPlaneErrors) {
    auto frame = make_picture(AV_PIX_FMT_YUV420P, 8, 8, 16, 128);
    // Captures `frame` by reference, so the changes made to it further down apply to later calls.
    auto expect_error = [&](qc::video::OutputFormat output, const char* error) {
        auto image = qc::video::to_analysis_image(*frame, output, {}, 2, 2);
        ASSERT_FALSE(image) << error;
        EXPECT_EQ(image.error(), error);
    };
    auto output = output_of(*frame);
    // -1 is AV_PIX_FMT_NONE, the value of a format that is not known.
    output.pixel_format = -1;
    expect_error(output, "The decoder did not report its pixel format.");
    output = output_of(*frame);
    // Width and height are optional values; each is removed from a fresh copy, so that only one
    // thing is missing per check.
    output.width.reset();
    expect_error(output, "No frame width");
    output = output_of(*frame);
    output.height.reset();
    expect_error(output, "No frame height");

    frame->linesize[1] = 3; // narrower than the 4 chroma samples of a row
    expect_error(output_of(*frame), "Invalid plane dimensions");
    frame->linesize[1] = 1 << 20; // rows beyond the plane's buffer
    expect_error(output_of(*frame), "Invalid plane dimensions");
    // A new picture is needed because linesize[1] is spoiled and could trigger the dimension error
    // first. Clearing data[2] leaks nothing, as the frame's buffer references own the memory.
    frame = make_picture(AV_PIX_FMT_YUV420P, 8, 8, 16, 128);
    frame->data[2] = nullptr;
    expect_error(output_of(*frame), "Expected exactly three planes");
}

} // namespace
