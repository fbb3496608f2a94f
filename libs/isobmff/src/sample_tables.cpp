// The tables of 'stbl': read into compact arrays, each count checked against the bytes that
// hold it before anything is allocated.
#include "byte_reader.hpp"
#include "checked.hpp"
#include "parsers.hpp"

#include <algorithm>

namespace isobmff::detail {
namespace {

// Reads the full-box header and the entry count. The version of these tables does not change
// their layout ('ctts' offsets are read as signed either way), so it is not looked at.
qc::Result<std::uint32_t> table_header(FourCC type, ByteReader& r) {
    // This skips the version byte and the three flag bytes. Both reads are checked once, by the
    // ok() test below, so count must not be used before it.
    r.skip(4);
    std::uint32_t count = r.u32();
    if (!r.ok())
        return qc::fail(truncated(type));
    return count;
}

// Must run before a table is resized or read through a raw pointer. The product is taken in 64
// bits: 0x20000000 entries of 8 bytes would wrap to 0 in 32 bits and pass. Spare bytes after the
// last entry are accepted. entry_bytes must not be zero, because the error text divides by it.
qc::Result<void> check_room(FourCC type, const ByteReader& r, std::uint32_t count,
                            std::uint64_t entry_bytes) {
    if (std::uint64_t(count) * entry_bytes > r.remaining())
        return qc::fail("The " + quoted(type) + " box declares " + std::to_string(count) +
                        " entries but holds room for " +
                        std::to_string(r.remaining() / entry_bytes) + ".");
    return {};
}

// Each entry is 8 bytes, a sample count followed by the duration those samples share. The runs are
// stored as they come, including runs of zero samples, and nothing here compares their sum with
// the sample count.
qc::Result<void> parse_stts(const Box& box, SampleTables& t) {
    ByteReader r(box.payload);
    auto count = table_header(box.type, r);
    if (!count)
        return qc::fail(count.error());
    if (auto room = check_room(box.type, r, *count, 8); !room)
        return room;
    // By now the count is known to fit in the box, so the allocation is bounded by the bytes
    // really present.
    t.time_to_sample.resize(*count);
    // The pointer starts just past the header and count. The loads below have no bounds check of
    // their own and rely on check_room.
    const std::uint8_t* p = box.payload.data() + r.position();
    for (std::uint32_t i = 0; i < *count; ++i, p += 8)
        t.time_to_sample[i] = {load_u32(p), load_u32(p + 4)};
    return {};
}

// Same layout as 'stts', but the second field is reinterpreted as signed, so 0xFFFFFFFF becomes -1
// and a sample can be presented before its decode time.
qc::Result<void> parse_ctts(const Box& box, SampleTables& t) {
    ByteReader r(box.payload);
    auto count = table_header(box.type, r);
    if (!count)
        return qc::fail(count.error());
    if (auto room = check_room(box.type, r, *count, 8); !room)
        return room;
    t.composition_offsets.resize(*count);
    const std::uint8_t* p = box.payload.data() + r.position();
    for (std::uint32_t i = 0; i < *count; ++i, p += 8)
        t.composition_offsets[i] = {load_u32(p), static_cast<std::int32_t>(load_u32(p + 4))};
    return {};
}

qc::Result<void> parse_stss(const Box& box, SampleTables& t) {
    ByteReader r(box.payload);
    auto count = table_header(box.type, r);
    if (!count)
        return qc::fail(count.error());
    if (auto room = check_room(box.type, r, *count, 4); !room)
        return room;
    // Set even when the list is empty. Without the box every table sample counts as a sync sample;
    // with an empty box none of them does.
    t.has_sync_table = true;
    t.sync_samples.resize(*count);
    const std::uint8_t* p = box.payload.data() + r.position();
    for (std::uint32_t i = 0; i < *count; ++i, p += 4)
        t.sync_samples[i] = load_u32(p);
    // The walk steps through this list in order; a writer that lists it out of order still
    // means the same set of samples.
    if (!std::is_sorted(t.sync_samples.begin(), t.sync_samples.end()))
        std::sort(t.sync_samples.begin(), t.sync_samples.end());
    return {};
}

// table_header does not fit here, because the constant size stands between the flags and the
// count.
qc::Result<void> parse_stsz(const Box& box, SampleTables& t) {
    ByteReader r(box.payload);
    r.skip(4);
    std::uint32_t constant = r.u32();
    std::uint32_t count = r.u32();
    if (!r.ok())
        return qc::fail(truncated(box.type));
    t.sample_count = count;
    t.constant_sample_size = constant;
    // A non-zero constant means no list follows, so count is not measured against the box length.
    // sample_sizes stays empty, which is how readers know to use the constant.
    if (constant != 0)
        return {};
    if (auto room = check_room(box.type, r, count, 4); !room)
        return room;
    t.sample_sizes.resize(count);
    const std::uint8_t* p = box.payload.data() + r.position();
    for (std::uint32_t i = 0; i < count; ++i, p += 4)
        t.sample_sizes[i] = load_u32(p);
    return {};
}

// The compact form of 'stsz': sizes of 4, 8 or 16 bits are widened to the same 32-bit vector, so
// later code need not know which box was used.
qc::Result<void> parse_stz2(const Box& box, SampleTables& t) {
    ByteReader r(box.payload);
    // Four bytes of version and flags, then three reserved bytes before the one-byte field size.
    r.skip(4 + 3);
    std::uint8_t field_size = r.u8();
    std::uint32_t count = r.u32();
    if (!r.ok())
        return qc::fail(truncated(box.type));
    if (field_size != 4 && field_size != 8 && field_size != 16)
        return qc::fail("The 'stz2' box has a field size of " + std::to_string(field_size) +
                        " bits, which is not valid.");
    // Rounded up to whole bytes: three 4-bit sizes take (12 + 7) / 8 = 2 bytes. The 64-bit product
    // cannot overflow with at most 16 bits per entry.
    std::uint64_t bytes = (std::uint64_t(count) * field_size + 7) / 8;
    if (bytes > r.remaining())
        return qc::fail(truncated(box.type));
    t.sample_count = count;
    t.constant_sample_size = 0;
    t.sample_sizes.resize(count);
    const std::uint8_t* p = box.payload.data() + r.position();
    // 16-bit sizes are big-endian. 4-bit sizes are packed two to a byte with the high half first,
    // so 0x5A gives 5 for an even index and 10 for the odd one after it.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (field_size == 16)
            t.sample_sizes[i] = std::uint32_t(p[2 * i]) << 8 | p[2 * i + 1];
        else if (field_size == 8)
            t.sample_sizes[i] = p[i];
        else
            t.sample_sizes[i] = (i % 2 == 0) ? p[i / 2] >> 4 : p[i / 2] & 0x0f;
    }
    return {};
}

qc::Result<void> parse_stsc(const Box& box, SampleTables& t) {
    ByteReader r(box.payload);
    auto count = table_header(box.type, r);
    if (!count)
        return qc::fail(count.error());
    if (auto room = check_room(box.type, r, *count, 12); !room)
        return room;
    t.sample_to_chunk.resize(*count);
    const std::uint8_t* p = box.payload.data() + r.position();
    for (std::uint32_t i = 0; i < *count; ++i, p += 12) {
        SampleToChunk e{load_u32(p), load_u32(p + 4), load_u32(p + 8)};
        // Chunk numbers start at 1, and later code subtracts 1 from them, so a zero would wrap to
        // a huge index. Strict growth also refuses repeats: 1, 5, 5 fails at the third entry. That
        // the first entry is chunk 1 is left to the walk and sample_at.
        if (e.first_chunk == 0 || (i > 0 && e.first_chunk <= t.sample_to_chunk[i - 1].first_chunk))
            return qc::fail("The 'stsc' box lists its chunks out of order.");
        t.sample_to_chunk[i] = e;
    }
    return {};
}

// Handles both offset boxes. The box type alone picks 4-byte or 8-byte entries, and both end up as
// 64-bit offsets.
qc::Result<void> parse_chunk_offsets(const Box& box, SampleTables& t) {
    bool wide = box.type == FourCC("co64");
    ByteReader r(box.payload);
    auto count = table_header(box.type, r);
    if (!count)
        return qc::fail(count.error());
    if (auto room = check_room(box.type, r, *count, wide ? 8 : 4); !room)
        return room;
    t.chunk_offsets.resize(*count);
    const std::uint8_t* p = box.payload.data() + r.position();
    if (wide) {
        for (std::uint32_t i = 0; i < *count; ++i, p += 8)
            t.chunk_offsets[i] = load_u64(p);
    } else {
        for (std::uint32_t i = 0; i < *count; ++i, p += 4)
            t.chunk_offsets[i] = load_u32(p);
    }
    return {};
}

} // namespace

