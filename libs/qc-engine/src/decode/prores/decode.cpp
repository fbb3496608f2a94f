// Decoding one ProRes sample into 16-bit planes through libavcodec.
#include "qc/prores.hpp"

#include "decode/libav/handles.hpp"
#include "qc/codecs.hpp"

#include <cstring>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace qc {
namespace {

using av::CodecContextPtr;
using av::FramePtr;
using av::PacketPtr;

// The sample layout libavcodec chose for the frame.
struct OutputLayout {
    unsigned bits = 0;
    bool chroma_444 = false;
    bool alpha = false;
};

// Accepts only planar formats whose samples are little-endian in two bytes, which the byte-wise
// reads of the planes rely on. Anything else yields no layout and makes the decode fail.
std::optional<OutputLayout> output_layout(int format) {
    switch (format) {
    case AV_PIX_FMT_YUV422P10LE:
        return OutputLayout{10, false, false};
    case AV_PIX_FMT_YUVA422P10LE:
        return OutputLayout{10, false, true};
    case AV_PIX_FMT_YUV422P12LE:
        return OutputLayout{12, false, false};
    case AV_PIX_FMT_YUVA422P12LE:
        return OutputLayout{12, false, true};
    case AV_PIX_FMT_YUV444P10LE:
        return OutputLayout{10, true, false};
    case AV_PIX_FMT_YUVA444P10LE:
        return OutputLayout{10, true, true};
    case AV_PIX_FMT_YUV444P12LE:
        return OutputLayout{12, true, false};
    case AV_PIX_FMT_YUVA444P12LE:
        return OutputLayout{12, true, true};
    default:
        return std::nullopt;
    }
}

// A plane rewritten at another bit depth, for the rare decoder output that differs from the
// depth asked for.
ImagePlane rescaled_plane(const std::uint8_t* data, std::size_t stride, std::size_t width,
                          std::size_t rows, unsigned from_bits, unsigned to_bits) {
    // The copy is packed without row padding, so its stride is exactly width × 2 whatever the
    // source stride was.
    std::vector<std::uint8_t> out(width * 2 * rows);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = data + y * stride;
        std::uint8_t* dst = out.data() + y * width * 2;
        for (std::size_t x = 0; x < width; ++x) {
            unsigned v = src[2 * x] | src[2 * x + 1] << 8;
            // Only shifts, without rounding: 4095 at 12 bits becomes 1023 at 10, and 1023 at 10
            // bits becomes 4092 at 12.
            v = to_bits > from_bits ? v << (to_bits - from_bits) : v >> (from_bits - to_bits);
            dst[2 * x] = static_cast<std::uint8_t>(v);
            dst[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    return ImagePlane::from_bytes(std::move(out), width * 2);
}

// ProRes frames are independent of one another, so a decoder that has decoded a frame decodes
// the next exactly as a new one would. It is kept for frames of the same size and output depth.
struct DecoderKey {
    unsigned tag = 0;
    int width = 0;
    int height = 0;
    // Compares all three fields, so a change of tag, width or height is enough to replace the kept
    // context.
    bool operator==(const DecoderKey&) const = default;
};

} // namespace

struct ProResDecoder::State {
    DecoderKey key;
    CodecContextPtr context; // only one that ended its last decode cleanly
};

// The special members are defined below State because destroying it needs the complete type. A
// moved-from decoder has no state left and must not be passed to decode_prores_sample, which
// dereferences it.
ProResDecoder::ProResDecoder() : state_(std::make_unique<State>()) {}
ProResDecoder::ProResDecoder(ProResDecoder&&) noexcept = default;
ProResDecoder& ProResDecoder::operator=(ProResDecoder&&) noexcept = default;
ProResDecoder::~ProResDecoder() = default;

// Moves the bytes into shared storage and points the span at them. The plane's owner keeps that
// storage alive, so the span stays valid for as long as the owner is held.
ImagePlane ImagePlane::from_bytes(std::vector<std::uint8_t> bytes, std::size_t stride) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    ImagePlane plane;
    plane.bytes = std::span<const std::uint8_t>(owned->data(), owned->size());
    plane.stride = stride;
    plane.owner = std::move(owned);
    return plane;
}

// Checks the header, reuses or opens a context, decodes the sample and hands out the planes. The
// decoder's state is changed without a lock, so calls running at the same time need a decoder
// each.
Result<DecodedProResFrame> decode_prores_sample(ProResDecoder& decoder,
                                                std::span<const std::uint8_t> sample,
                                                std::int64_t presentation_time) {
    auto header = parse_prores_frame(sample);
    if (!header)
        return fail("Reading the ProRes header: " + header.error());
    // Judged from the header alone, so an oversized frame is refused before libavcodec allocates
    // anything for it.
    if (prores_decoded_memory_estimate(*header) > kProResDecodedMemoryLimit)
        return fail("The " + std::to_string(header->width) + " × " +
                    std::to_string(header->height) +
                    " ProRes frame exceeds the decoded memory limit.");

    DecodedProResFrame result;
    result.header = *header;
    // This is the depth promised to the caller. Planes that arrive at another depth are converted
    // to it below.
    result.bit_depth = header->chroma_444 ? 12 : 10;

    // libavcodec picks its output depth from the sample description's code: the 4444 codes
    // decode to 12 bits, the 422 codes to 10.
    const DecoderKey key{header->chroma_444 ? MKTAG('a', 'p', '4', 'h') : MKTAG('a', 'p', 'c', 'h'),
                         int(header->width), int(header->height)};
    ProResDecoder::State& kept = *decoder.state_;
    // Taken out: a decode that fails drops it.
    CodecContextPtr context = std::move(kept.context);
    // A context opened for another tag or size is freed here, before its replacement is created.
    if (context && kept.key != key)
        context.reset();
    if (!context) {
        if (auto loaded = load_codecs(); !loaded)
            return fail("Decoding ProRes: " + loaded.error());
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
        if (codec == nullptr)
            return fail("Decoding ProRes: the ProRes decoder is not available.");
        context.reset(avcodec_alloc_context3(codec));
        if (!context)
            return fail("Decoding ProRes: " + av::error_text(AVERROR(ENOMEM)));
        // The tag has to be in place before avcodec_open2, since the ProRes decoder reads it while
        // initialising.
        context->codec_tag = key.tag;
        context->width = key.width;
        context->height = key.height;
        // Callers run several frames at once, each on its own thread.
        context->thread_count = 1;
        context->thread_type = 0;
        if (int rc = avcodec_open2(context.get(), codec, nullptr); rc < 0)
            return fail("Decoding ProRes: " + av::error_text(rc));
    }
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet)
        return fail("Decoding ProRes: " + av::error_text(AVERROR(ENOMEM)));

