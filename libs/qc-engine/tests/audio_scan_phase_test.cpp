// The audio phase: which readers are tried for each track, what becomes of their outcomes, the
// summary lists and the progress messages.
#include "audio_scan/audio_phase.hpp"
#include "audio_walk_support.hpp"
#include "fake_ffmpeg.hpp"

#include <cmath>
#include <map>

namespace {

using qc::AudioReaderClass;
using qc::LoudnessState;
using qc::ScanProgress;
using qc::SkipReason;
using qc::scan::AudioAttempt;

// Builds the little that the phase needs to choose readers. Channels default to stereo; passing
// nullopt stands for a track whose channel count is not known, which is different from a count of
// 0.
qc::AudioTrack track(std::uint64_t number, AudioReaderClass reader_class,
                     std::optional<std::uint16_t> channels = 2) {
    qc::AudioTrack t;
    t.trackNumber = number;
    t.codec = "codec";
    t.channels = channels;
    t.readerClass = reader_class;
    return t;
}

// The table fixes these rules. PCM and AAC start with Own. AAC adds NativeAudio only for one, two
// or an unknown number of channels, so 3, 6 and 8 go without it; ALAC has NativeAudio at any count
// listed. Ffmpeg comes last when available, except that AAC puts it first when the picture goes
// through it too. PCM keeps Own first even then, and the picture flag changes nothing without a
// usable ffmpeg.
TEST(AudioAttempts, ByReaderClassAndPicturePath) {
    using enum AudioAttempt;
    struct Case {
        AudioReaderClass reader_class;
        std::optional<std::uint16_t> channels;
        bool ffmpeg;
        bool picture_through_ffmpeg;
        std::vector<AudioAttempt> attempts;
    };
    const Case cases[] = {
        {AudioReaderClass::Pcm, 6, true, true, {Own, Ffmpeg}},
        {AudioReaderClass::Pcm, 2, false, false, {Own}},
        {AudioReaderClass::Aac, 2, true, false, {Own, NativeAudio, Ffmpeg}},
        {AudioReaderClass::Aac, std::nullopt, false, false, {Own, NativeAudio}},
        {AudioReaderClass::Aac, 3, true, false, {Own, Ffmpeg}},
        {AudioReaderClass::Aac, 8, false, false, {Own}},
        {AudioReaderClass::Aac, 2, true, true, {Ffmpeg, Own, NativeAudio}},
        {AudioReaderClass::Aac, 6, true, true, {Ffmpeg, Own}},
        {AudioReaderClass::Aac, 1, false, true, {Own, NativeAudio}},
        {AudioReaderClass::Alac, 2, true, false, {NativeAudio, Ffmpeg}},
        {AudioReaderClass::Alac, 8, false, true, {NativeAudio}},
        {AudioReaderClass::Other, 2, true, false, {Ffmpeg}},
        {AudioReaderClass::Other, 2, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.reader_class) << " channels " << c.channels.value_or(0) << " ffmpeg "
                     << c.ffmpeg << " picture " << c.picture_through_ffmpeg);
        EXPECT_EQ(qc::scan::audio_attempts(track(1, c.reader_class, c.channels), c.ffmpeg,
                                           c.picture_through_ffmpeg),
                  c.attempts);
    }
}

// What one fake attempt does: fail with a text, or read one second of stereo tone (optionally
// touching full scale as a clipped AAC-LC reading would).
struct FakeReading {
    // When set, the attempt fails before any sample reaches the analysis.
    std::optional<std::string> error;
    // The reading still succeeds, but its analysis is marked as clipped, which makes the phase go
    // on to the next reader if there is one.
    bool clipped = false;
    // Peak amplitude of the tone, with 1.0 as full scale; 0 gives digital silence.
    double level = 0.5;
};

