// Fragmented movies (an empty 'moov', the samples in movie fragments), as recorders, browsers and
// streaming tools write them: their duration and their audio on every scan method, checked
// against ffprobe and FFmpeg's ebur128 filter on the same files. Some are rewritten by hand
// from FFmpeg's output to add what other writers put there: a 'mehd' duration and open-ended
// edits of segment duration 0.
#include "qc/inspection.hpp"
#include "qc/scan.hpp"

#include "audio_walk_support.hpp"
#include "fake_ffmpeg.hpp"
#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using isobmff_test::BoxWriter;
using isobmff_test::EditSpec;
using qc::AudioFinding;
using qc::AudioFindingKind;
using qc::ScanMethod;
using qc::ScanReport;

constexpr double kFrame = 1.0 / 25;
// AAC's encoder delay: without an edit that skips it, the audio plays this much later.
constexpr double kPriming = 1024.0 / 48000;

// Four seconds of 25 fps H.264 (no B-frames, a key frame every second) and stereo AAC at
// 48 kHz whose first channel is silent from 1.0 to 1.5 s.
std::vector<std::string> source_args() {
    return {
        "-f",
        "lavfi",
        "-i",
        "testsrc2=s=160x90:r=25:d=4",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc=exprs='0.5*sin(2*PI*440*t)*not(between(t,1,1.5))|0.5*sin(2*PI*550*t)':s=48000:"
        "d=4",
        "-c:v",
        "libx264",
        "-bf",
        "0",
        "-g",
        "25",
        "-pix_fmt",
        "yuv420p",
        "-c:a",
        "aac",
        "-b:a",
        "192k"};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

fs::path plain_movie() {
    return qc_test::ffmpeg_movie("frag-source-plain.mp4", source_args());
}

// One fragment per key frame after a 'moov' without samples or duration.
fs::path empty_moov_movie() {
    return qc_test::ffmpeg_movie("frag-empty-moov.mp4",
                                 with(source_args(), {"-movflags", "frag_keyframe+empty_moov"}));
}

// The same with fragment data addressed from each 'moof', so the 'moov' may grow.
fs::path relocatable_movie() {
    return qc_test::ffmpeg_movie(
        "frag-empty-moov-moof-based.mp4",
        with(source_args(), {"-movflags", "frag_keyframe+empty_moov+default_base_moof"}));
}

struct Box {
    std::string type;
    std::vector<std::uint8_t> bytes; // the whole box, header included
};

std::vector<Box> split_boxes(const std::uint8_t* data, std::size_t size) {
    std::vector<Box> boxes;
    std::size_t at = 0;
    while (at + 8 <= size) {
        const std::size_t n = std::size_t(data[at]) << 24 | std::size_t(data[at + 1]) << 16 |
                              std::size_t(data[at + 2]) << 8 | data[at + 3];
        EXPECT_GE(n, 8u);
        EXPECT_LE(at + n, size);
        if (n < 8 || at + n > size)
            break;
        boxes.push_back({std::string(data + at + 4, data + at + 8), {data + at, data + at + n}});
        at += n;
    }
    return boxes;
}

std::vector<Box> children(const Box& box) {
    return split_boxes(box.bytes.data() + 8, box.bytes.size() - 8);
}

void write_payload_of(BoxWriter& w, const Box& box) {
    w.raw(std::vector<std::uint8_t>(box.bytes.begin() + 8, box.bytes.end()));
}

// What the rewriting changes in FFmpeg's 'moov'.
struct Rewrite {
    std::optional<std::uint32_t> movie_duration; // 'mvhd' (version 0), movie time scale
    std::optional<std::uint32_t> mehd;           // added to 'mvex'
    std::vector<std::optional<EditSpec>> edits;  // one edit per track, in track order
};

// Rewrites `source`'s 'moov' into `target`. The 'mfra' index is left out: its offsets would
// point into the grown 'moov'.
void rewrite_movie(const fs::path& source, const fs::path& target, const Rewrite& change) {
    const auto bytes = qc_test::read_file(source);
    BoxWriter w;
    std::size_t track = 0;
    for (const Box& top : split_boxes(bytes.data(), bytes.size())) {
        if (top.type == "mfra")
            continue;
        if (top.type != "moov") {
            w.raw(top.bytes);
            continue;
        }
        w.open("moov");
        for (const Box& box : children(top)) {
            if (box.type == "mvhd") {
                std::vector<std::uint8_t> mvhd = box.bytes;
                ASSERT_EQ(mvhd[8], 0) << "mvhd version";
                if (change.movie_duration)
                    for (int i = 0; i < 4; ++i)
                        mvhd[24 + i] = std::uint8_t(*change.movie_duration >> (8 * (3 - i)));
                w.raw(mvhd);
            } else if (box.type == "trak") {
                const auto edit = track < change.edits.size() ? change.edits[track] : std::nullopt;
                ++track;
                w.open("trak");
                for (const Box& part : children(box)) {
                    if (part.type == "mdia" && edit)
                        w.open("edts")
                            .full_box("elst", 0, 0)
                            .u32(1)
                            .u32(edit->segment_duration)
                            .i32(edit->media_time)
                            .i32(edit->rate)
                            .close()
                            .close();
                    if (part.type != "edts" || !edit)
                        w.raw(part.bytes);
                }
                w.close();
            } else if (box.type == "mvex" && change.mehd) {
                w.open("mvex").full_box("mehd", 0, 0).u32(*change.mehd).close();
                write_payload_of(w, box);
                w.close();
            } else {
                w.raw(box.bytes);
            }
        }
        w.close();
    }
    qc_test::write_file(target, w.take());
}

// FFmpeg's fragments with a 'mehd' of 4.021 s (its video lasts 4.0214 s) and, on both tracks,
// one edit of segment duration 0, the audio's skipping the encoder delay, as packagers write them
// when the length is not known yet.
fs::path open_ended_movie(const qc_test::TempDir& dir) {
    const fs::path target = dir / "open-ended.mp4";
    rewrite_movie(relocatable_movie(), target,
                  {std::nullopt, 4021, {EditSpec{0, 0, 0x10000}, EditSpec{0, 1024, 0x10000}}});
    return target;
}

double ffprobe_duration(const fs::path& movie) {
    const auto probe =
        qc_test::run_command({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                              "default=noprint_wrappers=1:nokey=1", movie.string()});
    EXPECT_EQ(probe.exit_code, 0) << probe.errors;
    return probe.exit_code == 0 ? std::stod(probe.output) : -1;
}

qc::MovieInspection inspect(const fs::path& movie) {
    auto inspection = qc::inspect_movie(movie);
    EXPECT_TRUE(inspection) << (inspection ? "" : inspection.error());
    return inspection ? *inspection : qc::MovieInspection{};
}

TEST(FragmentedMovies, DurationFollowsTheFragmentsWhenTheMovieHeaderSaysNothing) {
    qc_test::TempDir dir;
    const fs::path header_duration = dir / "header-duration.mp4";
    rewrite_movie(relocatable_movie(), header_duration, {3000, 4021, {}});
    struct Case {
        const char* name;
        fs::path movie;
        std::optional<double> exactly;           // what the movie itself says
        std::optional<double> ffprobe_tolerance; // how close to ffprobe's duration
    };
    // ffprobe counts from the earliest start, which is the audio's encoder delay before 0 once
    // an edit skips it: up to a frame apart, as the edit list and 'mehd' describe the movie.
    const std::vector<Case> cases = {
        // The movie header's own duration.
        {"not fragmented", plain_movie(), std::nullopt, 0.001},
        // The video ends last, where ffprobe ends it too.
        {"empty moov", empty_moov_movie(), std::nullopt, 0.001},
        {"mehd", open_ended_movie(dir), 4.021, kFrame},
        // A fragmented movie whose header gives a duration keeps it.
        {"movie header duration", header_duration, 3.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto movie = inspect(c.movie);
        ASSERT_TRUE(movie.durationSeconds);
        if (c.exactly) {
            EXPECT_NEAR(*movie.durationSeconds, *c.exactly, 1e-6);
        }
        if (c.ffprobe_tolerance) {
            EXPECT_NEAR(*movie.durationSeconds, ffprobe_duration(c.movie), *c.ffprobe_tolerance);
        }
        ASSERT_TRUE(movie.video);
        EXPECT_EQ(movie.video->frameCount, 100u);
    }
    auto container = isobmff::open_file(plain_movie());
    ASSERT_TRUE(container) << container.error();
    EXPECT_FALSE(isobmff::is_fragmented(*container));
    EXPECT_EQ(*inspect(plain_movie()).durationSeconds,
              double(*container->duration) / container->time_scale);
}

TEST(FragmentedMovies, MovieDurationRules) {
    isobmff::Track video;
    video.media_time_scale = 25;
    video.fragment_samples = {{0, 0, 1, 50, 0, 1, true}}; // ends at 2 s
    isobmff::Track audio;
    audio.media_time_scale = 48000;
    audio.tables.sample_count = 1;
    audio.tables.time_to_sample = {{1, 72000}}; // ends at 1.5 s, fewer seconds in more ticks
    isobmff::Track unusable;                    // no time scale: left out
    unusable.fragment_samples = {{0, 0, 1, 500, 0, 1, true}};

    isobmff::Movie movie;
    movie.has_movie_header = true;
    movie.duration = 0;
    movie.time_scale = 1000;
    movie.tracks = {audio, video, unusable};
    EXPECT_EQ(qc::movie_duration_seconds(movie), 2.0);
    movie.fragment_duration = 4321;
    EXPECT_EQ(qc::movie_duration_seconds(movie), 4.321);
    movie.duration = 1000;
    EXPECT_EQ(qc::movie_duration_seconds(movie), 1.0);
    movie.time_scale = 0;
    EXPECT_EQ(qc::movie_duration_seconds(movie), std::nullopt);
    movie.time_scale = 1000;
    movie.duration.reset();
    EXPECT_EQ(qc::movie_duration_seconds(movie), std::nullopt);

    // Without fragments a header duration of 0 stands.
    movie.duration = 0;
    movie.fragment_duration.reset();
    movie.tracks = {audio};
    EXPECT_EQ(qc::movie_duration_seconds(movie), 0.0);
    // An 'mvex' alone makes the movie fragmented; past 2^63 microseconds there is no duration.
    movie.has_movie_extends = true;
    EXPECT_EQ(qc::movie_duration_seconds(movie), 1.5);
    movie.time_scale = 1;
    movie.fragment_duration = 1ull << 60;
    EXPECT_EQ(qc::movie_duration_seconds(movie), std::nullopt);
}

std::vector<AudioFinding> audio_findings(const ScanReport& report) {
    std::vector<AudioFinding> found;
    for (const auto& finding : report.findings)
        if (const auto* audio = std::get_if<AudioFinding>(&finding))
            found.push_back(*audio);
    return found;
}

// The one dropout of the fixtures, `shift` seconds later than in the source.
void expect_gap(const std::vector<AudioFinding>& found, double shift) {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, AudioFindingKind::AudioDropout);
    EXPECT_EQ(found[0].channels, std::vector<std::uint64_t>{1});
    // AAC smears the edges of the gap by a few milliseconds.
    EXPECT_NEAR(found[0].startSeconds, 1.0 + shift, 0.005);
    EXPECT_NEAR(found[0].endSeconds, 1.5 + shift, 0.005);
}

TEST(FragmentedMovies, AudioIsMeasuredOnEveryMethod) {
    qc_test::TempDir dir;
    struct MovieCase {
        const char* name;
        fs::path movie;
        double shift;
    };
    const std::vector<MovieCase> movies = {
        // No edit list: the encoder delay stays in front of the audio.
        {"empty moov", empty_moov_movie(), kPriming},
        {"open-ended edits", open_ended_movie(dir), 0.0},
    };
    struct MethodCase {
        const char* name;
        ScanMethod method;
        bool ffmpeg_on_path;
        bool audio_through_ffmpeg;
    };
    const std::vector<MethodCase> methods = {
        {"builtIn without FFmpeg", ScanMethod::BuiltIn, false, false},
        {"builtIn with FFmpeg", ScanMethod::BuiltIn, true, false},
        {"automatic with FFmpeg", ScanMethod::Automatic, true, true},
        {"compatibility", ScanMethod::Compatibility, true, true},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.name);
        const auto reference = audio_walk_test::ffmpeg_loudness(m.movie);
        const auto inspection = inspect(m.movie);
        for (const auto& c : methods) {
            SCOPED_TRACE(c.name);
            std::optional<qc_test::NoFfmpegOnPath> hidden;
            if (!c.ffmpeg_on_path)
                hidden.emplace();
            const qc::CancelFlag cancel;
            const auto outcome = qc::scan_movie_file(m.movie, inspection, c.method, cancel,
                                                     [](const qc::ScanProgress&) {});
            const auto* report = std::get_if<ScanReport>(&outcome);
            const auto* failed = std::get_if<qc::ScanFailed>(&outcome);
            ASSERT_NE(report, nullptr) << (failed ? failed->error : "cancelled");
            // The picture paths keep every frame through the open-ended edit too.
            EXPECT_EQ(report->frames, 100u);
            EXPECT_EQ(report->audio.checkedTracks, std::vector<std::uint64_t>{2});
            EXPECT_TRUE(report->audio.skippedTracks.empty());
            EXPECT_EQ(report->audio.ffmpegTracks, c.audio_through_ffmpeg
                                                      ? std::vector<std::uint64_t>{2}
                                                      : std::vector<std::uint64_t>{});
            ASSERT_EQ(report->audio.measurements.size(), 1u);
            const auto& loudness = report->audio.measurements[0].integratedLoudness;
            ASSERT_EQ(loudness.status, qc::LoudnessState::Measured);
            EXPECT_NEAR(loudness.lufs, reference.lufs, 0.1);
            expect_gap(audio_findings(*report), m.shift);
            qc_test::expect_no_children();
        }
        // The general decoder reads the track the same way.
        const auto native = audio_walk_test::walk(m.movie, 2, qc::BuiltInReaderChoice::NativeAudio,
                                                  inspection.durationSeconds);
        ASSERT_TRUE(native.done) << native.done.error();
        ASSERT_TRUE(native.result);
        EXPECT_EQ(native.result->integratedLoudness.status, qc::LoudnessState::Measured);
        EXPECT_NEAR(native.result->integratedLoudness.lufs, reference.lufs, 0.1);
        expect_gap(native.result->findings, m.shift);
    }
}