    // av_new_packet takes an int and adds the padding to it, so the limit keeps both the cast and
    // the sum in range.
    if (sample.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return fail("Decoding ProRes: the sample is too large.");
    if (int rc = av_new_packet(packet.get(), static_cast<int>(sample.size())); rc < 0)
        return fail("Decoding ProRes: " + av::error_text(rc));
    // The packet gets its own copy because libavcodec needs padding bytes after the data, which
    // the caller's span does not promise.
    std::memcpy(packet->data, sample.data(), sample.size());
    packet->pts = presentation_time;
    packet->dts = presentation_time;
    packet->flags |= AV_PKT_FLAG_KEY;

    // From here on, an error return destroys the local context, so the next call starts with a new
    // one.
    int rc = avcodec_send_packet(context.get(), packet.get());
    if (rc < 0)
        return fail("Decoding ProRes: " + av::error_text(rc));
    rc = avcodec_receive_frame(context.get(), frame.get());
    // A decoder that had to be drained is at its end and is not kept.
    bool keep = true;
    // EAGAIN means the decoder wants more input before it gives a frame out. The null packet
    // signals the end of the stream, which makes it release the frame it holds.
    if (rc == AVERROR(EAGAIN)) {
        keep = false;
        avcodec_send_packet(context.get(), nullptr);
        rc = avcodec_receive_frame(context.get(), frame.get());
    }
    if (rc < 0)
        return fail("Decoding ProRes: " + av::error_text(rc));

    const auto layout = output_layout(frame->format);
    if (!layout) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
        return fail(std::string("Decoding ProRes: unexpected output format ") +
                    (name ? name : "unknown") + ".");
    }
    // The header's dimensions set the row and plane sizes used below, so a picture of another size
    // or chroma layout would be read with the wrong bounds.
    if (frame->width != header->width || frame->height != header->height ||
        layout->chroma_444 != header->chroma_444)
        return fail("Decoding ProRes: the decoded picture does not match the frame header.");

    const std::size_t width = header->width;
    const std::size_t rows = header->height;
    // Rounds up so that an odd width keeps its last chroma sample: 1919 luma columns have 960
    // chroma columns.
    const std::size_t chroma_width = header->chroma_444 ? width : (width + 1) / 2;
    const int plane_count = layout->alpha ? 4 : 3;
    // Ownership passes from the unique_ptr to a shared one. Each plane that views the frame's
    // buffers holds a reference, and the frame is freed when the last of them goes.
    std::shared_ptr<const AVFrame> owner(frame.release(), [](const AVFrame* f) {
        auto* p = const_cast<AVFrame*>(f);
        av_frame_free(&p);
    });
    for (int i = 0; i < plane_count; ++i) {
        // Planes 1 and 2 are chroma; luma and alpha, at 0 and 3, have the full width.
        const std::size_t plane_width = i == 1 || i == 2 ? chroma_width : width;
        const int linesize = owner->linesize[i];
        // The line size may exceed the samples because of padding but must not fall below them:
        // 1920 luma columns need at least 3840 bytes. A negative one, which libav uses for
        // bottom-up pictures, is refused.
        if (owner->data[i] == nullptr || linesize < 0 ||
            static_cast<std::size_t>(linesize) < plane_width * 2)
            return fail("Decoding ProRes: the decoder returned an unusable image plane.");
        // A converted plane owns its own bytes, whereas a matching one is a view into the decoded
        // frame and costs no copy.
        if (layout->bits != result.bit_depth) {
            result.planes.push_back(rescaled_plane(owner->data[i], linesize, plane_width, rows,
                                                   layout->bits, result.bit_depth));
            continue;
        }
        ImagePlane plane;
        // The span covers the padding of every row, including the last, so readers have to step by
        // stride.
        plane.bytes = std::span<const std::uint8_t>(owner->data[i], linesize * rows);
        plane.stride = static_cast<std::size_t>(linesize);
        plane.owner = owner;
        result.planes.push_back(std::move(plane));
    }
    // The context goes back only after every check has passed, together with the key it was opened
    // for. Any earlier return leaves the slot empty.
    if (keep) {
        kept.key = key;
        kept.context = std::move(context);
    }
    return result;
}

} // namespace qc