// Runs the real phase logic with a scripted reader in place of the decoders. A test fills in the
// inspection and the readings, calls run() and then looks at the result, the messages and the
// attempts. Messages and attempts are appended and never cleared, so use a new Phase for each run.
struct Phase {
    qc::MovieInspection inspection;
    std::optional<std::filesystem::path> ffmpeg;
    bool picture_through_ffmpeg = false;
    qc::CancelFlag cancel;
    std::vector<ScanProgress> messages;
    // Keyed by track number and reader. A pair that is not listed reads well: no error, not
    // clipped, level 0.5. Tests therefore list just the exceptions.
    std::map<std::pair<std::uint64_t, AudioAttempt>, FakeReading> readings;
    std::vector<std::pair<std::uint64_t, AudioAttempt>> attempts; // as they ran
    // Runs after the samples are taken but before the final position is reported, so a test can
    // act in the middle of an attempt, for example by cancelling.
    std::function<void(double)> each_position;                    // called at the end
    std::vector<double> early_positions; // reported before the reading's own end

    qc::scan::AudioPhaseResult run() {
        const qc::ProgressSink<ScanProgress> sink = [&](const ScanProgress& p) {
            messages.push_back(p);
        };
        // The 240 frames and 10 seconds come back in the progress messages, where
        // OutcomesOfEachTrack compares them; change both places together.
        const qc::AudioProgressContext progress{
            sink, qc::ScanDecoder::NativeAv, false, 240, 10.0, inspection};
        const std::filesystem::path movie = "unused.mov";
        const qc::scan::AudioPhaseInput input{movie,  inspection, ffmpeg, picture_through_ffmpeg,
                                              cancel, progress};
        return qc::scan::run_audio_phase(
            input,
            [&](AudioAttempt attempt, const qc::AudioTrack& t, std::uint64_t,
                qc::AudioTrackAnalysis& analysis,
                const qc::AudioPositionCallback& on_position) -> qc::Result<void> {
                // Recorded before the outcome is decided, so failed attempts are listed too.
                attempts.emplace_back(t.trackNumber, attempt);
                // The map's operator[] inserts a default FakeReading for a missing pair, which is
                // what makes unlisted attempts succeed.
                const FakeReading reading = readings[{t.trackNumber, attempt}];
                if (reading.error)
                    return qc::fail(*reading.error);
                // One second at 48 kHz in interleaved stereo: 96000 floats, or 384000 bytes.
                // Dividing the index by 2 gives both samples of a frame the same value, and 0.13
                // radians per frame is a tone of about 993 Hz.
                std::vector<float> samples(2 * 48000);
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = static_cast<float>(reading.level *
                                                    std::sin(0.13 * static_cast<double>(i / 2)));
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
                auto seconds =
                    qc::take_audio_chunk(analysis, 0, 48000, qc::AudioLayout::Kind::Stereo,
                                         {bytes, samples.size() * 4}, 4);
                if (!seconds)
                    return qc::fail(seconds.error());
                if (reading.clipped)
                    qc::set_audio_clipped(analysis);
                // These go out before the end position, in the order given, and are repeated in
                // every attempt.
                for (double p : early_positions)
                    on_position(p);
                if (each_position)
                    each_position(*seconds);
                on_position(*seconds);
                return {};
            });
    }
};

// Picks out start messages by their position of exactly 0. A fake reading that reported 0 itself
// would be counted as a start, so early_positions should stay above it.
std::vector<std::pair<std::uint64_t, std::uint64_t>> start_messages(const Phase& phase) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out; // audioTrack, audioTrackIndex
    for (const auto& m : phase.messages)
        if (m.scannedSeconds == 0)
            out.emplace_back(*m.audioTrack, *m.audioTrackIndex);
    return out;
}

// An available ffmpeg must not matter here: with no track to read there is no attempt, and so not
// even a start message.
TEST(AudioPhase, NoAudioTracks) {
    Phase phase;
    phase.ffmpeg = "/usr/bin/ffmpeg";
    const auto result = phase.run();
    EXPECT_EQ(result.summary, qc::AudioSummary{});
    EXPECT_TRUE(result.findings.empty());
    EXPECT_TRUE(phase.messages.empty());
}

