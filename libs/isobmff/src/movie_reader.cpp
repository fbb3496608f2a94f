// The file's top-level boxes, the movie header and each track's boxes down to 'stbl'.
#include "byte_reader.hpp"
#include "checked.hpp"
#include "parsers.hpp"

namespace isobmff {
namespace detail {
namespace {

constexpr FourCC kMoov("moov"), kTrak("trak"), kMdia("mdia"), kMinf("minf"), kStbl("stbl");

// Every failure of a child lookup is a message; a missing mandatory child is one too.
qc::Result<const Box*> required(FourCC parent, const std::vector<Box>& boxes, FourCC type) {
    // The result has two layers: an error, or a pointer that is null when the child is absent.
    // Null becomes an error here, so callers may dereference twice after a single check. An error
    // from the lookup passes through unchanged.
    auto found = unique_child(parent, boxes, type);
    if (found && !*found)
        return qc::fail(missing_child(parent, type));
    return found;
}

// `depth` is the level of the children, not of `box`. The offset handed on is the file position of
// the first payload byte, which keeps the children's own offsets absolute.
qc::Result<std::vector<Box>> children_of(const Box& box, int depth) {
    return children(box.type, box.payload, box.offset + box.header, depth);
}

// 'mvhd', 'mdhd': time scale and duration at version-dependent places.
struct TimeHeader {
    std::uint32_t time_scale = 0;
    std::uint64_t duration = 0;
};

// Version 1 widens the two dates and the duration to 64 bits, while the time scale stays at 32.
// The time scale therefore sits 12 bytes into a version 0 payload and 20 bytes into a version 1
// payload.
qc::Result<TimeHeader> parse_time_header(const Box& box) {
    ByteReader r(box.payload);
    std::uint8_t version = r.u8();
    r.skip(3);
    // Tested before the version, so that a box too short to hold one is reported as truncated.
    if (!r.ok())
        return qc::fail(truncated(box.type));
    if (version > 1)
        return qc::fail(unsupported_version(box.type, version));
    TimeHeader h;
    r.skip(version == 1 ? 16 : 8); // creation and modification times
    h.time_scale = r.u32();
    h.duration = version == 1 ? r.u64() : r.u32();
    if (!r.ok())
        return qc::fail(truncated(box.type));
    return h;
}

// Stores the raw header flags and the track ID. The ID follows two dates whose width depends on
// the version, hence the skip of 8 or 16 bytes.
qc::Result<void> parse_tkhd(const Box& box, Track& track) {
    ByteReader r(box.payload);
    std::uint8_t version = r.u8();
    track.flags = r.u24();
    if (!r.ok())
        return qc::fail(truncated(box.type));
    if (version > 1)
        return qc::fail(unsupported_version(box.type, version));
    r.skip(version == 1 ? 16 : 8);
    track.id = r.u32();
    if (!r.ok())
        return qc::fail(truncated(box.type));
    return {};
}

// Each child is a plain array of 32-bit track IDs, and its box type is the kind of reference. A
// 12-byte payload gives three IDs; an empty one gives a reference without IDs.
qc::Result<void> parse_tref(const Box& tref, int depth, Track& track) {
    auto boxes = children_of(tref, depth + 1);
    if (!boxes)
        return qc::fail(boxes.error());
    for (const Box& b : *boxes) {
        // The loop below loads 4 bytes at a time straight from the payload, so a partial last ID
        // would be read past its end.
        if (b.payload.size() % 4 != 0)
            return qc::fail(truncated(b.type));
        TrackReference ref{b.type, {}};
        ref.track_ids.reserve(b.payload.size() / 4);
        for (std::size_t i = 0; i < b.payload.size(); i += 4)
            ref.track_ids.push_back(load_u32(b.payload.data() + i));
        track.references.push_back(std::move(ref));
    }
    return {};
}

// An 'edts' without an 'elst' is accepted and leaves `has_edit_list` false. The flag is set
// whenever a list was parsed, however many edits came out of it.
qc::Result<void> parse_edts(const Box& edts, int depth, Track& track) {
    auto boxes = children_of(edts, depth + 1);
    if (!boxes)
        return qc::fail(boxes.error());
    auto elst = unique_child(edts.type, *boxes, FourCC("elst"));
    if (!elst)
        return qc::fail(elst.error());
    if (!*elst)
        return {};
    auto edits = parse_edit_list(**elst);
    if (!edits)
        return qc::fail(edits.error());
    track.has_edit_list = true;
    track.edits = std::move(*edits);
    return {};
}

// Appends the type and flags of each declared entry, in file order, because sample entries refer
// to data references by a 1-based index. Boxes beyond the declared count are ignored; too few are
// an error.
qc::Result<void> parse_dref(const Box& dref, int depth, Track& track) {
    ByteReader r(dref.payload);
    r.skip(4);
    std::uint32_t count = r.u32();
    if (!r.ok())
        return qc::fail(truncated(dref.type));
    // The 8 bytes are the version and flags plus the entry count, which stand before the first
    // child.
    auto boxes = children(dref.type, r.rest(), dref.offset + dref.header + 8, depth + 1);
    if (!boxes)
        return qc::fail(boxes.error());
    if (count > boxes->size())
        return qc::fail("The 'dref' box declares " + std::to_string(count) + " entries but holds " +
                        std::to_string(boxes->size()) + ".");
    for (std::uint32_t i = 0; i < count; ++i) {
        const Box& b = (*boxes)[i];
        ByteReader e(b.payload);
        e.skip(1);
        std::uint32_t flags = e.u24();
        if (!e.ok())
            return qc::fail(truncated(b.type));
        track.data_references.push_back({b.type, flags});
    }
    return {};
}

// Reads the data references, the sample descriptions and the sample tables. 'dinf' and 'dref' may
// be missing, 'stbl' and 'stsd' may not. `track.handler_type` must be set before the call, since
// it selects how the sample descriptions are read.
qc::Result<void> parse_minf(const Box& minf, int depth, Track& track) {
    auto boxes = children_of(minf, depth + 1);
    if (!boxes)
        return qc::fail(boxes.error());
    auto dinf = unique_child(minf.type, *boxes, FourCC("dinf"));
    if (!dinf)
        return qc::fail(dinf.error());
    if (*dinf) {
        auto parts = children_of(**dinf, depth + 2);
        if (!parts)
            return qc::fail(parts.error());
        auto dref = unique_child((*dinf)->type, *parts, FourCC("dref"));
        if (!dref)
            return qc::fail(dref.error());
        if (*dref)
            if (auto ok = parse_dref(**dref, depth + 2, track); !ok)
                return ok;
    }
    auto stbl = required(minf.type, *boxes, kStbl);
    if (!stbl)
        return qc::fail(stbl.error());
    auto tables = children_of(**stbl, depth + 2);
    if (!tables)
        return qc::fail(tables.error());
    auto stsd = required(kStbl, *tables, FourCC("stsd"));
    if (!stsd)
        return qc::fail(stsd.error());
    auto entries = parse_sample_descriptions(**stsd, track.handler_type, depth + 2);
    if (!entries)
        return qc::fail(entries.error());
    track.sample_entries = std::move(*entries);
    return parse_sample_tables(*tables, track.tables);
}

// Looks children up by type, so their order in the file does not matter, but the order of the
// steps here does: 'hdlr' has to be read before parse_minf runs.
qc::Result<void> parse_mdia(const Box& mdia, int depth, Track& track) {
    auto boxes = children_of(mdia, depth + 1);
    if (!boxes)
        return qc::fail(boxes.error());
    auto mdhd = required(kMdia, *boxes, FourCC("mdhd"));
    if (!mdhd)
        return qc::fail(mdhd.error());
    auto times = parse_time_header(**mdhd);
    if (!times)
        return qc::fail(times.error());
    track.media_time_scale = times->time_scale;
    track.media_duration = times->duration;
    auto hdlr = required(kMdia, *boxes, FourCC("hdlr"));
    if (!hdlr)
        return qc::fail(hdlr.error());
    ByteReader h((*hdlr)->payload);
    h.skip(8); // version, flags, QuickTime component type
    track.handler_type = FourCC(h.u32());
    if (!h.ok())
        return qc::fail(truncated(FourCC("hdlr")));
    auto minf = required(kMdia, *boxes, kMinf);
    if (!minf)
        return qc::fail(minf.error());
    return parse_minf(**minf, depth + 1, track);
}

// 'tkhd' and 'mdia' are mandatory, 'tref' and 'edts' optional. `depth` is the level of 'trak'
// itself, and the helpers get `depth + 1` as the level of the box they are given. The first error
// ends the whole track, and parse_moov then gives up on the movie.
qc::Result<Track> parse_trak(const Box& trak, int depth) {
    Track track;
    auto boxes = children_of(trak, depth + 1);
    if (!boxes)
        return qc::fail(boxes.error());
    auto tkhd = required(kTrak, *boxes, FourCC("tkhd"));
    if (!tkhd)
        return qc::fail(tkhd.error());
    if (auto ok = parse_tkhd(**tkhd, track); !ok)
        return qc::fail(ok.error());
    auto tref = unique_child(kTrak, *boxes, FourCC("tref"));
    if (!tref)
        return qc::fail(tref.error());
    if (*tref)
        if (auto ok = parse_tref(**tref, depth + 1, track); !ok)
            return qc::fail(ok.error());
    auto edts = unique_child(kTrak, *boxes, FourCC("edts"));
    if (!edts)
        return qc::fail(edts.error());
    if (*edts)
        if (auto ok = parse_edts(**edts, depth + 1, track); !ok)
            return qc::fail(ok.error());
    auto mdia = required(kTrak, *boxes, kMdia);
    if (!mdia)
        return qc::fail(mdia.error());
    if (auto ok = parse_mdia(**mdia, depth + 1, track); !ok)
        return qc::fail(ok.error());
    return track;
}

// `offset` is the file position of the payload, not of the box header. 'mvhd' may be absent, in
// which case `has_movie_header` stays false and the time scale and duration keep their initial
// values. Tracks are added in file order.
qc::Result<void> parse_moov(std::span<const std::uint8_t> payload, std::uint64_t offset,
                            Movie& movie, FragmentState& fragments) {
    auto boxes = children(kMoov, payload, offset, 1);
    if (!boxes)
        return qc::fail(boxes.error());
    auto mvhd = unique_child(kMoov, *boxes, FourCC("mvhd"));
    if (!mvhd)
        return qc::fail(mvhd.error());
    if (*mvhd) {
        auto h = parse_time_header(**mvhd);
        if (!h)
            return qc::fail(h.error());
        movie.has_movie_header = true;
        movie.time_scale = h->time_scale;
        movie.duration = h->duration;
    }
    for (const Box& b : *boxes) {
        // A compressed header keeps the real tracks inside its packed data, so reading on would
        // yield a movie without them.
        if (b.type == FourCC("cmov"))
            return qc::fail("Compressed movie headers ('cmov') are not supported.");
        if (b.type == kTrak) {
            auto track = parse_trak(b, 1);
            if (!track)
                return qc::fail(track.error());
            // Runs before the push, so the current size is the index the new track will get.
            // `emplace` keeps the first entry: if two tracks share an ID, fragments go to the
            // earlier one.
            fragments.track_by_id.emplace(track->id, movie.tracks.size());
            movie.tracks.push_back(std::move(*track));
        } else if (b.type == FourCC("mvex")) {
            if (auto ok = parse_movie_extends(b, 1, fragments, movie); !ok)
                return ok;
        }
    }
    return {};
}

// QuickTime's older sound descriptions count PCM in audio frames with a nominal sample size of
// 1 byte; the real size of one sample is a whole frame.
void fix_nominal_pcm_size(Track& track) {
    // Leaves the size alone unless the first entry is PCM with a constant size of exactly 1.
    // Version 2 descriptions and the ISO formats 'ipcm' and 'fpcm' are excluded, as they do not
    // use the nominal size.
    const SampleEntry* e = track.first_sample_entry();
    if (!e || !e->sound || !e->sound->pcm || e->sound->version == 2 ||
        track.tables.constant_sample_size != 1 || e->format == FourCC("ipcm") ||
        e->format == FourCC("fpcm"))
        return;
    const SoundEntry& s = *e->sound;
    // A version 1 entry states its frame size, and a non-zero value is used as it is. Otherwise
    // each channel's bits are rounded up to whole bytes: 2 channels of 16 bits give 4 bytes, 2 of
    // 20 bits give 6.
    std::uint64_t frame = s.version == 1 && s.bytes_per_frame
                              ? s.bytes_per_frame
                              : std::uint64_t(s.channel_count) * ((s.pcm->bits + 7) / 8);
    // A frame of 1 byte (8-bit mono) is already right, a frame of 0 tells nothing, and one beyond
    // 32 bits would not fit the field.
    if (frame > 1 && frame <= 0xffffffffu)
        track.tables.constant_sample_size = std::uint32_t(frame);
}

// Where a top-level box lies, without its contents, so that fragments can be listed first and
// loaded later one by one. `size` includes the header.
struct TopBox {
    FourCC type;
    std::uint64_t offset = 0;
    std::uint32_t header = 0;
    std::uint64_t size = 0;
};

// Requires `box.size >= box.header`, or the unsigned subtraction would wrap; parse rejects smaller
// sizes before a box gets here.
qc::Result<std::vector<std::uint8_t>> read_payload(const ByteSource& source, const TopBox& box,
                                                   std::uint64_t limit) {
    const std::uint64_t bytes = box.size - box.header;
    // Tested before the vector is allocated, because the size is whatever the file declares.
    if (bytes > limit)
        return qc::fail("The " + quoted(box.type) + " box is " + std::to_string(bytes) +
                        " bytes long, more than the " + std::to_string(limit >> 20) +
                        " MiB this reader accepts.");
    std::vector<std::uint8_t> payload(bytes);
    if (auto ok = source.read_at(box.offset + box.header, payload); !ok)
        return qc::fail("Reading the " + quoted(box.type) + " box: " + ok.error());
    return payload;
}

} // namespace
} // namespace detail

// True for a movie with 'mvex' even if no fragment follows, and for one whose fragments came
// without 'mvex'.
bool is_fragmented(const Movie& movie) {
    if (movie.has_movie_extends)
        return true;
    for (const Track& track : movie.tracks)
        if (!track.fragment_samples.empty())
            return true;
    return false;
}

// A 'tmcd' reference counts only if some track of the movie has the ID it names.
bool references_timecode_track(const Movie& movie, const Track& track) {
    for (const TrackReference& ref : track.references) {
        if (ref.type != FourCC("tmcd"))
            continue;
        for (std::uint32_t id : ref.track_ids)
            for (const Track& other : movie.tracks)
                if (other.id == id)
                    return true;
    }
    return false;
}

// Works in three stages. The scan over the top-level boxes parses 'moov' at once but merely lists
// each 'moof', since a fragment needs the tracks, defaults and start times that are known only
// after the scan. The fragments are then read in file order. Last come the per-track steps that
// need the complete set of samples. Box types not handled here are stepped over without reading
// their contents.
qc::Result<Movie> parse(const ByteSource& source) {
    using namespace detail;
    Movie movie;
    FragmentState fragments;
    fragments.file_size = source.size();
    std::vector<TopBox> moofs;
    bool seen_moov = false;
    const std::uint64_t file_size = source.size();
    std::uint64_t pos = 0;
    // `pos` never passes `file_size`, because a box larger than what is left ends the scan, so the
    // subtraction cannot wrap. Fewer than 8 trailing bytes cannot hold a header and are ignored.
    while (file_size - pos >= 8) {
        const std::uint64_t left = file_size - pos;
        std::uint8_t head[16];
        if (auto ok = source.read_at(pos, std::span(head, 8)); !ok)
            return qc::fail("Reading a box header: " + ok.error());
        TopBox box{FourCC(load_u32(head + 4)), pos, 8, load_u32(head)};
        const bool essential = box.type == kMoov || box.type == FourCC("moof");
        // A 32-bit size of 1 means that a 64-bit size follows the type, making the header 16
        // bytes; 0 means that the box runs to the end of the file.
        if (box.size == 1) {
            if (left < 16) {
                if (essential)
                    return qc::fail(truncated(box.type));
                break;
            }
            if (auto ok = source.read_at(pos + 8, std::span(head + 8, 8)); !ok)
                return qc::fail("Reading a box header: " + ok.error());
            box.size = load_u64(head + 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = left;
        }
        // Catches 32-bit sizes from 2 to 7 and 64-bit sizes below 16. Past this test a box is at
        // least 8 bytes long, so the scan always moves forward.
        if (box.size < box.header)
            return qc::fail("The " + quoted(box.type) + " box has an invalid size of " +
                            std::to_string(box.size) + " bytes.");
        if (box.size > left) {
            // A file cut short in its media data still has a readable movie; a cut-off
            // movie header does not.
            if (essential || box.type == FourCC("ftyp"))
                return qc::fail(truncated(box.type));
            break;
        }
        // The brand comes from the first 'ftyp'; later ones are skipped.
        if (box.type == FourCC("ftyp") && !movie.brand) {
            if (box.size - box.header < 4)
                return qc::fail(truncated(box.type));
            std::uint8_t brand[4];
            if (auto ok = source.read_at(pos + box.header, brand); !ok)
                return qc::fail("Reading the 'ftyp' box: " + ok.error());
            movie.brand = FourCC(load_u32(brand));
        } else if (box.type == kMoov) {
            if (seen_moov)
                return qc::fail("The file holds more than one 'moov' box.");
            seen_moov = true;
            // The boxes parsed from this buffer are views into it, and it is gone at the end of
            // the branch. Whatever `movie` keeps has to be copied out.
            auto payload = read_payload(source, box, kMaxMoovBytes);
            if (!payload)
                return qc::fail(payload.error());
            if (auto ok = parse_moov(*payload, pos + box.header, movie, fragments); !ok)
                return qc::fail(ok.error());
        } else if (box.type == FourCC("moof")) {
            moofs.push_back(box);
        }
        pos += box.size;
    }
    if (!seen_moov)
        return qc::fail("The file has no 'moov' box.");

    // Fragments without 'tfdt' continue where the track's table samples end.
    for (const Track& track : movie.tracks)
        fragments.next_decode_time.emplace(track.id, table_duration(track.tables));

    // One payload is held at a time, so memory for raw fragment data stays within the limit for a
    // single 'moof'.
    for (const TopBox& m : moofs) {
        auto payload = read_payload(source, m, kMaxMoofBytes);
        if (!payload)
            return qc::fail(payload.error());
        Box moof{m.type, m.offset, m.header, *payload};
        if (auto ok = parse_movie_fragment(moof, fragments, movie.tracks); !ok)
            return qc::fail(ok.error());
    }

    for (Track& track : movie.tracks) {
        if (total_sample_count(track) > 0xffffffffu)
            return qc::fail("A track has more than 4,294,967,295 samples.");
        // The corrected size has to be in place before the stream parameters are derived, so that
        // they are worked out from the final track.
        fix_nominal_pcm_size(track);
        track.stream = derive_stream_parameters(track);
    }
    return movie;
}

} // namespace isobmff
