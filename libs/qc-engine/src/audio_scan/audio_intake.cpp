// Taking decoded packets into an AudioTrackAnalysis: placement on the timeline, metering and
// silence tracking.
#include "audio_scan/audio_track_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qc {
namespace {

using audio::ChannelSilence;
using detail::AudioTrackState;

// Decoded samples are checked, metered and watched in blocks of at most this many samples, so a
// track with thousands of channels does not need a huge block.
constexpr std::size_t kMaxBlockSamples = audio::kMeterBlockFrames * audio::kMeterMaxChannels;

[[noreturn]] void programming_error(const char* expectation) {
    std::fprintf(stderr, "%s\n", expectation);
    std::abort();
}

// Rounds half away from zero and saturates to the signed 64-bit range; not a number gives 0.
std::int64_t round_saturating(double x) {
    if (std::isnan(x))
        return 0;
    const double r = std::round(x);
    if (r >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

double seconds(std::int64_t frames, std::uint32_t rate) {
    return static_cast<double>(frames) / static_cast<double>(rate);
}

// A double is not finite exactly when its exponent bits are all ones; adding one to the lowest
// exponent bit then carries into the sign position. Plain integer operations, so the compiler
// can check several samples at once.
bool all_finite(std::span<const double> samples) {
    constexpr std::uint64_t kExponent = 0x7FF0'0000'0000'0000;
    constexpr std::uint64_t kExponentOne = 0x0010'0000'0000'0000;
    std::uint64_t carry = 0;
    for (const double v : samples)
        carry |= (std::bit_cast<std::uint64_t>(v) & kExponent) + kExponentOne;
    return (carry >> 63) == 0;
}

// Records, per channel, where the loud samples of a block of `frames` frames starting at
// timeline frame `first` are, closing a dropout run whenever a loud sample ends a silence of at
// least `quarter` frames (gaps between packets count as silence since positions jump them).
void track_silence(std::span<ChannelSilence> channels, const double* samples, std::size_t frames,
                   std::int64_t first, std::int64_t quarter) {
    const std::size_t stride = channels.size();
    const auto loud = [](double v) { return std::fabs(v) > audio::kSilenceThreshold; };
    if (quarter >= static_cast<std::int64_t>(frames)) {
        // No silence that starts and ends inside the block can be long enough, so only the
        // block's first and last loud samples matter: a cheap scan from each end.
        for (std::size_t c = 0; c < stride; ++c) {
            ChannelSilence& channel = channels[c];
            std::size_t k = 0;
            while (k < frames && !loud(samples[k * stride + c]))
                ++k;
            if (k == frames)
                continue;
            const std::int64_t f = first + static_cast<std::int64_t>(k);
            if (channel.last_loud && f - *channel.last_loud - 1 >= quarter)
                channel.dropouts.push_back({*channel.last_loud + 1, f});
            std::size_t j = frames - 1;
            while (!loud(samples[j * stride + c]))
                --j;
            channel.last_loud = first + static_cast<std::int64_t>(j);
        }
        return;
    }
    for (std::size_t c = 0; c < stride; ++c) {
        ChannelSilence& channel = channels[c];
        bool loud_seen = channel.last_loud.has_value();
        std::int64_t last = channel.last_loud.value_or(0);
        const double* p = samples + c;
        for (std::size_t k = 0; k < frames; ++k, p += stride) {
            if (!loud(*p))
                continue;
            const std::int64_t f = first + static_cast<std::int64_t>(k);
            if (loud_seen && f - last - 1 >= quarter)
                channel.dropouts.push_back({last + 1, f});
            loud_seen = true;
            last = f;
        }
        if (loud_seen)
            channel.last_loud = last;
    }
}

void decode_f32le(std::span<const std::uint8_t> bytes, std::span<double> out) {
    const std::uint8_t* p = bytes.data();
    for (double& v : out) {
        std::uint32_t bits;
        std::memcpy(&bits, p, 4);
        if constexpr (std::endian::native == std::endian::big)
            bits = __builtin_bswap32(bits);
        v = static_cast<double>(std::bit_cast<float>(bits));
        p += 4;
    }
}

template <class Decode>
Result<double> take_packet(AudioTrackState& s, std::int64_t packet_start, std::uint32_t rate,
                           const AudioLayout& layout, std::span<const std::uint8_t> bytes,
                           std::uint64_t bytes_per_sample, Decode&& decode) {
    const std::uint64_t channels = layout.channel_count();
    std::uint64_t frame_size = 0;
    if (bytes.empty() || rate == 0 ||
        __builtin_mul_overflow(channels, bytes_per_sample, &frame_size) || frame_size == 0 ||
        bytes.size() % frame_size != 0)
        return fail("The decoder returned an invalid audio packet.");
    const std::uint64_t frames = bytes.size() / frame_size;

    if (s.rate == 0) {
        s.rate = rate;
        s.channels.assign(channels, ChannelSilence{});
        s.meter = audio::new_track_meter(rate, layout);
    } else if (rate != s.rate || channels != s.channels.size()) {
        return fail("The audio track changes its sample rate or channel count.");
    }

    if (s.last_packet_start && packet_start < *s.last_packet_start)
        return fail("The decoder returned audio packets out of presentation order.");
    s.last_packet_start = packet_start;

    std::int64_t end = 0;
    if (frames > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        __builtin_add_overflow(packet_start, static_cast<std::int64_t>(frames), &end))
        return fail("Invalid audio timestamp.");

    if (s.limit)
        end = std::min(end, round_saturating(*s.limit * static_cast<double>(rate)));

    const std::int64_t first = std::max(packet_start, s.position);
    if (end <= first)
        return seconds(s.position, rate);

    audio::TrackMeter& meter = *s.meter;
    if (layout != meter.layout)
        meter.channel_map_known = false;

    if (s.start) {
        audio::fill_meter_silence(meter, first - s.position, s.cancel);
        if (s.cancel.is_set())
            return seconds(s.position, rate);
    } else {
        s.start = first;
    }

    const std::int64_t quarter = audio::quarter_second_frames(rate);
    const std::size_t block_frames =
        std::clamp<std::size_t>(kMaxBlockSamples / channels, 1, audio::kMeterBlockFrames);
    s.decoded.resize(block_frames * channels);
    for (std::int64_t f = first; f < end;) {
        const auto k = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(block_frames), end - f));
        const auto offset = static_cast<std::size_t>(f - packet_start) * frame_size;
        const std::span<double> block(s.decoded.data(), k * channels);
        decode(bytes.subspan(offset, k * frame_size), block);
        if (!all_finite(block))
            return fail("The decoder returned a non-finite audio sample.");
        audio::push_meter_samples(meter, block);
        track_silence(s.channels, block.data(), k, f, quarter);
        f += static_cast<std::int64_t>(k);
    }

    s.taken += end - first;
    s.position = end;
    return seconds(end, rate);
}

} // namespace