TEST(AudioPhase, OutcomesOfEachTrack) {
    using enum AudioAttempt;
    Phase phase;
    phase.inspection.durationSeconds = 10;
    phase.inspection.audio = {
        track(2, AudioReaderClass::Other),   // nothing can read it without FFmpeg
        track(3, AudioReaderClass::Pcm),     // the PCM reader fails
        track(4, AudioReaderClass::Aac),     // HE-AAC: the own reader refuses, NativeAudio reads
        track(5, AudioReaderClass::Aac, 6),  // 5.1 that clips, nothing else to try
        track(6, AudioReaderClass::Aac),     // clips, NativeAudio fails: the clipped one stands
        track(7, AudioReaderClass::Aac),     // clips, NativeAudio reads: NativeAudio's stands
        track(8, AudioReaderClass::Alac, 8), // NativeAudio only
    };
    const std::string refused =
        "The built-in reader supports AAC-LC with standard channel layouts up to 5.1.";
    // This text has to come back unchanged as the detail of the skipped track. The refusal for
    // track 4 shows up nowhere in the summary, because a later reader succeeds.
    phase.readings[{3, Own}].error = "The PCM packet does not contain complete audio frames.";
    phase.readings[{4, Own}].error = refused;
    phase.readings[{5, Own}].clipped = true;
    phase.readings[{6, Own}].clipped = true;
    phase.readings[{6, NativeAudio}].error = "Decoding audio with NativeAudio: broken";
    phase.readings[{7, Own}].clipped = true;
    const auto result = phase.run();

    // Track 2 is missing because its list of attempts is empty without ffmpeg. Track 5 stops after
    // Own since six channels rule out NativeAudio, while 6 and 7 go on because their first reading
    // clipped.
    const std::vector<std::pair<std::uint64_t, AudioAttempt>> attempts = {
        {3, Own},         {4, Own}, {4, NativeAudio}, {5, Own},        {6, Own},
        {6, NativeAudio}, {7, Own}, {7, NativeAudio}, {8, NativeAudio}};
    EXPECT_EQ(phase.attempts, attempts);
    // One start message per attempt, counting the audio tracks from 1 but naming the track by
    // its number among all tracks.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> starts = {
        {3, 2}, {4, 3}, {4, 3}, {5, 4}, {6, 5}, {6, 5}, {7, 6}, {7, 6}, {8, 7}};
    EXPECT_EQ(start_messages(phase), starts);
    for (const auto& m : phase.messages) {
        // The total includes track 2, although it is never attempted.
        EXPECT_EQ(m.audioTrackCount, 7u);
        EXPECT_EQ(m.frames, 240u);
        EXPECT_EQ(m.durationSeconds, 10.0);
        EXPECT_FALSE(m.optimizing || m.retrying || m.videoToolbox);
    }

    const auto& s = result.summary;
    // A clipped reading still counts as checked, so 5 and 6 are here beside the tracks that read
    // normally.
    EXPECT_EQ(s.checkedTracks, (std::vector<std::uint64_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(s.ffmpegTracks, std::vector<std::uint64_t>{});
    // Lists the reader whose result was kept, not each one tried: track 6 is absent because
    // NativeAudio failed there and the clipped reading of Own stood.
    EXPECT_EQ(s.nativeAudioTracks, (std::vector<std::uint64_t>{4, 7, 8}));
    const std::vector<qc::SkippedTrack> skipped = {
        {2, SkipReason::RequiresFfmpeg, ""},
        {3, SkipReason::ReadFailed, "The PCM packet does not contain complete audio frames."}};
    EXPECT_EQ(s.skippedTracks, skipped);
    ASSERT_EQ(s.measurements.size(), 5u);
    // In the order of checkedTracks, so tracks 5 and 6 are the clipped ones. Clipped tracks get no
    // true peak either, as the loop below checks.
    const LoudnessState states[] = {LoudnessState::Measured, LoudnessState::Clipped,
                                    LoudnessState::Clipped, LoudnessState::Measured,
                                    LoudnessState::Measured};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s.measurements[i].trackNumber, s.checkedTracks[i]);
        EXPECT_EQ(s.measurements[i].integratedLoudness.status, states[i]);
        EXPECT_EQ(s.measurements[i].truePeakDbtp.has_value(), states[i] == LoudnessState::Measured);
    }
}