// Accepts the boxes in any order and ignores types it does not know. A missing table is no error
// here; it shows up when samples are looked up. On failure the tables may be partly filled, so the
// caller must not use them.
qc::Result<void> parse_sample_tables(const std::vector<Box>& boxes, SampleTables& tables) {
    // 'stsz' and 'stz2' share one flag, as do 'stco' and 'co64', so having one of each is refused
    // as a duplicate.
    bool seen_sizes = false, seen_offsets = false;
    bool seen_stts = false, seen_ctts = false, seen_stss = false, seen_stsc = false;
    auto once = [](bool& seen, FourCC type) -> qc::Result<void> {
        if (seen)
            return qc::fail(duplicate_child(FourCC("stbl"), type));
        seen = true;
        return {};
    };
    for (const Box& box : boxes) {
        qc::Result<void> result;
        if (box.type == FourCC("stts")) {
            // If once fails, its error stays in result, the parser is not run, and the test at the
            // end of the loop body returns it.
            if (result = once(seen_stts, box.type); result)
                result = parse_stts(box, tables);
        } else if (box.type == FourCC("ctts")) {
            if (result = once(seen_ctts, box.type); result)
                result = parse_ctts(box, tables);
        } else if (box.type == FourCC("stss")) {
            if (result = once(seen_stss, box.type); result)
                result = parse_stss(box, tables);
        } else if (box.type == FourCC("stsz") || box.type == FourCC("stz2")) {
            if (result = once(seen_sizes, box.type); result)
                result =
                    box.type == FourCC("stsz") ? parse_stsz(box, tables) : parse_stz2(box, tables);
        } else if (box.type == FourCC("stsc")) {
            if (result = once(seen_stsc, box.type); result)
                result = parse_stsc(box, tables);
        } else if (box.type == FourCC("stco") || box.type == FourCC("co64")) {
            if (result = once(seen_offsets, box.type); result)
                result = parse_chunk_offsets(box, tables);
        }
        if (!result)
            return result;
    }
    return {};
}

// Runs are cut off at the sample count: a run of 10 samples of 100 ticks in a track of 4 samples
// gives 400. If the runs cover too few samples, the covered part is returned without an error.
std::uint64_t table_duration(const SampleTables& tables) {
    std::uint64_t left = tables.sample_count, total = 0;
    for (const TimeToSampleRun& run : tables.time_to_sample) {
        std::uint64_t n = std::min<std::uint64_t>(left, run.count);
        total += n * run.delta; // below 2^32 × 2^32 samples, cannot overflow
        left -= n;
        if (left == 0)
            break;
    }
    return total;
}

} // namespace isobmff::detail
