// Builds small movies with BoxWriter: a track is described by its tables and a function that
// writes its sample entry. Everything not given takes a plain default.
#pragma once

#include "box_writer.hpp"

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace isobmff_test {

// Turns plain descriptions of tracks into the bytes of a movie file. make_movie writes the file
// type box and the movie header, then passes each TrackSpec to write_trak, which calls back into
// the spec's `entries` function for the sample descriptions. Tests that need boxes around or after
// the movie call the smaller writers themselves on their own BoxWriter. Values are written as
// given, without checking one table against another, so a test can build contradictory movies. No
// media data is written, and chunk offsets are just numbers.
struct EditSpec {
    std::uint64_t segment_duration = 0;
    // In the media's time scale, whereas the segment duration is in the movie's; -1 marks an empty
    // edit.
    std::int64_t media_time = 0;
    // 16.16 fixed point, so 0x10000 is normal speed.
    std::int32_t rate = 0x10000;
};

struct TrackSpec {
    std::uint32_t id = 1;
    // Enabled (1) and used in the movie (2).
    std::uint32_t flags = 3;
    const char* handler = "vide";
    std::uint32_t time_scale = 600;
    // The same number goes into the track header and the media header, cut to 32 bits in both.
    std::uint64_t duration = 0;
    // Writes the sample entries inside 'stsd' (after its entry count).
    std::function<void(BoxWriter&)> entries;
    // Written as it stands; it has to be raised by hand when `entries` writes more than one.
    std::uint32_t entry_count = 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stts; // count, delta
    std::vector<std::pair<std::uint32_t, std::int32_t>> ctts;  // count, offset
    // Unset leaves the box out, which means that all samples are sync; an empty list writes a box
    // that marks none.
    std::optional<std::vector<std::uint32_t>> stss;
    // If not 0, `sizes` is ignored by write_stsz and the sample count is the sum of the `stts`
    // counts.
    std::uint32_t constant_size = 0;
    std::vector<std::uint32_t> sizes;
    int stz2_field_bits = 0; // write 'stz2' with 4, 8 or 16-bit fields instead of 'stsz'
    std::vector<std::array<std::uint32_t, 3>> stsc; // first chunk, samples per chunk, entry
    std::vector<std::uint64_t> chunk_offsets;
    // Needed for offsets above 32 bits, since 'stco' has only 32-bit fields.
    bool co64 = false;
    std::optional<std::vector<EditSpec>> edits;
    int elst_version = 0;
    std::vector<std::pair<const char*, std::vector<std::uint32_t>>> references;
    // One 'url ' entry is written for each value; flag 1 says the media is in the same file.
    std::vector<std::uint32_t> dref_flags = {1};
};

inline void write_ftyp(BoxWriter& w, const char (&brand)[5]) {
    w.open("ftyp").fourcc(brand).u32(0x200).fourcc(brand).close();
}

inline void write_mvhd(BoxWriter& w, std::uint32_t time_scale, std::uint64_t duration) {
    w.full_box("mvhd", 0, 0).u32(0).u32(0).u32(time_scale).u32(std::uint32_t(duration));
    w.u32(0x10000).u16(0x100).zeros(10).zeros(36).zeros(24).u32(2).close();
}

// Takes a type known only at run time. It reads four characters without checking, so the code must
// have at least that many.
inline void write_fourcc(BoxWriter& w, const char* code) {
    w.raw({std::uint8_t(code[0]), std::uint8_t(code[1]), std::uint8_t(code[2]),
           std::uint8_t(code[3])});
}

inline void write_stsz(BoxWriter& w, const TrackSpec& t) {
    w.full_box("stsz", 0, 0).u32(t.constant_size);
    if (t.constant_size) {
        // A constant size has no list to count, so {{10, 1}} in `stts` gives 10 samples.
        std::uint32_t count = 0;
        for (auto [c, d] : t.stts)
            count += c;
        w.u32(count);
    } else {
        w.u32(t.sizes.size());
        for (auto s : t.sizes)
            w.u32(s);
    }
    w.close();
}

inline void write_trak(BoxWriter& w, const TrackSpec& t) {
    w.open("trak");
    w.full_box("tkhd", 0, t.flags).u32(0).u32(0).u32(t.id).u32(0).u32(std::uint32_t(t.duration));
    w.zeros(8).u16(0).u16(0).u16(0).u16(0).zeros(36).u32(0).u32(0).close();
    if (!t.references.empty()) {
        w.open("tref");
        for (const auto& [type, ids] : t.references) {
            // The type comes from the spec, so the child's header is written by hand: 8 bytes plus
            // 4 for each id, 12 for a single one.
            w.u32(8 + 4 * ids.size());
            write_fourcc(w, type);
            for (auto id : ids)
                w.u32(id);
        }
        w.close();
    }
    if (t.edits) {
        w.open("edts").full_box("elst", std::uint8_t(t.elst_version), 0).u32(t.edits->size());
        for (const EditSpec& e : *t.edits) {
            // Version 1 widens the duration and media time to 64 bits. Any other version number
            // gets the 32-bit layout, and the rate is the same in both.
            if (t.elst_version == 1)
                w.u64(e.segment_duration).i64(e.media_time);
            else
                w.u32(e.segment_duration).i32(e.media_time);
            w.i32(e.rate);
        }
        w.close().close();
    }
    w.open("mdia");
    w.full_box("mdhd", 0, 0).u32(0).u32(0).u32(t.time_scale).u32(std::uint32_t(t.duration));
    w.u16(0x55c4).u16(0).close();
    w.full_box("hdlr", 0, 0).fourcc("mhlr");
    write_fourcc(w, t.handler);
    w.zeros(12).u8(0).close();
    w.open("minf");
    w.open("dinf").full_box("dref", 0, 0).u32(t.dref_flags.size());
    for (auto flags : t.dref_flags)
        w.full_box("url ", 0, flags).close();
    w.close().close();
    w.open("stbl");
    w.full_box("stsd", 0, 0).u32(t.entry_count);
    // Calling an empty std::function would throw, so a spec without entries gets an 'stsd' that
    // holds nothing.
    if (t.entries)
        t.entries(w);
    w.close();
    w.full_box("stts", 0, 0).u32(t.stts.size());
    for (auto [count, delta] : t.stts)
        w.u32(count).u32(delta);
    w.close();
    if (!t.ctts.empty()) {
        w.full_box("ctts", 0, 0).u32(t.ctts.size());
        for (auto [count, offset] : t.ctts)
            w.u32(count).i32(offset);
        w.close();
    }
    if (t.stss) {
        w.full_box("stss", 0, 0).u32(t.stss->size());
        for (auto n : *t.stss)
            w.u32(n);
        w.close();
    }
    if (t.stz2_field_bits) {
        w.full_box("stz2", 0, 0).u24(0).u8(t.stz2_field_bits).u32(t.sizes.size());
        for (std::size_t i = 0; i < t.sizes.size(); ++i) {
            if (t.stz2_field_bits == 16)
                w.u16(t.sizes[i]);
            else if (t.stz2_field_bits == 8)
                w.u8(t.sizes[i]);
            else if (i % 2 == 0)
                w.u8((t.sizes[i] << 4) | (i + 1 < t.sizes.size() ? t.sizes[i + 1] : 0));
        }
        w.close();
    } else {
        write_stsz(w, t);
    }
    w.full_box("stsc", 0, 0).u32(t.stsc.size());
    for (const auto& e : t.stsc)
        w.u32(e[0]).u32(e[1]).u32(e[2]);
    w.close();
    if (t.co64) {
        w.full_box("co64", 0, 0).u32(t.chunk_offsets.size());
        for (auto o : t.chunk_offsets)
            w.u64(o);
    } else {
        w.full_box("stco", 0, 0).u32(t.chunk_offsets.size());
        for (auto o : t.chunk_offsets)
            w.u32(o);
    }
    w.close();
    w.close(); // stbl
    w.close(); // minf
    w.close(); // mdia
    w.close(); // trak
}

// A visual sample entry; `children` writes the boxes inside it.
inline void write_visual_entry(BoxWriter& w, const char (&format)[5], std::uint16_t width,
                               std::uint16_t height,
                               const std::function<void(BoxWriter&)>& children = {}) {
    w.open(format).zeros(6).u16(1).zeros(16).u16(width).u16(height);
    // Resolution of 72 dpi in 16.16, one frame per sample, an empty compressor name, depth 24 and
    // -1 for no colour table.
    w.u32(0x480000).u32(0x480000).u32(0).u16(1).zeros(32).u16(24).i16(-1);
    if (children)
        children(w);
    w.close();
}

// A QuickTime sound description of version 0 or 1 (ISO entries are version 0).
inline void write_sound_entry(BoxWriter& w, const char (&format)[5], int version,
                              std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
                              const std::function<void(BoxWriter&)>& children = {},
                              std::uint32_t bytes_per_frame = 0) {
    w.open(format).zeros(6).u16(1).u16(version).u16(0).u32(0);
    // The rate is 16.16 in 32 bits, so it must stay below 65536; higher rates need
    // write_sound_entry_v2.
    w.u16(channels).u16(bits).u16(0).u16(0).u32(rate << 16);
    // Version 1 adds samples per packet, then bytes per packet, per frame and per sample.
    if (version == 1)
        w.u32(1).u32(bits / 8).u32(bytes_per_frame).u32(bits / 8);
    if (children)
        children(w);
    w.close();
}

// A QuickTime sound description of version 2.
inline void write_sound_entry_v2(BoxWriter& w, const char (&format)[5], std::uint32_t channels,
                                 std::uint32_t bits, double rate, std::uint32_t flags,
                                 const std::function<void(BoxWriter&)>& children = {}) {
    w.open(format).zeros(6).u16(1).u16(2).u16(0).u32(0);
    // In version 2 these older fields hold fixed values; the real channel count, sample size and
    // rate follow below.
    w.u16(3).u16(16).i16(-2).u16(0).u32(65536);
    w.u32(72).f64(rate).u32(channels).u32(0x7f000000).u32(bits).u32(flags);
    // Bytes per packet, with one frame in each: 2 channels of 24 bits give 6.
    w.u32(channels * bits / 8).u32(1);
    if (children)
        children(w);
    w.close();
}

// A whole movie: 'ftyp', 'moov' with 'mvhd' and the tracks.
inline std::vector<std::uint8_t> make_movie(const std::vector<TrackSpec>& tracks,
                                            std::uint32_t movie_time_scale = 600,
                                            std::uint64_t movie_duration = 0) {
    BoxWriter w;
    write_ftyp(w, "qt  ");
    w.open("moov");
    write_mvhd(w, movie_time_scale, movie_duration);
    for (const TrackSpec& t : tracks)
        write_trak(w, t);
    w.close();
    return w.take();
}

} // namespace isobmff_test
