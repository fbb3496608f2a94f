// The three built-in readers behind one handle, and the step that turns a container sample into
// an AudioPacket.
#include "decode/audio/audio_decoders.hpp"

#include "decode/audio/aac_config.hpp"
#include "decode/audio/aac_lc_decoder.hpp"
#include "decode/audio/native_audio.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <variant>

namespace qc {
namespace {

// The decoders' 16-bit and 64-bit float buffers are handed out as little-endian bytes as they lie
// in memory.
static_assert(std::endian::native == std::endian::little);

// Holds no decoder: the packet bytes are passed on as they are, labelled with these three values.
struct PcmReader {
    PcmFormat format;
    std::uint32_t rate = 0;
    AudioLayout layout;
};

// The parsed configuration is kept beside the decoder because read_aac_lc takes each packet's rate
// from it.
struct AacLcReader {
    AudioSpecificConfig config;
    audio::AacLcDecoder decoder;
};

struct NativeAudioReader {
    audio::NativeAudioDecoder decoder;
};

// Decode time plus composition offset, saturated to the signed 64-bit range.
std::int64_t saturating_presentation_time(std::uint64_t decode_time, std::int32_t offset) {
    // The sum of an unsigned 64-bit time and a signed offset may fit neither 64-bit type, so it is
    // formed in 128 bits.
    __extension__ typedef __int128 i128;
    const i128 t = static_cast<i128>(decode_time) + offset;
    constexpr i128 max = std::numeric_limits<std::int64_t>::max();
    // Only the upper end needs a limit, as the lowest possible sum is 0 - 2^31. A time of 1000
    // with offset -2000 gives -1000; a time of 2^63 with offset 0 gives 2^63 - 1.
    return static_cast<std::int64_t>(t > max ? max : t);
}

// Checks that the packet is a whole number of frames, then lends the caller's bytes without
// copying, so they must outlive the returned packet. For 16-bit stereo a frame is 4 bytes: 4096
// bytes pass and 4098 fail.
Result<AudioPacket> read_pcm(const PcmReader& r, std::span<const std::uint8_t> bytes) {
    const std::uint64_t bytes_per_sample = r.format.bytes_per_sample();
    const std::uint64_t frame_size = bytes_per_sample * r.layout.channel_count();
    // Sample sizes outside 1 to 8 bytes cannot be read, so they are as unusable as a frame of 0.
    if (bytes.empty() || frame_size == 0 || bytes_per_sample > 8 ||
        bytes.size() % frame_size != 0 || r.rate == 0)
        return fail("The PCM packet does not contain complete audio frames.");
    AudioPacket packet;
    packet.samples = bytes;
    packet.format = r.format;
    packet.rate = r.rate;
    packet.layout = r.layout;
    return packet;
}

Result<AudioPacket> read_aac_lc(AacLcReader& r, std::span<const std::uint8_t> bytes) {
    auto samples = r.decoder.decode(bytes);
    if (!samples)
        return fail(samples.error());
    AudioPacket packet;
    packet.samples = *samples;
    packet.format = kPcmS16Le;
    packet.rate = r.config.sampling_frequency;
    // Asked for after decode() has succeeded, whereas the rate comes from the configuration.
    packet.layout = r.decoder.layout();
    packet.decoded = true;
    // Set only for this reader; the other two leave the field at its default.
    packet.check_clipping = true;
    return packet;
}

// Composition offset and decode time are merged into the presentation time the decoder expects.
// The returned bytes are the decoder's own doubles seen as memory, so 2048 samples become 16384
// bytes, and they last only until the next read through this reader.
Result<AudioPacket> read_native(NativeAudioReader& r, std::uint64_t decode_time,
                                std::int32_t composition_offset, std::uint32_t duration,
                                std::span<const std::uint8_t> bytes) {
    auto decoded = audio::decode_native_audio_packet(
        r.decoder, bytes, saturating_presentation_time(decode_time, composition_offset), duration);
    if (!decoded)
        return fail(decoded.error());
    AudioPacket packet;
    packet.samples = std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(decoded->samples.data()),
        decoded->samples.size_bytes());
    packet.format = kPcmF64Le;
    packet.rate = decoded->rate;
    packet.layout = decoded->layout;
    packet.decoded = true;
    return packet;
}

} // namespace

// The order of the alternatives is part of the contract: kind() casts the variant's index straight
// to Kind, so this list and that enumeration must change together.
struct BuiltInAudioReader::State {
    std::variant<PcmReader, AacLcReader, NativeAudioReader> reader;
};

