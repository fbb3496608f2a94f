// 'stsd': visual and sound sample descriptions, with the boxes inside them that matter.
#include "byte_reader.hpp"
#include "parsers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace isobmff::detail {
namespace {

// Bytes after the common sample entry header (6 reserved, data reference index).
constexpr std::size_t kVisualFieldBytes = 70;
// The sum of what parse_sound reads in every version: 2 + 6 + 2 + 2 + 4 + 4. These constants must
// match the bytes consumed there, because the file offsets of the child boxes are computed from
// them.
constexpr std::size_t kSoundFieldBytes = 20;
// Four 32-bit fields.
constexpr std::size_t kSoundV1ExtraBytes = 16;
// One 64-bit rate and seven 32-bit fields, two of which are skipped.
constexpr std::size_t kSoundV2ExtraBytes = 36;

// MPEG-4 descriptor: a tag and a length of up to four 7-bit groups.
qc::Result<std::span<const std::uint8_t>> read_descriptor(ByteReader& r, std::uint8_t& tag) {
    // Each length byte adds 7 bits, and its top bit says that another follows: 0x81 0x05 gives 1 *
    // 128 + 5 = 133. Four bytes make 28 bits at most, so `length` cannot overflow. On success the
    // reader stands behind the body, at the next sibling, and `tag` has been overwritten.
    tag = r.u8();
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t b = r.u8();
        length = (length << 7) | (b & 0x7f);
        if (!(b & 0x80))
            break;
    }
    if (!r.ok() || length > r.remaining())
        return qc::fail(truncated(FourCC("esds")));
    return r.bytes(length);
}

// Descends from the ES descriptor (tag 3) to the decoder configuration (tag 4) and its
// decoder-specific bytes (tag 5). If there is no tag 4 the call still succeeds, with `object_type`
// left empty, so callers must not take success to mean that a type was found.
qc::Result<void> parse_esds(const Box& box, std::optional<std::uint8_t>& object_type,
                            std::vector<std::uint8_t>& config) {
    ByteReader r(box.payload);
    r.skip(4); // version and flags
    if (!r.ok())
        return qc::fail(truncated(box.type));
    std::uint8_t tag = 0;
    auto es = read_descriptor(r, tag);
    if (!es)
        return qc::fail(es.error());
    ByteReader d(*es);
    if (tag == 3) {
        d.skip(2); // ES_ID
        std::uint8_t flags = d.u8();
        // The flags announce optional fields before the nested descriptors: the ID of another
        // stream (0x80), a URL led by its length byte (0x40) and a clock reference stream ID
        // (0x20). Missing one would shift the reads that follow.
        if (flags & 0x80)
            d.skip(2);
        if (flags & 0x40)
            d.skip(d.u8());
        if (flags & 0x20)
            d.skip(2);
        if (!d.ok())
            return qc::fail(truncated(box.type));
    } else {
        // Starts over at the first descriptor, because the one just read may itself be the decoder
        // configuration.
        d = ByteReader(box.payload.subspan(4)); // descriptors without the ES wrapper
    }
    while (d.remaining() > 0) {
        auto body = read_descriptor(d, tag);
        if (!body)
            return qc::fail(body.error());
        // Other descriptors are passed over; read_descriptor has already moved beyond their body.
        if (tag != 4)
            continue;
        ByteReader dc(*body);
        std::uint8_t oti = dc.u8();
        dc.skip(12); // stream type, buffer size, bitrates
        if (!dc.ok())
            return qc::fail(truncated(box.type));
        // Set only once the 13 fixed bytes have been read, so a truncated configuration leaves no
        // type behind.
        object_type = oti;
        while (dc.remaining() > 0) {
            auto info = read_descriptor(dc, tag);
            if (!info)
                return qc::fail(info.error());
            if (tag == 5) {
                config.assign(info->begin(), info->end());
                break;
            }
        }
        break;
    }
    return {};
}

// For kinds other than 'nclc' and 'nclx', such as an ICC profile, only the kind is kept. The range
// flag exists in 'nclx' alone and is the top bit of its last byte.
qc::Result<ColourBox> parse_colr(const Box& box) {
    ByteReader r(box.payload);
    ColourBox c;
    c.kind = FourCC(r.u32());
    if (c.is_nclc_or_nclx()) {
        c.primaries = r.u16();
        c.transfer = r.u16();
        c.matrix = r.u16();
        if (c.kind == FourCC("nclx"))
            c.full_range = (r.u8() & 0x80) != 0;
    }
    if (!r.ok())
        return qc::fail(truncated(box.type));
    return c;
}

