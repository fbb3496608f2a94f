// The built-in audio readers: they turn one container sample of an audio track into interleaved
// samples of a known format, rate and channel layout.
//
//   PCM          the stored samples as they are.
//   AAC-LC       plain AAC-LC only (see decode/audio/aac_config.hpp), decoded to 16-bit integers.
//   NativeAudio  any AAC (HE-AAC included) and ALAC, decoded to 64-bit floats.
//
// Readers are made from plain inputs (format, configuration bytes); the track walk makes them
// from a container sample description and feeds them one sample at a time. A reader holds one
// decoder and its reusable buffers; it is move-only (a moved-from reader may only be destroyed or
// assigned) and used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "qc/expected.hpp"
#include "qc/records.hpp"

namespace qc {

// How one sample is stored.
struct PcmFormat {
    std::uint32_t bits = 16;
    bool is_float = false;
    bool is_signed = true;
    bool big_endian = false;

    std::uint32_t bytes_per_sample() const { return bits / 8; }
    bool operator==(const PcmFormat&) const = default;
};

// The decoders' output formats.
inline constexpr PcmFormat kPcmS16Le{16, false, true, false};
inline constexpr PcmFormat kPcmF64Le{64, true, true, false};

// One sample value with full scale 1.0. `bytes` holds at least bytes_per_sample() bytes, which
// must be 1 to 8. Integers of b bits are divided by 2^(b-1) (unsigned ones offset by 2^(b-1)
// first); 32-bit floats are widened, 64-bit floats taken as they are.
double pcm_sample_value(std::span<const std::uint8_t> bytes, PcmFormat format);

// Converts interleaved samples of one format to doubles, the same values pcm_sample_value gives,
// one per whole sample in `bytes`; `out` must hold that many. Returns the count written.
std::size_t convert_pcm_samples(std::span<const std::uint8_t> bytes, PcmFormat format,
                                std::span<double> out);

// What a reader returns for one container sample. `samples` borrows the reader's buffer (or, for
// PCM, the bytes handed in) until the next call.
struct AudioPacket {
    std::span<const std::uint8_t> samples; // interleaved, in `layout`'s channel order
    PcmFormat format;
    std::uint32_t rate = 0;
    AudioLayout layout;
    // Came out of a decoder: the frame count is limited to the container sample's duration.
    bool decoded = false;
    // 16-bit samples at full scale are to be reported as clipping (AAC-LC only).
    bool check_clipping = false;
};

class BuiltInAudioReader {
public:
    enum class Kind : std::uint8_t { Pcm, AacLc, NativeAudio };

    BuiltInAudioReader(BuiltInAudioReader&&) noexcept;
    BuiltInAudioReader& operator=(BuiltInAudioReader&&) noexcept;
    ~BuiltInAudioReader();

    Kind kind() const;

private:
    struct State;
    explicit BuiltInAudioReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;

    friend BuiltInAudioReader make_pcm_reader(PcmFormat, std::uint32_t, AudioLayout);
    friend Result<BuiltInAudioReader> make_aac_lc_reader(std::span<const std::uint8_t>);
    friend Result<BuiltInAudioReader> make_native_audio_reader(std::string_view,
                                                               std::span<const std::uint8_t>);
    friend Result<AudioPacket> read_audio_packet(BuiltInAudioReader&, std::uint64_t, std::int32_t,
                                                 std::uint32_t, std::span<const std::uint8_t>);
};

// The PCM reader's rate for a sound description: its 64-bit float rate rounded half away from
// zero when that is present, positive and finite (clamped to the u32 range), else its integer rate.
std::uint32_t pcm_reader_rate(std::optional<double> float_rate, std::uint32_t integer_rate);

// The PCM reader for stored samples of `format` at `rate` in `layout`.
BuiltInAudioReader make_pcm_reader(PcmFormat format, std::uint32_t rate, AudioLayout layout);

// The AAC-LC reader for an 'esds' decoder-specific information (AudioSpecificConfig); empty
// bytes mean the track has none. Refuses everything but plain AAC-LC up to 5.1.
Result<BuiltInAudioReader> make_aac_lc_reader(std::span<const std::uint8_t> decoder_specific_info);

// The NativeAudio reader for a sample entry code ("mp4a" or "alac") and its configuration: the
// 'esds' decoder-specific information for "mp4a"; the ALAC magic cookie for "alac" (the bare
// 24-byte ALACSpecificConfig, the 'alac' box payload, or the whole 'alac' box).
Result<BuiltInAudioReader> make_native_audio_reader(std::string_view fourcc,
                                                    std::span<const std::uint8_t> configuration);

// Turns one container sample (times in media time-scale units) into a packet.
//   PCM: the bytes as stored; they must hold whole frames at a non-zero rate.
//   AAC-LC: one access unit, 1024 (or 960) frames at the configuration's rate. The first access
//     unit gives a packet without samples: FAAD2 holds back its start-up frame, which lies in the
//     encoder priming that the track's edit skips anyway.
//   NativeAudio: every frame the decoder returns for the packet, at the decoded rate and layout.
// Fails with the error text of the reader's step.
Result<AudioPacket> read_audio_packet(BuiltInAudioReader& reader, std::uint64_t decode_time,
                                      std::int32_t composition_offset, std::uint32_t duration,
                                      std::span<const std::uint8_t> bytes);

} // namespace qc
