// Edit lists of audio tracks: where the built-in reading places the audio and which lists it
// refuses. The tracks are silent mono PCM, so the silent-channel finding shows exactly which
// stretch of the timeline was read.
#include "audio_walk_support.hpp"

#include "audio_scan/audio_placement.hpp"

#include <cmath>

namespace {

using namespace audio_walk_test;
using qc::AudioFindingKind;
using qc::BuiltInReaderChoice;

constexpr std::uint32_t kSecond = 48000;

// Two seconds of silent mono at 48 kHz; the movie time scale is 48,000 too.
std::vector<std::uint8_t>
silent_movie(std::optional<std::vector<EditSpec>> edits,
             std::vector<std::pair<std::uint32_t, std::int32_t>> ctts = {}) {
    return movie_with_data(
        [&](std::uint64_t offset) {
            TrackSpec t = pcm_track(1, 2 * kSecond, offset);
            t.edits = edits;
            t.ctts = ctts;
            return std::vector<TrackSpec>{t};
        },
        std::vector<std::uint8_t>(2 * 2 * kSecond, 0));
}

// The stretch of the timeline read, in seconds, from the silent-channel finding.
std::pair<double, double> read_span(const std::vector<std::uint8_t>& movie) {
    const Walked w = write_and_walk(movie);
    EXPECT_TRUE(w.done) << w.done.error();
    if (!w.result || w.result->findings.size() != 1)
        return {-1, -1};
    const auto& f = w.result->findings[0];
    EXPECT_EQ(f.kind, AudioFindingKind::SilentChannel);
    return {f.startSeconds, f.endSeconds};
}

TEST(AudioEdits, PlaceTheAudioOnTheTimeline) {
    struct Case {
        const char* name;
        std::optional<std::vector<EditSpec>> edits;
        std::pair<double, double> span;
    };
    const Case cases[] = {
        {"no edit list", std::nullopt, {0.0, 2.0}},
        {"whole media", std::vector<EditSpec>{{2 * kSecond, 0, 0x10000}}, {0.0, 2.0}},
        {"media start skipped",
         std::vector<EditSpec>{{kSecond, kSecond / 10, 0x10000}},
         {0.0, 1.0}},
        {"leading empty edits",
         std::vector<EditSpec>{{kSecond / 4, -1, 0x10000},
                               {kSecond / 4, -1, 0x10000},
                               {kSecond / 2, kSecond / 10, 0x10000}},
         {0.5, 1.0}},
        {"trailing empty edit",
         std::vector<EditSpec>{{kSecond, 0, 0x10000}, {kSecond, -1, 0x10000}},
         {0.0, 1.0}},
        {"edit longer than the media",
         std::vector<EditSpec>{{5 * kSecond, kSecond, 0x10000}},
         {0.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto span = read_span(silent_movie(c.edits));
        EXPECT_DOUBLE_EQ(span.first, c.span.first);
        EXPECT_DOUBLE_EQ(span.second, c.span.second);
    }
}

TEST(AudioEdits, RefusedLists) {
    struct Case {
        std::vector<EditSpec> edits;
        const char* error;
    };
    const Case cases[] = {
        {{{kSecond, 0, 0x10000}, {kSecond, kSecond, 0x10000}},
         "The built-in audio reader cannot scan multiple audio edits."},
        {{{kSecond, 0, 0x8000}}, "The built-in audio reader cannot scan time-remapped audio."},
        {{{kSecond / 2, -1, 0x10000}, {kSecond, 0, 0}},
         "The built-in audio reader cannot scan time-remapped audio."},
        {{{kSecond, 0, 0x10000}, {kSecond, 0, 0}},
         "The built-in audio reader cannot scan multiple audio edits."},
        {{{kSecond, -1, 0x10000}}, "The audio track contains only empty edits."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const Walked w = write_and_walk(silent_movie(c.edits));
        ASSERT_FALSE(w.done);
        EXPECT_EQ(w.done.error(), c.error);
    }
}

TEST(AudioEdits, NegativeCompositionOffsetsMoveTheMediaEndLater) {
    // Every sample is shown half a second before it is decoded. The edit shows media 0 to 1 s;
    // the samples shown there are decoded up to 1.5 s, and all of them are read.
    const auto span =
        read_span(silent_movie(std::vector<EditSpec>{{kSecond, 0, 0x10000}},
                               {{2 * kSecond, -static_cast<std::int32_t>(kSecond / 2)}}));
    EXPECT_DOUBLE_EQ(span.first, 0.0);
    EXPECT_DOUBLE_EQ(span.second, 1.0);
}

TEST(AudioEdits, MediaEndIsExact) {
    isobmff::Movie movie;
    movie.has_movie_header = true;
    movie.time_scale = 600;
    isobmff::Track track;
    track.media_time_scale = 44100;
    track.has_edit_list = true;
    track.edits = {{600, -1, 0x10000}, {1001, 2112, 0x10000}};
    track.tables.composition_offsets = {{3, 0}, {2, -7}, {1, 5}};
    auto edit = qc::audio::audio_track_edit(movie, track);
    ASSERT_TRUE(edit);
    ASSERT_TRUE(*edit);
    EXPECT_DOUBLE_EQ((*edit)->media_start, 2112.0 / 44100);
    EXPECT_DOUBLE_EQ((*edit)->timeline_start, 1.0);
    EXPECT_DOUBLE_EQ((*edit)->timeline_end, 1601.0 / 600);
    // ceil(1001 × 44,100 ÷ 600) = 73,574 (73,573.5 rounded up), plus the 7 of the offset.
    ASSERT_TRUE((*edit)->media_end);
    EXPECT_TRUE(*(*edit)->media_end == qc::audio::Int128{2112 + 73574 + 7});

    track.fragment_samples.resize(1);
    EXPECT_FALSE((*qc::audio::audio_track_edit(movie, track))->media_end);

    movie.time_scale = 0;
    EXPECT_EQ(qc::audio::audio_track_edit(movie, track).error(),
              "The audio edit has no valid movie time scale.");
}

TEST(AudioEdits, AZeroEditLastsToTheEndOnlyInAFragmentedMovie) {
    isobmff::Movie movie;
    movie.has_movie_header = true;
    movie.time_scale = 1000;
    isobmff::Track track;
    track.media_time_scale = 48000;
    track.has_edit_list = true;
    track.edits = {{0, 1024, 0x10000}}; // encoder delay skipped, length not yet known
    const qc::audio::PacketTiming late{480000, 0, 1024, 48000};

    // Written so in a movie without fragments, the edit shows nothing.
    auto closed = qc::audio::audio_track_edit(movie, track);
    ASSERT_TRUE(closed && *closed);
    EXPECT_EQ((*closed)->timeline_end, 0.0);
    EXPECT_FALSE(qc::audio::place_audio_packet(late, 1024, 48000, true, *closed));

    movie.has_movie_extends = true;
    auto open = qc::audio::audio_track_edit(movie, track);
    ASSERT_TRUE(open && *open);
    EXPECT_DOUBLE_EQ((*open)->media_start, 1024.0 / 48000);
    EXPECT_EQ((*open)->timeline_start, 0.0);
    EXPECT_TRUE(std::isinf((*open)->timeline_end));
    EXPECT_FALSE((*open)->media_end); // the walk reads every sample, even without fragments
    const auto p = qc::audio::place_audio_packet(late, 1024, 48000, true, *open);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->start, 480000 - 1024);
    EXPECT_EQ(p->keep, 1024u);

    // Behind an empty edit it starts later, and still runs to the end.
    track.edits = {{500, -1, 0x10000}, {0, 1024, 0x10000}};
    open = qc::audio::audio_track_edit(movie, track);
    ASSERT_TRUE(open && *open);
    EXPECT_EQ((*open)->timeline_start, 0.5);
    EXPECT_EQ(qc::audio::place_audio_packet(late, 1024, 48000, true, *open)->start,
              24000 + 480000 - 1024);
}

TEST(AudioPlacement, RoundingAndDecoderPadding) {
    using qc::audio::place_audio_packet;
    // 44.1 kHz media time placed at 48 kHz: 1 tick is 1.088… frames.
    auto p = place_audio_packet({1, 0, 1024, 44100}, 1024, 48000, false, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->start, 1);
    EXPECT_EQ(p->keep, 1024u);
    // Halves round away from zero: 1 tick at 96,000 ÷ 64,000 is 1.5 frames.
    EXPECT_EQ(place_audio_packet({1, 0, 1, 64000}, 4, 96000, false, std::nullopt)->start, 2);
    EXPECT_EQ(place_audio_packet({0, -1, 1, 64000}, 4, 96000, false, std::nullopt)->start, -2);
    // A decoded last unit of duration 600 keeps 600 of its 1,024 frames; stored PCM keeps all.
    EXPECT_EQ(place_audio_packet({0, 0, 600, 48000}, 1024, 48000, true, std::nullopt)->keep, 600u);
    EXPECT_EQ(place_audio_packet({0, 0, 600, 48000}, 1024, 48000, false, std::nullopt)->keep,
              1024u);
    // An empty packet (the first AAC-LC unit) is dropped.
    EXPECT_FALSE(place_audio_packet({0, 0, 1024, 48000}, 0, 48000, true, std::nullopt));

    // Encoder delay of 2,112 frames: the third unit loses its first 64 frames and starts at 0.
    const qc::audio::AudioEdit delay{2112.0 / 48000, 0.0, 10.0, std::nullopt};
    EXPECT_FALSE(place_audio_packet({1024, 0, 1024, 48000}, 1024, 48000, true, delay));
    p = place_audio_packet({2048, 0, 1024, 48000}, 1024, 48000, true, delay);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->start, 0);
    EXPECT_EQ(p->skip, 64u);
    EXPECT_EQ(p->keep, 960u);
    // Past the edit's end nothing is kept; across it, only what fits.
    const qc::audio::AudioEdit short_edit{0.0, 1.0, 1.01, std::nullopt};
    p = place_audio_packet({0, 0, 1024, 48000}, 1024, 48000, false, short_edit);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->start, 48000);
    EXPECT_EQ(p->keep, 480u);
    EXPECT_FALSE(place_audio_packet({960, 0, 1024, 48000}, 1024, 48000, false, short_edit));
    // Timestamps at the end of the range saturate instead of wrapping.
    p = place_audio_packet({UINT64_MAX, 0, 1, 1}, 4, 48000, false, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->start, INT64_MAX);
}

} // namespace