// Expects `r` just behind the 8 bytes common to all sample entries. The reads and skips up to the
// child boxes add up to kVisualFieldBytes: 16 + 2 + 2 + 46 + 2 + 2 = 70. A change to one needs the
// same change to the other, or the children get wrong file offsets.
qc::Result<void> parse_visual(const Box& entry, ByteReader& r, int depth, VisualEntry& v) {
    r.skip(16);
    v.width = r.u16();
    v.height = r.u16();
    r.skip(14 + 32);
    v.depth = r.u16();
    r.skip(2);
    if (!r.ok())
        return qc::fail(truncated(entry.type));
    auto boxes = children(entry.type, r.rest(), entry.offset + entry.header + 8 + kVisualFieldBytes,
                          depth + 1);
    if (!boxes)
        return qc::fail(boxes.error());
    for (const Box& b : *boxes) {
        if (b.type == FourCC("fiel") && !v.fiel) {
            ByteReader f(b.payload);
            // Braces evaluate their initialisers from left to right, so the two bytes are taken in
            // file order; parentheses would not promise that.
            FieldHandlingBox fiel{f.u8(), f.u8()};
            if (!f.ok())
                return qc::fail(truncated(b.type));
            v.fiel = fiel;
        } else if (b.type == FourCC("colr")) {
            auto c = parse_colr(b);
            if (!c)
                return qc::fail(c.error());
            // A described colour space wins over an ICC profile listed beside it.
            if (!v.colr || (!v.colr->is_nclc_or_nclx() && c->is_nclc_or_nclx()))
                v.colr = *c;
        } else if ((b.type == FourCC("avcC") || b.type == FourCC("hvcC") ||
                    b.type == FourCC("av1C") || b.type == FourCC("vpcC")) &&
                   v.config_type == FourCC()) {
            // `config_type` doubles as the mark that a configuration was found, so the first such
            // box wins. Here the whole payload is kept.
            v.config_type = b.type;
            v.config.assign(b.payload.begin(), b.payload.end());
        } else if (b.type == FourCC("esds") && v.config_type == FourCC()) {
            std::optional<std::uint8_t> oti;
            // Unlike the boxes above, 'esds' contributes only its decoder-specific bytes. The type
            // is set after the parse has succeeded.
            if (auto e = parse_esds(b, oti, v.config); !e)
                return e;
            v.config_type = b.type;
        }
    }
    return {};
}

