/*
 * Maps a track's four-character code to one of three decoder kinds and opens the matching
 * libavcodec decoder. Opening allocates a context, copies the track's codec configuration, picture
 * size and time base into it, sets the thread count and calls avcodec_open2 last, because that
 * call reads those fields. The context has an owner from the moment it exists, so an early error
 * return also releases the configuration bytes already attached to it.
 */
#include "decode/video/decoder.hpp"

#include "qc/codecs.hpp"

#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace qc::video {

std::optional<DecoderKind> decoder_kind(isobmff::FourCC format) {
    if (format == isobmff::FourCC("avc1") || format == isobmff::FourCC("avc3"))
        return DecoderKind::H264;
    if (format == isobmff::FourCC("hev1") || format == isobmff::FourCC("hvc1"))
        return DecoderKind::H265;
    if (format == isobmff::FourCC("MJPG") || format == isobmff::FourCC("jpeg") ||
        format == isobmff::FourCC("mjpg"))
        return DecoderKind::MotionJpeg;
    return std::nullopt;
}

Result<av::CodecContextPtr> open_builtin_decoder(DecoderKind kind,
                                                 const isobmff::StreamParameters& stream,
                                                 unsigned thread_count) {
    const std::string prefix = "Opening the built-in decoder: ";
    const AVCodecID id = kind == DecoderKind::H264   ? AV_CODEC_ID_H264
                         : kind == DecoderKind::H265 ? AV_CODEC_ID_HEVC
                                                     : AV_CODEC_ID_MJPEG;
    if (auto loaded = load_codecs(); !loaded)
        return fail(prefix + loaded.error());
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr)
        return fail(prefix + av::error_text(AVERROR_DECODER_NOT_FOUND));
    av::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return fail(prefix + av::error_text(AVERROR(ENOMEM)));

    // avcC / hvcC: the decoder takes the parameter sets and the length size from them.
    const auto& config = stream.codec_config;
    // With an empty configuration extradata stays null; for Motion JPEG the configuration is not
    // passed on at all.
    if (kind != DecoderKind::MotionJpeg && !config.empty()) {
        // extradata_size is an int, so the size is checked with the padding counted in before it
        // is narrowed.
        if (config.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return fail(prefix + av::error_text(AVERROR_INVALIDDATA));
        // libavcodec frees this buffer itself, so it must come from av_malloc's family. Its bit
        // readers may read past the data, hence the zeroed padding, which extradata_size leaves
        // out.
        auto* extradata =
            static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extradata == nullptr)
            return fail(prefix + av::error_text(AVERROR(ENOMEM)));
        std::memcpy(extradata, config.data(), config.size());
        context->extradata = extradata; // freed with the context
        context->extradata_size = static_cast<int>(config.size());
    }
    if (stream.width && *stream.width <= INT32_MAX)
        context->width = static_cast<int>(*stream.width);
    if (stream.height && *stream.height <= INT32_MAX)
        context->height = static_cast<int>(*stream.height);
    // AVRational holds two ints, so both terms must be positive and fit; otherwise pkt_timebase
    // keeps the context's default.
    if (stream.time_base.num > 0 && stream.time_base.den > 0 && stream.time_base.num <= INT32_MAX &&
        stream.time_base.den <= INT32_MAX)
        context->pkt_timebase = AVRational{static_cast<int>(stream.time_base.num),
                                           static_cast<int>(stream.time_base.den)};
    // libavcodec takes its thread count when it opens the decoder.
    context->thread_count = static_cast<int>(thread_count);
    if (int rc = avcodec_open2(context.get(), codec, nullptr); rc < 0)
        return fail(prefix + av::error_text(rc));
    return context;
}

} // namespace qc::video
