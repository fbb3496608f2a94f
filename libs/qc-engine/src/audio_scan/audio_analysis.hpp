// The measuring core of every audio reading: decoded, interleaved samples of one track are placed
// on the movie timeline packet by packet, metered for EBU R 128 loudness and true peak, and
// watched per channel for silence. At the end the reading becomes a `TrackAudioResult`.
//
//   AudioTrackAnalysis analysis(movie.durationSeconds, cancel);
//   for (each decoded packet)
//       if (auto seconds = take_audio_chunk(analysis, start, rate, layout, bytes, 4); !seconds)
//           return seconds.error();             // the attempt ends; drop the analysis
//   Result<TrackAudioResult> result = finish_audio_track(std::move(analysis), trackNumber);
//
// Positions are whole sample frames at the track's rate, counted from the start of the movie
// timeline; a frame holds one sample of every channel.
#pragma once

#include "qc/cancel.hpp"
#include "qc/expected.hpp"
#include "qc/records.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qc {

namespace detail {
struct AudioTrackState;
}

// One attempt at reading one audio track. Make a fresh one for every attempt.
class AudioTrackAnalysis {
public:
    // `limit_seconds`: the movie's duration; no sample at or after it is taken. `cancel` is polled
    // while long gaps between packets are fed to the meter.
    AudioTrackAnalysis(std::optional<double> limit_seconds, CancelFlag cancel);
    ~AudioTrackAnalysis();
    AudioTrackAnalysis(AudioTrackAnalysis&&) noexcept;
    AudioTrackAnalysis& operator=(AudioTrackAnalysis&&) noexcept;

    detail::AudioTrackState& state() { return *state_; }

private:
    std::unique_ptr<detail::AudioTrackState> state_;
};

// What a finished reading found.
struct TrackAudioResult {
    std::vector<AudioFinding> findings; // sorted by start, end, kind, first channel
    LoudnessStatus integratedLoudness;
    std::optional<double> truePeakDbtp; // none for complete digital silence or without a meter

    bool operator==(const TrackAudioResult&) const = default;
};

// Takes one packet of interleaved little-endian 32-bit float samples (`bytes_per_sample` must be
// 4) whose first frame lies at `packet_start` on the timeline. Only the part after everything
// taken so far and before the limit is used; a gap since the previous packet counts as silence
// (when the cancel flag is set while the gap is fed, it answers at once). Every packet must keep
// the first packet's rate and channel count; another layout of the same count leaves the
// loudness "unknownLayout". Answers the position reached in seconds, for progress, or the reason
// the packet is refused.
Result<double> take_audio_chunk(AudioTrackAnalysis& analysis, std::int64_t packet_start,
                                std::uint32_t rate, const AudioLayout& layout,
                                std::span<const std::uint8_t> bytes,
                                std::uint64_t bytes_per_sample);

// Turns `out.size()` consecutive stored samples, `bytes` holding exactly their bytes, into values
// with full scale 1.0.
using AudioSampleDecoder =
    std::function<void(std::span<const std::uint8_t> bytes, std::span<double> out)>;

// The same steps as take_audio_chunk for samples stored in any other way: `decode` reads the
// samples that are taken, a block of whole frames at a time.
Result<double> take_audio_samples(AudioTrackAnalysis& analysis, std::int64_t packet_start,
                                  std::uint32_t rate, const AudioLayout& layout,
                                  std::span<const std::uint8_t> bytes,
                                  std::uint64_t bytes_per_sample, const AudioSampleDecoder& decode);

// Marks the reading as clipped (a kept 16-bit AAC-LC sample at full scale). Its loudness is then
// "clipped" and it has no true peak, whatever else was measured.
void set_audio_clipped(AudioTrackAnalysis& analysis);

// Whether any little-endian signed 16-bit sample in `bytes` is 32767 or −32768; an odd trailing
// byte is ignored.
bool has_clipped_sample(std::span<const std::uint8_t> bytes);

// Ends the reading: its dropouts and silent channels, integrated loudness and true peak. Fails
// only when no sample was taken on the movie timeline.
Result<TrackAudioResult> finish_audio_track(AudioTrackAnalysis&& analysis,
                                            std::uint64_t track_number);

} // namespace qc