TEST(AudioPhase, FindingsFollowTheTrackOrder) {
    Phase phase;
    // Track 3 is placed before track 2 on purpose: sorting by number would give 2, 3 and fail the
    // test. Both channels of each track are silent, yet each track yields one finding.
    phase.inspection.audio = {track(3, AudioReaderClass::Pcm), track(2, AudioReaderClass::Pcm)};
    phase.readings[{2, AudioAttempt::Own}].level = 0; // silent: a silent-channel finding
    phase.readings[{3, AudioAttempt::Own}].level = 0;
    const auto result = phase.run();
    ASSERT_EQ(result.findings.size(), 2u);
    EXPECT_EQ(result.findings[0].trackNumber, 3u);
    EXPECT_EQ(result.findings[1].trackNumber, 2u);
    EXPECT_EQ(result.summary.measurements[0].integratedLoudness.status, LoudnessState::BelowGate);
}

TEST(AudioPhase, PositionMessagesEveryQuarterSecondFromZeroInEachAttempt) {
    Phase phase;
    phase.inspection.audio = {track(1, AudioReaderClass::Aac)};
    phase.readings[{1, AudioAttempt::Own}].clipped = true; // so NativeAudio follows
    // Traced from 0: 0.1 is too near, 0.3 is reported, 0.5 is only 0.2 later, 0.55 is reported,
    // 0.7 is only 0.15 later, and NaN must be dropped without upsetting the comparison for the
    // final 1.0.
    phase.early_positions = {0.1, 0.3, 0.5, 0.55, 0.7, std::nan("")};
    phase.run();
    std::vector<double> seen;
    for (const auto& m : phase.messages)
        seen.push_back(m.scannedSeconds);
    // Each attempt: its start message, then every position at least 0.25 s past the last one
    // reported, starting from 0 again; the reading ends at 1.0.
    EXPECT_EQ(seen, (std::vector<double>{0, 0.3, 0.55, 1.0, 0, 0.3, 0.55, 1.0}));
}

TEST(AudioPhase, CancellingStopsBeforeTheNextTrack) {
    Phase phase;
    phase.inspection.audio = {track(1, AudioReaderClass::Aac), track(2, AudioReaderClass::Pcm)};
    // Clipping would normally bring in NativeAudio for track 1, so the single attempt below shows
    // that cancelling also stops the remaining readers of the same track.
    phase.readings[{1, AudioAttempt::Own}].clipped = true;
    phase.each_position = [&](double) { phase.cancel.set(); };
    const auto result = phase.run();
    EXPECT_EQ(phase.attempts.size(), 1u);
    EXPECT_EQ(start_messages(phase).size(), 1u);
    // The reading that had already finished when the flag was noticed is kept, not thrown away.
    EXPECT_EQ(result.summary.checkedTracks, std::vector<std::uint64_t>{1});
}

// The real readers on movies the ffmpeg program made.
struct RealPhase {
    qc::MovieInspection inspection;
    std::vector<ScanProgress> messages;

    // Goes through scan_audio_tracks with real decoding. The cancel flag is local and never set,
    // so each run goes to its end.
    qc::AudioScanResult run(const std::filesystem::path& movie,
                            const std::optional<std::filesystem::path>& ffmpeg,
                            bool picture_through_ffmpeg) {
        const qc::ProgressSink<ScanProgress> sink = [&](const ScanProgress& p) {
            messages.push_back(p);
        };
        const qc::AudioProgressContext progress{sink,      qc::ScanDecoder::Ffmpeg, false, 10, 2.5,
                                                inspection};
        qc::CancelFlag cancel;
        return qc::scan_audio_tracks(movie, inspection, ffmpeg, picture_through_ffmpeg, cancel,
                                     progress);
    }
};