// The sound description's boxes, also those nested in QuickTime's 'wave'.
qc::Result<void> parse_sound_boxes(FourCC parent, std::span<const std::uint8_t> payload,
                                   std::uint64_t offset, int depth, SoundEntry& s) {
    // A 'wave' box is handled by recursion into the same `s`, so the first usable box in reading
    // order wins, whichever level it is on. The guards on the optional fields keep later boxes
    // from replacing it.
    auto boxes = children(parent, payload, offset, depth);
    if (!boxes)
        return qc::fail(boxes.error());
    for (const Box& b : *boxes) {
        if (b.type == FourCC("wave")) {
            if (auto w = parse_sound_boxes(b.type, b.payload, b.offset + b.header, depth + 1, s);
                !w)
                return w;
        } else if (b.type == FourCC("esds") && !s.esds_object_type) {
            if (auto e = parse_esds(b, s.esds_object_type, s.esds_decoder_config); !e)
                return e;
        } else if (b.type == FourCC("alac") && s.alac_cookie.empty()) {
            // 4 bytes of version and flags and the 24-byte decoder configuration.
            if (b.payload.size() < 4 + 24)
                return qc::fail(truncated(b.type));
            // The cookie includes the box's own header. Stepping back works because the payload is
            // a view into a buffer in which the header stands directly before it.
            const std::uint8_t* start = b.payload.data() - b.header;
            s.alac_cookie.assign(start, start + b.header + b.payload.size());
            // Removes the 64-bit size and rewrites the 32-bit one. A 16-byte header with a 28-byte
            // payload makes 44 bytes, of which 36 remain, so the size field becomes 00 00 00 24.
            if (b.header == 16) { // keep the 12-byte form decoders expect
                s.alac_cookie.erase(s.alac_cookie.begin() + 8, s.alac_cookie.begin() + 16);
                std::uint32_t size = std::uint32_t(s.alac_cookie.size());
                for (int i = 0; i < 4; ++i)
                    s.alac_cookie[i] = std::uint8_t(size >> (24 - 8 * i));
            }
        } else if (b.type == FourCC("enda") && !s.enda_little_endian) {
            // Written as 16 bits by QuickTime, as 8 by some tools: any non-zero byte is "little".
            if (b.payload.empty())
                return qc::fail(truncated(b.type));
            // A result of false also fills the optional, so a later 'enda' is ignored either way.
            s.enda_little_endian = std::any_of(b.payload.begin(), b.payload.end(),
                                               [](std::uint8_t v) { return v != 0; });
        } else if (b.type == FourCC("chan") && !s.chan) {
            ByteReader c(b.payload);
            c.skip(4);
            ChannelLayoutBox chan{c.u32(), c.u32(), c.u32()};
            if (!c.ok())
                return qc::fail(truncated(b.type));
            // Each channel description takes 20 bytes. They are checked to be there but not
            // stored, and the product is widened so that a large count cannot wrap.
            if (std::uint64_t(chan.description_count) * 20 > c.remaining())
                return qc::fail(truncated(b.type));
            s.chan = chan;
        } else if (b.type == FourCC("chnl")) {
            s.has_chnl = true;
        } else if (b.type == FourCC("pcmC") && !s.pcm) {
            ByteReader c(b.payload);
            c.skip(4);
            std::uint8_t flags = c.u8();
            std::uint8_t bits = c.u8();
            if (!c.ok())
                return qc::fail(truncated(b.type));
            // Completed with integer or float by the entry's format.
            s.pcm = PcmFormat{bits, false, true, (flags & 1) == 0};
        }
    }
    return {};
}

// The initialisers of PcmFormat are bits, float, signed and big-endian, in that order. Formats
// that are not PCM give an empty result. Must run after parse_sound_boxes, as 'enda' and 'pcmC'
// decide the byte order of some formats.
std::optional<PcmFormat> pcm_format(FourCC format, const SoundEntry& s) {
    const std::uint32_t bits = s.version == 2 ? s.bits_per_channel : s.sample_size;
    const bool little = s.enda_little_endian.value_or(false);
    if (format == FourCC("lpcm")) {
        if (s.version != 2) // only version 2 carries the format flags; others are little-endian
            return PcmFormat{bits, false, true, false};
        // Bit 0 of the flags means float, bit 1 big-endian and bit 2 signed integer; float is
        // always taken as signed. Flags of 0xC with 16 bits give signed little-endian integers.
        const bool is_float = s.format_flags & 1;
        return PcmFormat{bits, is_float, is_float || (s.format_flags & 4) != 0,
                         (s.format_flags & 2) != 0};
    }
    if (format == FourCC("sowt"))
        return PcmFormat{bits, false, true, false};
    if (format == FourCC("twos"))
        return PcmFormat{bits, false, true, true};
    if (format == FourCC("raw ") || format == FourCC("NONE")) {
        // Up to 8 bits these formats hold unsigned bytes, above that signed big-endian samples.
        if (bits <= 8)
            return PcmFormat{8, false, false, true};
        return PcmFormat{bits, false, true, true};
    }
    if (format == FourCC("in24"))
        return PcmFormat{24, false, true, !little};
    if (format == FourCC("in32"))
        return PcmFormat{32, false, true, !little};
    if (format == FourCC("fl32"))
        return PcmFormat{32, true, true, !little};
    if (format == FourCC("fl64"))
        return PcmFormat{64, true, true, !little};
    if (format == FourCC("ipcm") || format == FourCC("fpcm")) {
        // Without a 'pcmC' box the entry's sample size is used and big-endian assumed. The format,
        // not the box, decides between integer and float.
        PcmFormat f = s.pcm.value_or(PcmFormat{s.sample_size, false, true, true});
        f.is_float = format == FourCC("fpcm");
        f.is_signed = true;
        return f;
    }
    return std::nullopt;
}

