// The engine's libavcodec and libavutil functions, opened at run time. The program is not
// linked with the two libraries: they and the codec libraries they need would add about a
// fifth to the time the program takes to reach main. Each function here has the library's
// name and type (the compiler checks both against the headers) and passes its call on to the
// library's own; when the libraries cannot be opened it answers as a failed call does.
#include "qc/codecs.hpp"

#include "qc/shared_library.hpp"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace {

struct Codecs {
    // The names the build read from the libraries it compiled against.
    qc::SharedLibrary avutil{QC_AVUTIL_SONAME};
    qc::SharedLibrary avcodec{QC_AVCODEC_SONAME};
};

const Codecs& codecs() {
    // Opened once; a caller that comes while another opens them waits for it.
    static const Codecs* const opened = [] {
        auto* c = new Codecs();
        // The engine reports its own errors; the libraries' log would only repeat them.
        if (auto* set_level = c->avutil.function<decltype(::av_log_set_level)>("av_log_set_level")) {
            set_level(AV_LOG_QUIET);
        }
        return c;
    }();
    return *opened;
}

// libavutil's text for the codes the engine can meet, for when libavutil itself is missing;
// any other code says why libavutil is missing.
std::string stand_in_error_text(int code) {
    static constexpr struct {
        int code;
        const char* text;
    } kTexts[] = {
        {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
        {AVERROR_BUG, "Internal bug, should not have happened"},
        {AVERROR_BUG2, "Internal bug, should not have happened"},
        {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
        {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
        {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
        {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
        {AVERROR_EOF, "End of file"},
        {AVERROR_EXIT, "Immediate exit requested"},
        {AVERROR_EXTERNAL, "Generic error in an external library"},
        {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
        {AVERROR_INPUT_CHANGED, "Input changed"},
        {AVERROR_OUTPUT_CHANGED, "Output changed"},
        {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
        {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
        {AVERROR_OPTION_NOT_FOUND, "Option not found"},
        {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
        {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
        {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
        {AVERROR_UNKNOWN, "Unknown error occurred"},
        {AVERROR_EXPERIMENTAL, "Experimental feature"},
    };
    for (const auto& known : kTexts) {
        if (known.code == code) {
            return known.text;
        }
    }
    if (code < 0 && code > -4096) {
        return std::strerror(-code);
    }
    const qc::SharedLibrary& avutil = codecs().avutil;
    return avutil.loaded() ? "error " + std::to_string(code) + " (libavutil has no av_strerror)"
                           : avutil.error();
}

} // namespace

QC_FORWARD const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
    QC_FORWARD_TO(codecs().avcodec, avcodec_find_decoder);
    return real != nullptr ? real(id) : nullptr;
}
QC_FORWARD AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
    QC_FORWARD_TO(codecs().avcodec, avcodec_alloc_context3);
    return real != nullptr ? real(codec) : nullptr;
}
QC_FORWARD void avcodec_free_context(AVCodecContext** context) {
    QC_FORWARD_TO(codecs().avcodec, avcodec_free_context);
    if (real != nullptr) {
        real(context);
    }
}
QC_FORWARD int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
    QC_FORWARD_TO(codecs().avcodec, avcodec_open2);
    return real != nullptr ? real(context, codec, options) : AVERROR(ENOSYS);
}
QC_FORWARD int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
    QC_FORWARD_TO(codecs().avcodec, avcodec_send_packet);
    return real != nullptr ? real(context, packet) : AVERROR(ENOSYS);
}
QC_FORWARD int avcodec_receive_frame(AVCodecContext* context, AVFrame* frame) {
    QC_FORWARD_TO(codecs().avcodec, avcodec_receive_frame);
    return real != nullptr ? real(context, frame) : AVERROR(ENOSYS);
}
QC_FORWARD AVPacket* av_packet_alloc(void) {
    QC_FORWARD_TO(codecs().avcodec, av_packet_alloc);
    return real != nullptr ? real() : nullptr;
}
QC_FORWARD void av_packet_free(AVPacket** packet) {
    QC_FORWARD_TO(codecs().avcodec, av_packet_free);
    if (real != nullptr) {
        real(packet);
    }
}
QC_FORWARD int av_new_packet(AVPacket* packet, int size) {
    QC_FORWARD_TO(codecs().avcodec, av_new_packet);
    return real != nullptr ? real(packet, size) : AVERROR(ENOMEM);
}
QC_FORWARD void av_packet_unref(AVPacket* packet) {
    QC_FORWARD_TO(codecs().avcodec, av_packet_unref);
    if (real != nullptr) {
        real(packet);
    }
}

QC_FORWARD AVFrame* av_frame_alloc(void) {
    QC_FORWARD_TO(codecs().avutil, av_frame_alloc);
    return real != nullptr ? real() : nullptr;
}
QC_FORWARD void av_frame_free(AVFrame** frame) {
    QC_FORWARD_TO(codecs().avutil, av_frame_free);
    if (real != nullptr) {
        real(frame);
    }
}
QC_FORWARD void av_frame_unref(AVFrame* frame) {
    QC_FORWARD_TO(codecs().avutil, av_frame_unref);
    if (real != nullptr) {
        real(frame);
    }
}
QC_FORWARD int av_frame_get_buffer(AVFrame* frame, int align) {
    QC_FORWARD_TO(codecs().avutil, av_frame_get_buffer);
    return real != nullptr ? real(frame, align) : AVERROR(ENOMEM);
}
QC_FORWARD void* av_mallocz(size_t size) {
    QC_FORWARD_TO(codecs().avutil, av_mallocz);
    return real != nullptr ? real(size) : nullptr;
}
QC_FORWARD int av_strerror(int code, char* text, size_t size) {
    QC_FORWARD_TO(codecs().avutil, av_strerror);
    if (real != nullptr) {
        return real(code, text, size);
    }
    if (size > 0) {
        std::snprintf(text, size, "%s", stand_in_error_text(code).c_str());
    }
    return 0;
}
QC_FORWARD const char* av_get_pix_fmt_name(enum AVPixelFormat format) {
    QC_FORWARD_TO(codecs().avutil, av_get_pix_fmt_name);
    return real != nullptr ? real(format) : nullptr;
}
QC_FORWARD const AVPixFmtDescriptor* av_pix_fmt_desc_get(enum AVPixelFormat format) {
    QC_FORWARD_TO(codecs().avutil, av_pix_fmt_desc_get);
    return real != nullptr ? real(format) : nullptr;
}
QC_FORWARD int av_channel_layout_from_mask(AVChannelLayout* layout, uint64_t mask) {
    QC_FORWARD_TO(codecs().avutil, av_channel_layout_from_mask);
    return real != nullptr ? real(layout, mask) : AVERROR(ENOSYS);
}

namespace qc {

qc::expected<void, std::string> load_codecs() {
    const Codecs& c = codecs();
    // libavcodec needs libavutil, so a missing libavutil is the reason for both.
    if (!c.avutil.loaded()) {
        return qc::unexpected(c.avutil.error());
    }
    if (!c.avcodec.loaded()) {
        return qc::unexpected(c.avcodec.error());
    }
    return {};
}

} // namespace qc