AudioTrackAnalysis::AudioTrackAnalysis(std::optional<double> limit_seconds, CancelFlag cancel)
    : state_(std::make_unique<detail::AudioTrackState>()) {
    state_->limit = limit_seconds;
    state_->cancel = std::move(cancel);
}
AudioTrackAnalysis::~AudioTrackAnalysis() = default;
AudioTrackAnalysis::AudioTrackAnalysis(AudioTrackAnalysis&&) noexcept = default;
AudioTrackAnalysis& AudioTrackAnalysis::operator=(AudioTrackAnalysis&&) noexcept = default;

Result<double> take_audio_chunk(AudioTrackAnalysis& analysis, std::int64_t packet_start,
                                std::uint32_t rate, const AudioLayout& layout,
                                std::span<const std::uint8_t> bytes,
                                std::uint64_t bytes_per_sample) {
    if (bytes_per_sample != 4)
        programming_error("32-bit float audio samples");
    return take_packet(analysis.state(), packet_start, rate, layout, bytes, bytes_per_sample,
                       decode_f32le);
}

Result<double> take_audio_samples(AudioTrackAnalysis& analysis, std::int64_t packet_start,
                                  std::uint32_t rate, const AudioLayout& layout,
                                  std::span<const std::uint8_t> bytes,
                                  std::uint64_t bytes_per_sample,
                                  const AudioSampleDecoder& decode) {
    return take_packet(analysis.state(), packet_start, rate, layout, bytes, bytes_per_sample,
                       decode);
}

void set_audio_clipped(AudioTrackAnalysis& analysis) {
    analysis.state().clipped = true;
}

bool has_clipped_sample(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (v == 32767 || v == -32768)
            return true;
    }
    return false;
}

} // namespace qc