// These members are defined after State because destroying it through unique_ptr needs the
// complete type. A moved-from reader has no state, so neither kind() nor read_audio_packet may be
// called on it.
BuiltInAudioReader::BuiltInAudioReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
BuiltInAudioReader::BuiltInAudioReader(BuiltInAudioReader&&) noexcept = default;
BuiltInAudioReader& BuiltInAudioReader::operator=(BuiltInAudioReader&&) noexcept = default;
BuiltInAudioReader::~BuiltInAudioReader() = default;

BuiltInAudioReader::Kind BuiltInAudioReader::kind() const {
    return static_cast<Kind>(state_->reader.index());
}

// Prefers the floating-point rate and falls back to the integer one when it is absent, infinite,
// not a number, zero or negative. 44100.5 becomes 44101, and 0.4 rounds to 0, a rate that read_pcm
// refuses.
std::uint32_t pcm_reader_rate(std::optional<double> float_rate, std::uint32_t integer_rate) {
    if (!float_rate || !std::isfinite(*float_rate) || !(*float_rate > 0))
        return integer_rate;
    const double rounded = std::round(*float_rate); // halves away from zero
    constexpr double max = std::numeric_limits<std::uint32_t>::max();
    // The limit is tested before the cast because converting an out-of-range double to an integer
    // is undefined.
    return rounded >= max ? std::numeric_limits<std::uint32_t>::max()
                          : static_cast<std::uint32_t>(rounded);
}

// Cannot report an error: an unusable format, layout or rate shows up when read_pcm checks a
// packet.
BuiltInAudioReader make_pcm_reader(PcmFormat format, std::uint32_t rate, AudioLayout layout) {
    return BuiltInAudioReader(std::make_unique<BuiltInAudioReader::State>(
        BuiltInAudioReader::State{PcmReader{format, rate, layout}}));
}

// The configuration is parsed and tested against the built-in decoder's limits before the decoder
// is opened, so an unsupported profile or layout gets its own message.
Result<BuiltInAudioReader> make_aac_lc_reader(std::span<const std::uint8_t> decoder_specific_info) {
    if (decoder_specific_info.empty())
        return fail("The AAC track has no decoder configuration.");
    auto config = parse_audio_specific_config(decoder_specific_info);
    if (!config)
        return fail("Reading the AAC configuration: " + config.error());
    if (!is_builtin_aac_lc(*config))
        return fail("The built-in reader supports AAC-LC with standard channel layouts up to 5.1.");
    auto decoder = audio::AacLcDecoder::open(decoder_specific_info, *config);
    if (!decoder)
        return fail(decoder.error());
    return BuiltInAudioReader(std::make_unique<BuiltInAudioReader::State>(
        BuiltInAudioReader::State{AacLcReader{*config, std::move(*decoder)}}));
}

// Maps the sample entry code to a codec and requires configuration bytes, since the decoder is
// opened from them alone, before any packet is seen.
Result<BuiltInAudioReader> make_native_audio_reader(std::string_view fourcc,
                                                    std::span<const std::uint8_t> configuration) {
    audio::NativeCodec codec;
    if (fourcc == "mp4a")
        codec = audio::NativeCodec::Aac;
    else if (fourcc == "alac")
        codec = audio::NativeCodec::Alac;
    else
        return fail("This audio format is not supported by NativeAudio.");
    if (configuration.empty())
        return fail("The audio track is missing its decoder configuration.");
    auto decoder = audio::NativeAudioDecoder::open(codec, configuration);
    if (!decoder)
        return fail(decoder.error());
    return BuiltInAudioReader(std::make_unique<BuiltInAudioReader::State>(
        BuiltInAudioReader::State{NativeAudioReader{std::move(*decoder)}}));
}

// Dispatches on the reader held. Times and duration matter only to the native decoder; the other
// two use just the bytes.
Result<AudioPacket> read_audio_packet(BuiltInAudioReader& reader, std::uint64_t decode_time,
                                      std::int32_t composition_offset, std::uint32_t duration,
                                      std::span<const std::uint8_t> bytes) {
    auto& r = reader.state_->reader;
    if (auto* pcm = std::get_if<PcmReader>(&r))
        return read_pcm(*pcm, bytes);
    if (auto* aac = std::get_if<AacLcReader>(&r))
        return read_aac_lc(*aac, bytes);
    // With the other two alternatives ruled out, std::get finds the native reader here; a fourth
    // alternative would need its own test above.
    return read_native(std::get<NativeAudioReader>(r), decode_time, composition_offset, duration,
                       bytes);
}

} // namespace qc