TEST(FragmentedMovies, BuiltInProResScanKeepsEveryFrameThroughAnOpenEndedEdit) {
    const fs::path source = qc_test::ffmpeg_movie(
        "frag-prores-moof-based.mov",
        {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=1", "-c:v", "prores_ks", "-movflags",
         "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "400000"});
    qc_test::TempDir dir;
    const fs::path movie = dir / "open-ended.mov";
    rewrite_movie(source, movie, {std::nullopt, std::nullopt, {EditSpec{0, 0, 0x10000}}});
    qc_test::NoFfmpegOnPath hidden;
    const auto inspection = inspect(movie);
    ASSERT_TRUE(inspection.video);
    ASSERT_TRUE(inspection.video->nativeAv);
    const qc::CancelFlag cancel;
    const auto outcome = qc::scan_movie_file(movie, inspection, ScanMethod::BuiltIn, cancel,
                                             [](const qc::ScanProgress&) {});
    const auto* report = std::get_if<ScanReport>(&outcome);
    const auto* failed = std::get_if<qc::ScanFailed>(&outcome);
    ASSERT_NE(report, nullptr) << (failed ? failed->error : "cancelled");
    EXPECT_EQ(report->frames, 25u);
    EXPECT_NEAR(report->durationSeconds, 1.0, 1e-6);
}

} // namespace
