/*
 * Turns one compressed AAC or ALAC packet into interleaved doubles through libavcodec. Opening a
 * decoder normalises the configuration bytes, loads the libraries, and gathers a context, a packet
 * and a frame that later calls reuse. Each decode call clears the decoder's sample buffer, sends
 * one packet, then drains the frames it yields; each frame's layout is mapped to the engine's and
 * its samples are appended. The result is a view of that shared buffer, so the next call on the
 * same decoder invalidates it. Failures come back as error text rather than exceptions.
 */
#include "decode/audio/native_audio.hpp"

#include "decode/libav/handles.hpp"
#include "qc/codecs.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace qc::audio {
namespace {

// Used both for a packet without bytes and for one that yields no samples or no sample rate.
const char* const kEmptyPacket = "The audio decoder returned an empty packet.";
const char* const kDecodeFailed = "Decoding audio with NativeAudio: ";

std::string av_error_text(int code) {
    // Starts zeroed, so the text is terminated even if nothing is written; the return copies it
    // into a string before the array goes away.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Channel orders the engine names, in the order their positions appear in a decoder's
// description; anything else is a layout of unknown order.
struct NamedOrder {
    std::initializer_list<AVChannel> channels;
    AudioLayout::Kind kind;
};
// Matching is by exact sequence, so 5.0 and 5.1 appear twice, once with back and once with side
// surrounds. Within an entry, channels must stay in ascending AVChannel order, because a native
// mask is expanded from bit 0 upwards.
const NamedOrder kNamedOrders[] = {
    {{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT}, AudioLayout::Kind::Stereo},
    {{AV_CHAN_FRONT_CENTER}, AudioLayout::Kind::Mono},
    {{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER},
     AudioLayout::Kind::Surround3_0},
    {{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_BACK_CENTER},
     AudioLayout::Kind::Surround4_0},
    {{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_BACK_LEFT,
      AV_CHAN_BACK_RIGHT},
     AudioLayout::Kind::Surround5_0},
    {{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_SIDE_LEFT,
      AV_CHAN_SIDE_RIGHT},
     AudioLayout::Kind::Surround5_0},
    {{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
      AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT},
     AudioLayout::Kind::Surround5_1},
    {{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
      AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT},
     AudioLayout::Kind::Surround5_1},
    {{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
      AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT, AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT},
     AudioLayout::Kind::Surround7_1},
};

// Channel counts are narrowed to 16 bits for AudioLayout::unknown; without this limit 65536 would
// wrap to 0.
constexpr std::uint64_t kMaxChannels = std::numeric_limits<std::uint16_t>::max();

Result<AudioLayout> unknown_layout(std::uint64_t channels) {
    if (channels > kMaxChannels)
        return fail("Invalid audio channel count.");
    return AudioLayout::unknown(static_cast<std::uint16_t>(channels));
}

// Compares length first, then each position in order. A custom map holding right before left
// therefore does not count as stereo and becomes an unknown layout of 2 channels.
AudioLayout layout_of_positions(const std::vector<AVChannel>& positions) {
    for (const NamedOrder& named : kNamedOrders) {
        if (positions.size() == named.channels.size() &&
            std::equal(positions.begin(), positions.end(), named.channels.begin()))
            return named.kind;
    }
    // At most 64 positions in a mask; a custom map is bounded by the channel count checked above.
    return AudioLayout::unknown(static_cast<std::uint16_t>(positions.size()));
}

// Integers are divided by half their range, so full negative scale is exactly -1 and full positive
// scale falls just short of 1: for 8 bits, 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
// Floating-point input passes through unscaled and unclamped, so it may lie outside that range.
template <class T> double scaled(T v) {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return (static_cast<double>(v) - 128.0) * (1.0 / 128.0);
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return static_cast<double>(v) * (1.0 / 32768.0);
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return static_cast<double>(v) * (1.0 / 2147483648.0);
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return static_cast<double>(v) * (1.0 / 9223372036854775808.0);
    else
        return static_cast<double>(v);
}

// Packed formats keep all channels interleaved in the first plane, already in the output order, so
// one flat loop over frames times channels is enough.
template <class T> void convert_packed(const AVFrame& frame, std::size_t channels, double* out) {
    const auto* in = reinterpret_cast<const T*>(frame.extended_data[0]);
    const std::size_t count = static_cast<std::size_t>(frame.nb_samples) * channels;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = scaled(in[i]);
}

// Planar formats have one plane per channel, which this interleaves: in stereo, sample 3 of
// channel 1 lands at 3 * 2 + 1 = 7. The planes are read through extended_data because the frame's
// data array has only 8 pointers, too few for larger channel counts.
template <class T> void convert_planar(const AVFrame& frame, std::size_t channels, double* out) {
    const std::size_t frames = static_cast<std::size_t>(frame.nb_samples);
    for (std::size_t c = 0; c < channels; ++c) {
        const auto* in = reinterpret_cast<const T*>(frame.extended_data[c]);
        for (std::size_t f = 0; f < frames; ++f)
            out[f * channels + c] = scaled(in[f]);
    }
}

// Picks the sample type once per frame, so the loops have no format test. The caller must have
// sized out for nb_samples * channels doubles. False means that the format has no case here and
// nothing was written; append_frame turns it into an error.
bool convert_frame(const AVFrame& frame, std::size_t channels, double* out) {
    switch (static_cast<AVSampleFormat>(frame.format)) {
    case AV_SAMPLE_FMT_U8:
        convert_packed<std::uint8_t>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_S16:
        convert_packed<std::int16_t>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_S32:
        convert_packed<std::int32_t>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_S64:
        convert_packed<std::int64_t>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_FLT:
        convert_packed<float>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_DBL:
        convert_packed<double>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_U8P:
        convert_planar<std::uint8_t>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_S16P:
        convert_planar<std::int16_t>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_S32P:
        convert_planar<std::int32_t>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_S64P:
        convert_planar<std::int64_t>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_FLTP:
        convert_planar<float>(frame, channels, out);
        return true;
    case AV_SAMPLE_FMT_DBLP:
        convert_planar<double>(frame, channels, out);
        return true;
    default:
        return false;
    }
}

constexpr std::size_t kAlacConfigBytes = 24;
constexpr std::size_t kBoxHeaderBytes = 8;
// The 8-byte size and type, plus 4 bytes of version and flags.
constexpr std::size_t kFullBoxHeaderBytes = 12;

// A box starts with a 4-byte size, so its type sits at offset 4. The array parameter counts the
// literal's terminating zero, hence 5, but only the 4 letters are compared.
bool is_box(std::span<const std::uint8_t> bytes, const char (&type)[5]) {
    return bytes.size() >= kBoxHeaderBytes && std::memcmp(bytes.data() + 4, type, 4) == 0;
}

} // namespace

Result<AudioLayout> layout_from_channel_layout(const AVChannelLayout& layout) {
    switch (layout.order) {
    // Bit n of the mask stands for AVChannel n. For example, 0x3F gives left, right, centre, low
    // frequency, back left and back right, which is 5.1; 0x60F has the side pair instead of the
    // back pair and is also 5.1.
    case AV_CHANNEL_ORDER_NATIVE: {
        std::vector<AVChannel> positions;
        for (int bit = 0; bit < 64; ++bit) {
            if (layout.u.mask & (std::uint64_t{1} << bit))
                positions.push_back(static_cast<AVChannel>(bit));
        }
        return layout_of_positions(positions);
    }
    case AV_CHANNEL_ORDER_CUSTOM: {
        if (layout.nb_channels < 0 || layout.u.map == nullptr)
            return AudioLayout::unknown(0);
        // Checked before the list is built, which also bounds its size.
        if (static_cast<std::uint64_t>(layout.nb_channels) > kMaxChannels)
            return fail("Invalid audio channel count.");
        std::vector<AVChannel> positions;
        for (int i = 0; i < layout.nb_channels; ++i)
            positions.push_back(layout.u.map[i].id);
        return layout_of_positions(positions);
    }
    case AV_CHANNEL_ORDER_UNSPEC:
        // A negative count is clamped first; cast directly to unsigned it would become a huge
        // number.
        return unknown_layout(static_cast<std::uint64_t>(std::max(layout.nb_channels, 0)));
    case AV_CHANNEL_ORDER_AMBISONIC:
        // The interleaved buffer holds every channel of the description, so that is the count.
        return unknown_layout(static_cast<std::uint64_t>(std::max(layout.nb_channels, 0)));
    // An order without a case here is reported as a layout of no channels, not as a failure.
    default:
        return AudioLayout::unknown(0);
    }
}

// Tries the most specific form first, since the last test accepts any 24 bytes or more and would
// take a box header for configuration. A 'frma' box of 12 bytes followed by a 36-byte 'alac' box
// is first cut to 36 bytes, then bytes 12 to 35 are taken. Bytes after the 24-byte configuration
// are dropped.
std::vector<std::uint8_t> alac_extradata(std::span<const std::uint8_t> cookie) {
    // QuickTime 'wave' contents and CAF cookies put a 'frma' box first.
    if (is_box(cookie, "frma") && cookie.size() >= kFullBoxHeaderBytes)
        cookie = cookie.subspan(kFullBoxHeaderBytes);
    std::span<const std::uint8_t> config;
    if (is_box(cookie, "alac") && cookie.size() >= kFullBoxHeaderBytes + kAlacConfigBytes)
        config = cookie.subspan(kFullBoxHeaderBytes, kAlacConfigBytes);
    else if (cookie.size() >= 4 + kAlacConfigBytes && cookie[0] == 0 && cookie[1] == 0 &&
             cookie[2] == 0 && cookie[3] == 0) // version and flags, then a non-zero frame length
        config = cookie.subspan(4, kAlacConfigBytes);
    else if (cookie.size() >= kAlacConfigBytes)
        config = cookie.first(kAlacConfigBytes);
    else
        return {};
    // The box size, big-endian, counts its own header: 12 + 24 = 36.
    std::vector<std::uint8_t> box = {0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0};
    box.insert(box.end(), config.begin(), config.end());
    return box;
}

// Defined here so that the header needs only forward declarations of the libav types.
struct NativeAudioDecoder::Handles {
    av::CodecContextPtr context;
    av::PacketPtr packet;
    av::FramePtr frame;
};

// open() calls this only once all three handles are set, so decoding uses them without null
// checks. A moved-from decoder has no handles and must not be used for decoding.
NativeAudioDecoder::NativeAudioDecoder(std::unique_ptr<Handles> handles)
    : handles_(std::move(handles)) {}
// The moves and the destructor are defaulted here, not in the header, because deleting Handles
// through unique_ptr needs the complete type.
NativeAudioDecoder::NativeAudioDecoder(NativeAudioDecoder&&) noexcept = default;
NativeAudioDecoder& NativeAudioDecoder::operator=(NativeAudioDecoder&&) noexcept = default;
NativeAudioDecoder::~NativeAudioDecoder() = default;

Result<NativeAudioDecoder> NativeAudioDecoder::open(NativeCodec codec,
                                                    std::span<const std::uint8_t> configuration) {
    std::vector<std::uint8_t> extradata;
    if (codec == NativeCodec::Alac) {
        extradata = alac_extradata(configuration);
        if (extradata.empty())
            return fail("Opening the audio decoder: the ALAC configuration is too short.");
    } else {
        extradata.assign(configuration.begin(), configuration.end());
    }

    // Done before the first libavcodec call so that the error tells why a library could not be
    // opened; otherwise the lookup below would just find no decoder.
    if (auto loaded = load_codecs(); !loaded)
        return fail("Opening the audio decoder: " + loaded.error());
    const AVCodec* decoder =
        avcodec_find_decoder(codec == NativeCodec::Aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
    if (decoder == nullptr)
        return fail("Opening the audio decoder: the decoder is not available.");
    // Owns everything allocated from here on, so each early return below frees it.
    auto handles = std::make_unique<Handles>();
    handles->context.reset(avcodec_alloc_context3(decoder));
    handles->packet.reset(av_packet_alloc());
    handles->frame.reset(av_frame_alloc());
    if (!handles->context || !handles->packet || !handles->frame)
        return fail("Opening the audio decoder: " + av_error_text(AVERROR(ENOMEM)));

    AVCodecContext* context = handles->context.get();
    // The context owns the extradata and frees it with av_free; decoders read past the end, so
    // it carries zeroed padding.
    auto* data =
        static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (data == nullptr)
        return fail("Opening the audio decoder: " + av_error_text(AVERROR(ENOMEM)));
    std::memcpy(data, extradata.data(), extradata.size());
    context->extradata = data;
    // The size leaves out the padding: 36 for ALAC, with the zeroed bytes following it.
    context->extradata_size = static_cast<int>(extradata.size());
    // Frame threading would return output some packets late, while each call here expects the
    // frames of the packet it has just sent.
    context->thread_count = 1;
    if (const int rc = avcodec_open2(context, decoder, nullptr); rc < 0)
        return fail("Opening the audio decoder: " + av_error_text(rc));
    return NativeAudioDecoder(std::move(handles));
}

// The first frame of a packet sets the rate and layout, and later ones must match, because one
// NativeAudioOutput carries a single format for all samples. The returned bool is true on every
// success; callers look only for an error.
Result<bool> NativeAudioDecoder::append_frame(const AVFrame& frame, bool first) {
    auto layout = layout_from_channel_layout(frame.ch_layout);
    if (!layout)
        return fail(layout.error());
    const auto rate = static_cast<std::uint32_t>(std::max(frame.sample_rate, 0));
    if (first) {
        current_.rate = rate;
        current_.layout = *layout;
    } else if (rate != current_.rate || !(*layout == current_.layout)) {
        return fail(std::string(kDecodeFailed) +
                    "the decoder changed its audio format within one packet.");
    }
    const std::size_t channels = static_cast<std::size_t>(std::max(frame.ch_layout.nb_channels, 0));
    const std::size_t frames = static_cast<std::size_t>(std::max(frame.nb_samples, 0));
    // A frame without samples adds nothing, but its format has already been recorded or compared.
    if (channels == 0 || frames == 0)
        return true;
    // The buffer is interleaved by the frame's count while readers split it by the layout's, so a
    // difference would shift samples between channels.
    if (channels != layout->channel_count())
        return fail(std::string(kDecodeFailed) +
                    "the decoded channel description is inconsistent.");
    // An offset is kept rather than a pointer because resize may move the buffer. With two stereo
    // frames of 1024 samples, the second starts at 2048 and the buffer ends at 4096 doubles.
    const std::size_t at = samples_.size();
    samples_.resize(at + frames * channels);
    if (!convert_frame(frame, channels, samples_.data() + at))
        return fail(std::string(kDecodeFailed) + "the decoded sample type is not supported.");
    return true;
}

Result<NativeAudioOutput> decode_native_audio_packet(NativeAudioDecoder& decoder,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::int64_t pts, std::int64_t duration) {
    // Drops the previous packet's samples but keeps the capacity, so packets of similar size need
    // no new allocation. Resetting current_ makes a rate of 0 mean that no usable frame arrived.
    decoder.samples_.clear();
    decoder.current_ = {};
    // An empty packet would tell the decoder that the stream has ended.
    if (bytes.empty())
        return fail(kEmptyPacket);
    // libavcodec takes the size as an int and adds the padding to it, so both must fit.
    if (bytes.size() >
        static_cast<std::size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE))
        return fail(std::string(kDecodeFailed) + av_error_text(AVERROR(EINVAL)));

    AVCodecContext* context = decoder.handles_->context.get();
    AVPacket* packet = decoder.handles_->packet.get();
    AVFrame* frame = decoder.handles_->frame.get();
    av_packet_unref(packet);
    // Allocates a padded buffer for the copy, so the caller's bytes need no padding and can be
    // released after the call.
    if (const int rc = av_new_packet(packet, static_cast<int>(bytes.size())); rc < 0)
        return fail(std::string(kDecodeFailed) + av_error_text(rc));
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = pts;
    packet->dts = pts;
    packet->duration = duration;

    int rc = avcodec_send_packet(context, packet);
    // The decoder keeps its own reference to what it accepted, so ours is dropped here for success
    // and failure alike.
    av_packet_unref(packet);
    if (rc < 0)
        return fail(std::string(kDecodeFailed) + av_error_text(rc));
    bool first = true;
    // One packet may give several frames or none. Reading until the decoder asks for more input
    // leaves it ready to accept the next packet.
    for (;;) {
        rc = avcodec_receive_frame(context, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return fail(std::string(kDecodeFailed) + av_error_text(rc));
        auto appended = decoder.append_frame(*frame, first);
        // Released before the error check so that a rejected frame does not keep its buffers.
        av_frame_unref(frame);
        if (!appended)
            return fail(appended.error());
        first = false;
    }
    if (decoder.current_.rate == 0 || decoder.samples_.empty())
        return fail(kEmptyPacket);
    // The view is taken only after the last append, since any earlier resize could have moved the
    // storage.
    decoder.current_.samples = decoder.samples_;
    return decoder.current_;
}

} // namespace qc::audio
