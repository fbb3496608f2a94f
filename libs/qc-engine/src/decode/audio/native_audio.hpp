// NativeAudio: libavcodec's AAC (HE-AAC included) and ALAC decoders, made from the codec and its
// configuration bytes alone, with output converted to interleaved 64-bit floats.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qc/expected.hpp"
#include "qc/records.hpp"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVChannelLayout;

namespace qc::audio {

enum class NativeCodec : std::uint8_t { Aac, Alac };

// One decoded packet; `samples` borrows the decoder's buffer until the next call.
struct NativeAudioOutput {
    std::span<const double> samples; // interleaved in the decoder's channel order
    std::uint32_t rate = 0;
    AudioLayout layout;
};

// The engine's layout for a decoder's channel description.
Result<AudioLayout> layout_from_channel_layout(const AVChannelLayout& layout);

// The 36-byte 'alac' box libavcodec wants, from a cookie in any of its usual forms: the whole box
// (possibly after a 'frma' box), the box payload with version and flags, or the bare 24-byte
// ALACSpecificConfig. Empty when the bytes hold none of these.
std::vector<std::uint8_t> alac_extradata(std::span<const std::uint8_t> cookie);

class NativeAudioDecoder {
public:
    static Result<NativeAudioDecoder> open(NativeCodec codec,
                                           std::span<const std::uint8_t> configuration);

    NativeAudioDecoder(NativeAudioDecoder&&) noexcept;
    NativeAudioDecoder& operator=(NativeAudioDecoder&&) noexcept;
    ~NativeAudioDecoder();

private:
    friend Result<NativeAudioOutput> decode_native_audio_packet(NativeAudioDecoder&,
                                                                std::span<const std::uint8_t>,
                                                                std::int64_t, std::int64_t);
    struct Handles;
    explicit NativeAudioDecoder(std::unique_ptr<Handles> handles);
    Result<bool> append_frame(const AVFrame& frame, bool first);

    std::unique_ptr<Handles> handles_;
    std::vector<double> samples_;
    NativeAudioOutput current_;
};

// One packet with its presentation time and duration (media time-scale units): every frame the
// decoder returns for it, converted into one buffer.
Result<NativeAudioOutput> decode_native_audio_packet(NativeAudioDecoder& decoder,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::int64_t pts, std::int64_t duration);

} // namespace qc::audio