// Reads the fixed fields, then those of version 1 or 2, then the child boxes. `fields` grows along
// with the reads, so that the children's file offsets stay right.
qc::Result<void> parse_sound(const Box& entry, ByteReader& r, int depth, SoundEntry& s) {
    s.version = r.u16();
    r.skip(6); // revision, vendor
    s.channel_count = r.u16();
    s.sample_size = r.u16();
    r.skip(4); // compression ID, packet size
    // The rate is 16.16 fixed point: 0xBB800000 becomes 0xBB80, which is 48000. The fraction is
    // dropped.
    s.sample_rate = r.u32() >> 16;
    if (!r.ok())
        return qc::fail(truncated(entry.type));
    std::size_t fields = kSoundFieldBytes;
    if (s.version == 1) {
        s.samples_per_packet = r.u32();
        s.bytes_per_packet = r.u32();
        s.bytes_per_frame = r.u32();
        s.bytes_per_sample = r.u32();
        fields += kSoundV1ExtraBytes;
    } else if (s.version == 2) {
        r.skip(4); // size of the structure
        // The eight bytes are the bit pattern of a double, so they are reinterpreted rather than
        // converted.
        s.sample_rate_f64 = std::bit_cast<double>(r.u64());
        std::uint32_t channels = r.u32();
        r.skip(4);
        s.bits_per_channel = r.u32();
        s.format_flags = r.u32();
        s.bytes_per_audio_packet = r.u32();
        s.frames_per_audio_packet = r.u32();
        // Must come before the count is narrowed to 16 bits, where 65,537 would turn into 1. A
        // truncated entry is left to the check further down.
        if (r.ok() && channels > 0xffff)
            return qc::fail("The " + quoted(entry.type) + " sound description declares " +
                            std::to_string(channels) + " channels, which is not supported.");
        s.channel_count = std::uint16_t(channels);
        fields += kSoundV2ExtraBytes;
    } else if (s.version > 2) {
        return qc::fail("The " + quoted(entry.type) + " sound description has version " +
                        std::to_string(s.version) + ", which is not supported.");
    }
    if (!r.ok())
        return qc::fail(truncated(entry.type));
    if (auto b = parse_sound_boxes(entry.type, r.rest(), entry.offset + entry.header + 8 + fields,
                                   depth + 1, s);
        !b)
        return b;
    // Replaces whatever 'pcmC' stored, so an entry whose format is not PCM ends up without a PCM
    // description.
    s.pcm = pcm_format(entry.type, s);
    return {};
}

} // namespace

// Returns the declared entries in file order; additional boxes are ignored, and fewer than
// declared is an error. `handler` decides how an entry is read: 'vide' as visual, 'soun' as sound,
// and for other handlers only the format and the data reference index are kept.
qc::Result<std::vector<SampleEntry>> parse_sample_descriptions(const Box& stsd, FourCC handler,
                                                               int depth) {
    ByteReader r(stsd.payload);
    r.skip(4); // version and flags; no version changes the layout
    std::uint32_t count = r.u32();
    if (!r.ok())
        return qc::fail(truncated(stsd.type));
    auto boxes = children(stsd.type, r.rest(), stsd.offset + stsd.header + 8, depth + 1);
    if (!boxes)
        return qc::fail(boxes.error());
    if (count > boxes->size())
        return qc::fail("The 'stsd' box declares " + std::to_string(count) +
                        " sample descriptions but holds " + std::to_string(boxes->size()) + ".");
    std::vector<SampleEntry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Box& b = (*boxes)[i];
        // After 6 reserved bytes and the 2-byte index, the reader goes on to parse_visual or
        // parse_sound, which count these 8 bytes in their child offsets.
        ByteReader e(b.payload);
        e.skip(6);
        SampleEntry entry;
        entry.format = b.type;
        entry.data_reference_index = e.u16();
        if (!e.ok())
            return qc::fail(truncated(b.type));
        if (handler == FourCC("vide")) {
            VisualEntry v;
            if (auto ok = parse_visual(b, e, depth + 1, v); !ok)
                return qc::fail(ok.error());
            entry.visual = std::move(v);
        } else if (handler == FourCC("soun")) {
            SoundEntry s;
            if (auto ok = parse_sound(b, e, depth + 1, s); !ok)
                return qc::fail(ok.error());
            entry.sound = std::move(s);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace isobmff::detail
