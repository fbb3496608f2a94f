// Finishing an AudioTrackAnalysis: findings, integrated loudness and true peak.
#include "audio_scan/audio_track_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace qc {
namespace {

using detail::AudioTrackState;

// One silent stretch of one channel in timeline frames, with `end` exclusive; channels are matched
// up on these whole numbers before anything becomes seconds.
struct SilenceEvent {
    std::int64_t start = 0;
    std::int64_t end = 0;
    AudioFindingKind kind = AudioFindingKind::AudioDropout;
    std::uint64_t channel = 0; // from 1

    // Span and kind come before channel, so events that can share a finding end up adjacent and
    // their channels ascend.
    auto key() const { return std::tie(start, end, kind, channel); }
};

std::vector<AudioFinding> silence_findings(const AudioTrackState& s, std::uint64_t track_number) {
    std::vector<SilenceEvent> events;
    const std::int64_t quarter = audio::quarter_second_frames(s.rate);
    // A channel without `last_loud` never had a loud sample, so it has no dropouts either and is
    // reported once, over the whole reading. `taken` counts decoded frames only, so gaps between
    // packets don't help reach the quarter second.
    for (std::size_t c = 0; c < s.channels.size(); ++c)
        if (!s.channels[c].last_loud && s.taken >= quarter)
            events.push_back({*s.start, s.position, AudioFindingKind::SilentChannel, c + 1});
    // A run is recorded only when a loud sample ends it, so silence before the first or after the
    // last loud sample gives no dropout.
    for (std::size_t c = 0; c < s.channels.size(); ++c)
        for (const audio::SilentRun& run : s.channels[c].dropouts)
            events.push_back({run.first, run.end, AudioFindingKind::AudioDropout, c + 1});
    std::sort(events.begin(), events.end(),
              [](const SilenceEvent& a, const SilenceEvent& b) { return a.key() < b.key(); });

    // Channels silent over exactly the same span share one finding.
    std::vector<AudioFinding> findings;
    const double rate = s.rate;
    for (const SilenceEvent& e : events) {
        const double start = static_cast<double>(e.start) / rate;
        const double end = static_cast<double>(e.end) / rate;
        if (!findings.empty()) {
            AudioFinding& last = findings.back();
            // Equal frame numbers divided by the same rate give equal doubles, so exact comparison
            // works. At 48000 Hz, channels 1 and 2 both silent over frames 96000 to 120000 become
            // one finding from 2.0 to 2.5 s.
            if (last.startSeconds == start && last.endSeconds == end && last.kind == e.kind) {
                last.channels.push_back(e.channel);
                continue;
            }
        }
        findings.push_back({e.kind, start, end, track_number, {e.channel}});
    }
    return findings;
}

LoudnessStatus integrated_loudness(AudioTrackState& s) {
    audio::TrackMeter& meter = *s.meter;
    // Clipping outranks every other state. Dropping the meter here also leaves the later true-peak
    // step without one.
    if (s.clipped) {
        meter.meter.reset();
        return {LoudnessState::Clipped};
    }
    if (!meter.meter)
        return {LoudnessState::Unavailable};
    if (!meter.channel_map_known)
        return {LoudnessState::UnknownLayout};
    // Integrated loudness needs one full 400 ms gating block (rounded up to a whole frame).
    const std::int64_t shortest = (2 * static_cast<std::int64_t>(s.rate) + 4) / 5;
    // The span includes gaps fed as silence. At 8001 Hz the minimum is 16006 / 5 = 3201 frames, up
    // from 3200.4.
    if (s.position - *s.start < shortest)
        return {LoudnessState::TooShort};
    const std::optional<double> lufs = audio::meter_integrated_loudness(meter);
    if (!lufs)
        return {LoudnessState::Unavailable};
    if (std::isfinite(*lufs))
        return LoudnessStatus::measured(*lufs);
    // Negative infinity means nothing passed the gate; positive infinity and NaN fall through to
    // Unavailable.
    if (*lufs == -HUGE_VAL)
        return {LoudnessState::BelowGate};
    return {LoudnessState::Unavailable};
}

} // namespace

Result<TrackAudioResult> finish_audio_track(AudioTrackAnalysis&& analysis,
                                            std::uint64_t track_number) {
    AudioTrackAnalysis finished(std::move(analysis));
    AudioTrackState& s = finished.state();
    // `start` is set once a packet contributes frames; the helpers below dereference it and rely
    // on this check.
    if (!s.start)
        return fail("No audio samples were decoded on the movie timeline.");
    // The first accepted packet creates the meter before `start` is set, so a missing one is a
    // broken invariant, not a bad movie.
    if (!s.meter) {
        std::fprintf(stderr, "track meter initialized\n");
        std::abort();
    }

    TrackAudioResult result;
    result.findings = silence_findings(s, track_number);
    audio::flush_meter(*s.meter);
    result.integratedLoudness = integrated_loudness(s);
    // The loudness is read before the tail of zeros that lets the true peak settle.
    if (const std::optional<double> peak = audio::meter_peak_after_tail(*s.meter);
        peak && *peak > 0 && std::isfinite(*peak))
        result.truePeakDbtp = 20 * std::log10(*peak);
    // A peak of 0 has no finite decibel value and stays empty; a peak of 0.5 gives about -6.02.
    return result;
}

} // namespace qc
