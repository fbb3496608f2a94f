/*
 * Decodes AAC-LC access units to 16-bit PCM through one FAAD2 handle. The handle gets its settings
 * first and the stream's configuration second, and only then is a decoder object built around it.
 * Each decoded unit is checked against that configuration for rate, channel count and length, then
 * its channels are put into the layout's order. The handle, the unit count and the buffers carry
 * over from call to call, so units must be passed in stream order.
 */
#include "decode/audio/aac_lc_decoder.hpp"

#include <neaacdec.h>
// FAAD2 keeps old names as macros; this one collides with the engine's configuration record.
#undef AudioSpecificConfig

#include <array>
#include <cstring>
#include <string>

namespace qc::audio {
namespace {

const char* const kLayoutChanged = "The AAC packet changed its decoded audio layout.";

// FAAD2 calls the surround pair of 5.0 and 5.1 "back" when no program configuration says
// otherwise; the engine's layouts for those configurations name them side channels.
bool position_matches(SpeakerPosition wanted, unsigned char faad) {
    switch (wanted) {
    case SpeakerPosition::FrontLeft:
        return faad == FRONT_CHANNEL_LEFT;
    case SpeakerPosition::FrontRight:
        return faad == FRONT_CHANNEL_RIGHT;
    case SpeakerPosition::FrontCenter:
        return faad == FRONT_CHANNEL_CENTER;
    case SpeakerPosition::Lfe:
        return faad == LFE_CHANNEL;
    case SpeakerPosition::BackLeft:
        return faad == BACK_CHANNEL_LEFT;
    case SpeakerPosition::BackRight:
        return faad == BACK_CHANNEL_RIGHT;
    case SpeakerPosition::BackCenter:
        return faad == BACK_CHANNEL_CENTER;
    case SpeakerPosition::SideLeft:
        return faad == SIDE_CHANNEL_LEFT || faad == BACK_CHANNEL_LEFT;
    case SpeakerPosition::SideRight:
        return faad == SIDE_CHANNEL_RIGHT || faad == BACK_CHANNEL_RIGHT;
    }
    // A position not listed above matches nothing, which makes decode refuse the unit.
    return false;
}

} // namespace

// Other values, such as 0 or 7, give an unknown layout with no channels.
AudioLayout aac_channel_layout(std::uint8_t channel_configuration) {
    using K = AudioLayout::Kind;
    switch (channel_configuration) {
    case 1:
        return K::Mono;
    case 2:
        return K::Stereo;
    case 3:
        return K::Surround3_0;
    case 4:
        return K::Surround4_0;
    case 5:
        return K::Surround5_0;
    case 6:
        return K::Surround5_1;
    default:
        return AudioLayout::unknown(0);
    }
}

// A unique_ptr to void has no usable default deleter, so this one closes the handle, also when
// open returns early with an error.
void AacLcDecoder::Close::operator()(void* handle) const {
    NeAACDecClose(handle);
}

AacLcDecoder::AacLcDecoder(std::unique_ptr<void, Close> handle, const AudioSpecificConfig& config)
    : handle_(std::move(handle)), config_(config),
      layout_(aac_channel_layout(config.channel_configuration)) {}

Result<AacLcDecoder> AacLcDecoder::open(std::span<const std::uint8_t> decoder_specific_info,
                                        const AudioSpecificConfig& config) {
    std::unique_ptr<void, Close> handle(NeAACDecOpen());
    if (!handle)
        return fail("Decoding AAC audio: the decoder could not be created.");
    NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(handle.get());
    settings->defObjectType = LC;
    // decode reads FAAD2's output as int16_t, so this format and that cast must change together.
    settings->outputFormat = FAAD_FMT_16BIT;
    // Keeps 5.1 from being mixed down to stereo, which the channel count check in decode would
    // refuse.
    settings->downMatrix = 0;
    // Low-rate AAC-LC would otherwise be upsampled in case it hides implicit SBR.
    settings->dontUpSampleImplicitSBR = 1;
    if (!NeAACDecSetConfiguration(handle.get(), settings))
        return fail("Decoding AAC audio: the decoder refused its settings.");

    // FAAD2 takes the configuration through a non-const pointer.
    std::vector<unsigned char> asc(decoder_specific_info.begin(), decoder_specific_info.end());
    unsigned long rate = 0;
    unsigned char channels = 0;
    if (NeAACDecInit2(handle.get(), asc.data(), static_cast<unsigned long>(asc.size()), &rate,
                      &channels) < 0)
        return fail("Decoding AAC audio: the decoder refused the configuration.");
    return AacLcDecoder(std::move(handle), config);
}

Result<std::span<const std::uint8_t>> AacLcDecoder::decode(std::span<const std::uint8_t> unit) {
    // FAAD2 reports nothing for an empty buffer, which would pass for its start-up frame.
    if (unit.empty())
        return fail("Decoding AAC audio: the access unit is empty.");
    // FAAD2 takes a non-const buffer, so the unit is copied; the vector keeps its capacity between
    // calls.
    input_.assign(unit.begin(), unit.end());
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    const auto* pcm = static_cast<const std::int16_t*>(NeAACDecDecode(
        handle_.get(), &info, input_.data(), static_cast<unsigned long>(input_.size())));
    if (info.error != 0)
        return fail(std::string("Decoding AAC audio: ") + NeAACDecGetErrorMessage(info.error));
    // Counted only after the error check, so a unit that FAAD2 rejects does not use up the
    // start-up allowance. Any later unit without samples fails the length check below.
    const bool start_up = units_decoded_++ == 0;
    if (start_up && info.samples == 0) {
        output_.clear();
        return std::span<const std::uint8_t>(output_);
    }

    const std::size_t channels = layout_.channel_count();
    const std::size_t frames = aac_frame_length(config_);
    // FAAD2 always writes mono as two identical channels, since parametric stereo could appear at
    // any frame; a frame that really used it is no longer mono.
    const bool upmixed_mono = channels == 1 && info.channels == 2 && info.ps == 0;
    const std::size_t decoded_channels = upmixed_mono ? 2 : channels;
    // `info.samples` counts all channels together: 1,024 frames of 5.1 must give 6,144, and 960
    // frames of stereo 1,920.
    if (pcm == nullptr || info.samplerate != config_.sampling_frequency ||
        info.channels != decoded_channels || info.samples != frames * decoded_channels)
        return fail(kLayoutChanged);

    // Source channel of each output channel.
    std::array<std::size_t, 8> source{};
    // Upmixed mono skips the matching: `source[0]` stays 0, so the first of the two identical
    // channels is read.
    if (!upmixed_mono) {
        std::array<bool, 8> used{};
        const auto order = layout_.channel_order();
        for (std::size_t out = 0; out < channels; ++out) {
            bool found = false;
            for (std::size_t in = 0; in < channels && !found; ++in) {
                // `used` keeps one decoded channel from feeding two outputs. As both sides have
                // the same number of channels, success means each decoded channel is used exactly
                // once. If the layout starts with FrontLeft and FAAD2 delivers centre, left,
                // right, `source[0]` becomes 1.
                if (!used[in] && position_matches(order[out], info.channel_position[in])) {
                    used[in] = found = true;
                    source[out] = in;
                }
            }
            if (!found)
                return fail(kLayoutChanged);
        }
    }

    // Two bytes per sample and only the layout's channels: 1,024 frames take 4,096 bytes in stereo
    // and 2,048 in mono, even when FAAD2 doubled the mono channel.
    output_.resize(frames * channels * 2);
    std::uint8_t* dst = output_.data();
    for (std::size_t f = 0; f < frames; ++f) {
        // Steps by FAAD2's channel count, not the layout's, so upmixed mono moves on two samples
        // per frame.
        const std::int16_t* frame = pcm + f * decoded_channels;
        for (std::size_t c = 0; c < channels; ++c) {
            // Splitting the unsigned value gives little-endian bytes on any host: -2 becomes
            // 0xFFFE and is stored as FE, FF.
            const auto v = static_cast<std::uint16_t>(frame[source[c]]);
            *dst++ = static_cast<std::uint8_t>(v & 0xff);
            *dst++ = static_cast<std::uint8_t>(v >> 8);
        }
    }
    return std::span<const std::uint8_t>(output_);
}

} // namespace qc::audio
