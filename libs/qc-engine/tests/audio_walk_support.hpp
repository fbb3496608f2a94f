// Helpers for the tests of the built-in track reading: small movies written by hand, tracks
// re-wrapped from movies the ffmpeg program made, and the same audio decoded by ffmpeg.
#pragma once

#include "../../isobmff/tests/movie_builder.hpp"
#include "audio_scan/audio_scan.hpp"
#include "audio_scan/audio_track_state.hpp"
#include "qc_test/fixtures.hpp"

#include <isobmff/isobmff.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace audio_walk_test {

using isobmff_test::BoxWriter;
using isobmff_test::EditSpec;
using isobmff_test::TrackSpec;

// A movie of the given tracks whose samples all lie in one 'mdat' after 'moov'; `data_offset`
// is called with the absolute offset of the media data to fill in the chunk offsets.
inline std::vector<std::uint8_t>
movie_with_data(const std::function<std::vector<TrackSpec>(std::uint64_t data_offset)>& tracks,
                const std::vector<std::uint8_t>& data, std::uint32_t movie_time_scale = 48000) {
    const std::size_t moov = isobmff_test::make_movie(tracks(0), movie_time_scale).size();
    auto bytes = isobmff_test::make_movie(tracks(moov + 8), movie_time_scale);
    EXPECT_EQ(bytes.size(), moov);
    const std::uint32_t size = static_cast<std::uint32_t>(data.size() + 8);
    const std::uint8_t header[8] = {std::uint8_t(size >> 24),
                                    std::uint8_t(size >> 16),
                                    std::uint8_t(size >> 8),
                                    std::uint8_t(size),
                                    'm',
                                    'd',
                                    'a',
                                    't'};
    bytes.insert(bytes.end(), header, header + 8);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// A 48 kHz little-endian 16-bit PCM track of `frames` frames, one frame per sample, all in one
// chunk; `samples` holds the interleaved values.
inline TrackSpec pcm_track(std::uint16_t channels, std::uint32_t frames, std::uint64_t offset) {
    TrackSpec t;
    t.handler = "soun";
    t.time_scale = 48000;
    t.duration = frames;
    t.entries = [channels](BoxWriter& w) {
        isobmff_test::write_sound_entry(w, "sowt", 0, channels, 16, 48000);
    };
    t.stts = {{frames, 1}};
    t.constant_size = 2u * channels;
    t.stsc = {{1, frames, 1}};
    t.chunk_offsets = {offset};
    return t;
}

inline std::vector<std::uint8_t> s16_bytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// The outcome of one built-in reading with what the analysis saw.
struct Walked {
    qc::Result<void> done;
    std::optional<std::int64_t> start; // first timeline frame taken
    std::int64_t position = 0;         // after the last frame taken
    std::uint32_t rate = 0;
    bool clipped = false;
    std::optional<qc::TrackAudioResult> result; // when done and something was taken
    std::vector<double> positions;              // every position reported
};

inline Walked walk(const std::filesystem::path& movie, std::uint64_t track_number,
                   qc::BuiltInReaderChoice choice, std::optional<double> limit = std::nullopt) {
    qc::CancelFlag cancel;
    qc::AudioTrackAnalysis analysis(limit, cancel);
    qc::AudioTrack track;
    track.trackNumber = track_number;
    Walked w;
    w.done = qc::read_audio_track_builtin(movie, track, choice, analysis, cancel,
                                          [&](double s) { w.positions.push_back(s); });
    auto& state = analysis.state();
    w.start = state.start;
    w.position = state.position;
    w.rate = state.rate;
    w.clipped = state.clipped;
    if (w.done && w.start) {
        auto result = qc::finish_audio_track(std::move(analysis), track_number);
        if (result)
            w.result = std::move(*result);
    }
    return w;
}

inline Walked write_and_walk(const std::vector<std::uint8_t>& movie,
                             qc::BuiltInReaderChoice choice = qc::BuiltInReaderChoice::Own) {
    qc_test::TempDir dir;
    qc_test::write_file(dir.path() / "m.mov", movie);
    return walk(dir.path() / "m.mov", 1, choice);
}

// What ffmpeg decodes from the first audio track, as 32-bit floats taken into a fresh analysis
// from frame 0 on, up to `limit` seconds (ffmpeg keeps the encoder's end padding of AAC).
struct Reference {
    std::int64_t frames = 0;
    qc::TrackAudioResult result;
};

inline Reference ffmpeg_reference(const std::filesystem::path& movie, const qc::AudioLayout& layout,
                                  std::uint32_t rate, std::optional<double> limit) {
    qc_test::TempDir dir;
    const auto raw = dir.path() / "a.f32";
    auto run = qc_test::run_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i",
                                     movie.string(), "-map", "0:a:0", "-f", "f32le", raw.string()});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    const auto bytes = qc_test::read_file(raw);
    qc::CancelFlag cancel;
    qc::AudioTrackAnalysis analysis(limit, cancel);
    EXPECT_TRUE(qc::take_audio_chunk(analysis, 0, rate, layout, bytes, 4));
    Reference ref;
    ref.frames = analysis.state().position;
    auto result = qc::finish_audio_track(std::move(analysis), 1);
    EXPECT_TRUE(result);
    if (result)
        ref.result = std::move(*result);
    return ref;
}

// The integrated loudness and true peak of ffmpeg's own ebur128 filter.
struct FfmpegLoudness {
    double lufs = 0;
    double peak_dbfs = 0;
};

inline FfmpegLoudness ffmpeg_loudness(const std::filesystem::path& movie) {
    auto run =
        qc_test::run_command({"ffmpeg", "-hide_banner", "-nostats", "-i", movie.string(), "-map",
                              "0:a:0", "-af", "ebur128=peak=true", "-f", "null", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    FfmpegLoudness out;
    const auto summary = run.errors.rfind("Summary:");
    EXPECT_NE(summary, std::string::npos);
    const auto i = run.errors.find("I:", summary);
    const auto peak = run.errors.find("Peak:", summary);
    EXPECT_NE(i, std::string::npos);
    EXPECT_NE(peak, std::string::npos);
    out.lufs = std::stod(run.errors.substr(i + 2));
    out.peak_dbfs = std::stod(run.errors.substr(peak + 5));
    return out;
}

} // namespace audio_walk_test
