// What a track's stream is: codec name, rate, channel layout, colour, picture format guess.
#include "byte_reader.hpp"
#include "parsers.hpp"

#include "isobmff/audio_specific_config.hpp"

#include <algorithm>
#include <cmath>

namespace isobmff {

// The code is the index into the table. A code of 15 or more gives 0, which layout_from_chan takes
// as a mismatch with any declared count.
std::uint32_t layout_code_channels(std::uint32_t code) {
    static constexpr std::uint32_t kChannels[] = {1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 2, 2};
    return code < std::size(kChannels) ? kChannels[code] : 0;
}

bool is_full_range_8bit_ycbcr(PixelFormatGuess format) {
    return format == PixelFormatGuess::Yuvj420p || format == PixelFormatGuess::Yuvj422p ||
           format == PixelFormatGuess::Yuvj444p;
}

namespace detail {
namespace {

bool is_one_of(FourCC code, std::initializer_list<FourCC> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool is_mjpeg(FourCC f) {
    return is_one_of(f, {"MJPG", "jpeg", "mjpg", "AVDJ"});
}
// Without an object type from 'esds' this is false, so such an 'mp4a' entry is named "unknown"
// unless it has a PCM format.
bool is_aac(const SoundEntry& s) {
    return s.esds_object_type && (*s.esds_object_type == 0x40 || *s.esds_object_type == 0x66 ||
                                  *s.esds_object_type == 0x67 || *s.esds_object_type == 0x68);
}

std::string pcm_codec_name(const PcmFormat& f) {
    const std::uint32_t b = f.bits;
    std::string kind = f.is_float ? "f" : f.is_signed ? "s" : "u";
    // Single-byte samples have no byte order, so the name gets no "le" or "be" ending.
    if (b == 8 && !f.is_float)
        return "pcm_" + kind + "8";
    bool known = f.is_float    ? (b == 32 || b == 64)
                 : f.is_signed ? (b == 16 || b == 24 || b == 32 || b == 64)
                               : (b == 16 || b == 24 || b == 32);
    if (!known)
        return "unknown";
    // Signed 24-bit big-endian samples give "pcm_s24be".
    return "pcm_" + kind + std::to_string(b) + (f.big_endian ? "be" : "le");
}

// The sound part is looked at first, and a PCM description there outranks the format code. A
// format that matches nothing gives "unknown", not an error.
std::string codec_name(const SampleEntry& e) {
    const FourCC f = e.format;
    if (e.sound) {
        const SoundEntry& s = *e.sound;
        if (s.pcm)
            return pcm_codec_name(*s.pcm);
        // 'mp4a' covers several codecs, so the object type from 'esds' decides which one it is.
        if (f == FourCC("mp4a")) {
            if (is_aac(s))
                return "aac";
            if (s.esds_object_type && (*s.esds_object_type == 0x69 || *s.esds_object_type == 0x6b))
                return "mp3";
            return "unknown";
        }
        if (f == FourCC("alac"))
            return "alac";
        if (f == FourCC("ac-3"))
            return "ac3";
        if (f == FourCC("ec-3"))
            return "eac3";
        if (f == FourCC("Opus"))
            return "opus";
        if (f == FourCC("fLaC"))
            return "flac";
        if (f == FourCC(".mp3"))
            return "mp3";
        return "unknown";
    }
    if (is_one_of(f, {"avc1", "avc3"}))
        return "h264";
    if (is_one_of(f, {"hvc1", "hev1"}))
        return "hevc";
    if (is_prores_format(f))
        return "prores";
    if (is_mjpeg(f))
        return "mjpeg";
    if (f == FourCC("av01"))
        return "av1";
    if (f == FourCC("vp09"))
        return "vp9";
    if (f == FourCC("mp4v"))
        return "mpeg4";
    return "unknown";
}

// Maps the box's layout tag, or its channel bitmap, to a layout code, then checks the code against
// the declared channel count. A declared count of 0 means there is nothing to check against.
ChannelLayout layout_from_chan(const ChannelLayoutBox& chan, std::uint16_t declared) {
    using namespace layout_code;
    std::uint32_t code = kNone;
    // Only the upper half of the tag selects a layout: 0x650002 gives 0x65 = 101, hence stereo.
    // The bitmap is read only when the whole tag is 0x10000.
    const std::uint32_t number = chan.layout_tag >> 16;
    if (chan.layout_tag == 0x10000) {
        switch (chan.bitmap) {
        case 0x4:
            code = kMono;
            break;
        case 0x3:
            code = kStereo;
            break;
        case 0xb:
            code = k2_1;
            break;
        case 0x7:
            code = k3_0;
            break;
        case 0x33:
            code = kQuad;
            break;
        case 0x107:
            code = k4_0;
            break;
        // Both bitmaps have five bits set and differ in one pair: bits 4 and 5 here, bits 9 and 10
        // in 0x607. The two 5.1 bitmaps below add bit 3 to these.
        case 0x37:
        case 0x607:
            code = k5_0;
            break;
        case 0x3f:
        case 0x60f:
            code = k5_1;
            break;
        case 0x63f:
            code = k7_1;
            break;
        default:
            break;
        }
    } else {
        switch (number) {
        case 100:
            code = kMono;
            break;
        case 101:
        case 102:
            code = kStereo;
            break;
        case 103:
            code = kLtRt;
            break;
        case 108:
            code = kQuad;
            break;
        case 113:
        case 114:
            code = k3_0;
            break;
        case 115:
        case 116:
            code = k4_0;
            break;
        case 117:
        case 118:
        case 119:
        case 120:
            code = k5_0;
            break;
        case 121:
        case 122:
        case 123:
        case 124:
            code = k5_1;
            break;
        case 125:
            code = k6_1;
            break;
        case 126:
        case 127:
        case 128:
            code = k7_1;
            break;
        default:
            break;
        }
    }
    // The declared count wins over a layout that contradicts it: a two-channel code with 6
    // declared becomes kUnknown with 6 channels.
    if (code == kNone || (declared != 0 && layout_code_channels(code) != declared))
        return declared ? ChannelLayout{kUnknown, declared} : ChannelLayout{};
    return {code, declared ? std::optional<std::uint32_t>(declared) : std::nullopt};
}

// Dereferences e.visual, so the entry must have its visual part; derive_stream_parameters checks
// that first.
PixelFormatGuess guess_pixel_format(const SampleEntry& e) {
    using P = PixelFormatGuess;
    const VisualEntry& v = *e.visual;
    const bool full = v.colr && v.colr->kind == FourCC("nclx") && v.colr->full_range;
    // chroma runs from 0 for monochrome to 3 for 4:4:4. The range flag matters only at 8 bits, and
    // monochrome at 10 or 12 bits gives Unknown.
    auto pick = [&](std::uint32_t chroma, std::uint32_t depth) {
        static constexpr P k8[] = {P::Gray8, P::Yuv420p, P::Yuv422p, P::Yuv444p};
        static constexpr P kj8[] = {P::Gray8, P::Yuvj420p, P::Yuvj422p, P::Yuvj444p};
        static constexpr P k10[] = {P::Unknown, P::Yuv420p10, P::Yuv422p10, P::Yuv444p10};
        static constexpr P k12[] = {P::Unknown, P::Yuv420p12, P::Yuv422p12, P::Yuv444p12};
        if (depth == 8)
            return full ? kj8[chroma & 3] : k8[chroma & 3];
        if (depth == 10)
            return k10[chroma & 3];
        if (depth == 12)
            return k12[chroma & 3];
        return P::Unknown;
    };
    if (is_prores_format(e.format)) {
        // For these two formats a depth of 32 marks an alpha channel.
        if (e.format == FourCC("ap4h") || e.format == FourCC("ap4x"))
            return v.depth == 32 ? P::Yuva444p12 : P::Yuv444p12;
        return P::Yuv422p10;
    }
    // Motion JPEG is full-range Y′CbCr; its chroma subsampling is only known after decoding.
    if (is_mjpeg(e.format))
        return P::Yuvj420p;
    // The chroma format and bit depth come after the parameter sets, whose lengths vary, so both
    // lists have to be stepped through. The fixed part is a version byte, the profile, three bytes
    // not needed here and the SPS count in the low 5 bits.
    if (v.config_type == FourCC("avcC")) {
        ByteReader r(v.config);
        r.skip(1);
        std::uint8_t profile = r.u8();
        r.skip(3);
        std::uint32_t sps = r.u8() & 0x1f;
        // Each set is a 16-bit length and that many bytes. Checking ok() ends the loop as soon as
        // the data runs out, whatever the count claims.
        for (std::uint32_t i = 0; i < sps && r.ok(); ++i)
            r.skip(r.u16());
        std::uint32_t pps = r.u8();
        for (std::uint32_t i = 0; i < pps && r.ok(); ++i)
            r.skip(r.u16());
        if (!r.ok())
            return P::Unknown;
        static constexpr std::uint8_t kHighProfiles[] = {100, 110, 122, 144, 244, 44,
                                                         83,  86,  118, 128, 138, 139};
        bool high = std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) !=
                    std::end(kHighProfiles);
        // Only these profiles carry the extra fields, and a file may still leave them out; then
        // 8-bit 4:2:0 is assumed. Bytes 0xfd and 0xfa give chroma 1 and depth 2 + 8 = 10, hence
        // Yuv420p10.
        if (high && r.remaining() >= 3) {
            std::uint32_t chroma = r.u8() & 3;
            std::uint32_t depth = (r.u8() & 7) + 8;
            return pick(chroma, depth);
        }
        return pick(1, 8);
    }
    // The size test covers both bytes read: the chroma format at 16 and the luma depth less 8 at
    // 17.
    if (v.config_type == FourCC("hvcC") && v.config.size() > 17)
        return pick(v.config[16] & 3, (v.config[17] & 7) + 8);
    return P::Unknown;
}

} // namespace

// Fills what the track itself gives first, so a track without a sample entry still gets its time
// base and duration.
StreamParameters derive_stream_parameters(const Track& track) {
    StreamParameters p;
    p.time_base = {1, track.media_time_scale};
    // Zero and the all-ones values of the 32-bit and 64-bit fields count as unknown. The duration
    // then comes from the samples, or stays unset when there are none.
    const bool unknown_duration = track.media_duration == 0 ||
                                  track.media_duration == 0xffffffffu ||
                                  track.media_duration == ~std::uint64_t(0);
    if (!unknown_duration) {
        p.duration = track.media_duration;
    } else if (total_sample_count(track) > 0) {
        p.duration = samples_end_time(track);
    }

    const SampleEntry* e = track.first_sample_entry();
    if (!e)
        return p;
    p.codec_name = codec_name(*e);
    if (e->visual) {
        const VisualEntry& v = *e->visual;
        p.width = v.width;
        p.height = v.height;
        p.codec_config = v.config;
        if (v.colr && v.colr->is_nclc_or_nclx()) {
            p.color.primaries = v.colr->primaries;
            p.color.transfer = v.colr->transfer;
            p.color.matrix = v.colr->matrix;
            // Only 'nclx' has a range flag, giving 2 for full and 1 for limited range; 'nclc'
            // leaves the range at its default.
            if (v.colr->kind == FourCC("nclx"))
                p.color.range = v.colr->full_range ? 2 : 1;
        }
        p.pixel_format = guess_pixel_format(*e);
    }
    if (e->sound) {
        const SoundEntry& s = *e->sound;
        std::uint32_t rate = s.sample_rate;
        // The floating-point rate replaces the integer one only if it is finite and positive. It
        // is capped before the cast, because converting a double too large for 32 bits is
        // undefined behaviour.
        if (s.sample_rate_f64 && std::isfinite(*s.sample_rate_f64) && *s.sample_rate_f64 > 0)
            rate = std::uint32_t(std::min(std::round(*s.sample_rate_f64), 4294967295.0));
        std::uint16_t declared = s.channel_count;
        if (e->format == FourCC("mp4a")) {
            p.codec_config = s.esds_decoder_config;
            if (is_aac(s)) {
                // Only the leading fields are parsed, so a configuration cut short after them
                // still gives the rate and channels. Its output rate replaces the entry's, unless
                // it is 0.
                if (auto aac = parse_audio_specific_config_head(s.esds_decoder_config)) {
                    if (const std::uint32_t output_rate = output_sampling_frequency(*aac))
                        rate = output_rate;
                    static constexpr std::uint32_t kCodes[] = {
                        layout_code::kNone, layout_code::kMono, layout_code::kStereo,
                        layout_code::k3_0,  layout_code::k4_0,  layout_code::k5_0,
                        layout_code::k5_1,  layout_code::k7_1};
                    // Configuration 7 means eight channels, so it maps to k7_1. Values outside 1
                    // to 7 leave the layout at kNone for the fallback below.
                    if (aac->channel_configuration >= 1 && aac->channel_configuration <= 7) {
                        std::uint32_t code = kCodes[aac->channel_configuration];
                        p.channel_layout = {code, layout_code_channels(code)};
                    }
                }
            }
        } else if (e->format == FourCC("alac")) {
            p.codec_config = s.alac_cookie;
        }
        if (rate)
            p.sample_rate = rate;
        // Reached without a layout from the AAC configuration: the 'chan' box comes next, then the
        // declared count alone. A count above 2 does not tell the arrangement, so the layout is
        // kUnknown.
        if (p.channel_layout.code == layout_code::kNone) {
            if (s.chan)
                p.channel_layout = layout_from_chan(*s.chan, declared);
            else if (declared == 1)
                p.channel_layout = {layout_code::kMono, 1};
            else if (declared == 2)
                p.channel_layout = {layout_code::kStereo, 2};
            else if (declared > 2)
                p.channel_layout = {layout_code::kUnknown, declared};
        }
    }
    return p;
}

} // namespace detail
} // namespace isobmff