TEST(AudioScan, AacWithThePictureThroughFfmpegFallsBackToTheOwnReader) {
    // The left channel is silent from 1.0 to 1.5 s while the right one plays on, which is what
    // produces the single dropout finding expected below.
    const auto movie = qc_test::ffmpeg_movie(
        "walk_aac_stereo.mp4",
        {"-f", "lavfi", "-i",
         "aevalsrc=exprs='if(between(t,1,1.5),0,0.5*sin(2*PI*1000*t))|0.25*sin(2*PI*440*t)':s="
         "48000:d=2.5",
         "-c:a", "aac", "-b:a", "192k", "-f", "mp4"});
    // Writes to standard error and exits with 1, so the Ffmpeg attempt, which comes first on this
    // picture path, fails and Own takes over.
    qc_test::FakeFfmpeg fake("echo 'something broke' >&2\nexit 1");
    RealPhase phase;
    phase.inspection.durationSeconds = 2.5;
    phase.inspection.audio = {track(1, AudioReaderClass::Aac)};
    const auto result = phase.run(movie, fake.path(), true);
    EXPECT_TRUE(fake.started());
    const auto args = fake.arguments();
    // In ffmpeg's stream syntax this is the first audio stream of the first input, counted from 0,
    // whereas audioTrackIndex counts from 1.
    EXPECT_NE(std::find(args.begin(), args.end(), "0:a:0"), args.end());
    EXPECT_EQ(result.summary.checkedTracks, std::vector<std::uint64_t>{1});
    EXPECT_TRUE(result.summary.ffmpegTracks.empty());
    EXPECT_TRUE(result.summary.nativeAudioTracks.empty());
    ASSERT_EQ(result.summary.measurements.size(), 1u);
    EXPECT_EQ(result.summary.measurements[0].integratedLoudness.status, LoudnessState::Measured);
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0].kind, qc::AudioFindingKind::AudioDropout);
    // Two attempts, two start messages; the own reader's positions every quarter second.
    std::size_t starts = 0;
    double last = 0;
    for (const auto& m : phase.messages) {
        EXPECT_EQ(m.audioTrackIndex, 1u);
        EXPECT_EQ(m.decoder, qc::ScanDecoder::Ffmpeg);
        if (m.scannedSeconds == 0) {
            ++starts;
            // Each attempt measures its quarter seconds from 0 again, so the last position must
            // not carry over from the attempt before.
            last = 0;
        } else {
            EXPECT_GE(m.scannedSeconds, last + 0.25);
            last = m.scannedSeconds;
        }
    }
    EXPECT_EQ(starts, 2u);
    // 2.5 s allows at most ten positions a quarter second apart, which with two start messages
    // makes 12; the bound leaves some room for where the packets end.
    EXPECT_GE(phase.messages.size(), 10u);
    qc_test::expect_no_children();
}

TEST(AudioScan, ReadersWithoutFfmpeg) {
    const auto alac = qc_test::ffmpeg_movie(
        "walk_alac_stereo.m4a",
        {"-f", "lavfi", "-i",
         "aevalsrc=exprs='if(between(t,1,1.5),0,0.5*sin(2*PI*1000*t))|0.25*sin(2*PI*440*t)':s="
         "48000:d=2.5",
         "-c:a", "alac", "-f", "mp4"});
    RealPhase phase;
    phase.inspection.audio = {track(1, AudioReaderClass::Alac)};
    // Without ffmpeg an ALAC track has NativeAudio as its sole reader, so this result can come
    // from no other.
    auto result = phase.run(alac, std::nullopt, false);
    EXPECT_EQ(result.summary.checkedTracks, std::vector<std::uint64_t>{1});
    EXPECT_EQ(result.summary.nativeAudioTracks, std::vector<std::uint64_t>{1});

    // The same file taken for PCM: the PCM reader's failure is the detail.
    RealPhase pcm;
    pcm.inspection.audio = {track(1, AudioReaderClass::Pcm)};
    result = pcm.run(alac, std::nullopt, false);
    ASSERT_EQ(result.summary.skippedTracks.size(), 1u);
    // ReadFailed rather than RequiresFfmpeg, because a reader was available and did try; the
    // latter is for tracks with no reader to try at all.
    EXPECT_EQ(result.summary.skippedTracks[0].reason, SkipReason::ReadFailed);
    EXPECT_EQ(result.summary.skippedTracks[0].detail,
              "The AAC track has no decoder configuration.");
}

} // namespace
