// Box headers and child lists, and the reader's limits and error texts.
#pragma once

#include "isobmff/fourcc.hpp"

#include <qc/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace isobmff::detail {

// Hard limits. Each bounds what a forged file can make the reader allocate or do.
// The 'moov' box is read into memory whole. The tables of a 24-hour movie take a few tens of MB,
// so 512 MiB is generous for real files and still refuses sizes meant to exhaust memory.
inline constexpr std::uint64_t kMaxMoovBytes = 512ull << 20;
// Each 'moof' is read into memory whole; real fragments hold seconds of media (kilobytes).
inline constexpr std::uint64_t kMaxMoofBytes = 64ull << 20;
// Deepest nesting the reader follows (moov/trak/mdia/minf/stbl/stsd/entry/wave/esds is 9).
inline constexpr int kMaxBoxDepth = 16;
// Fragment samples are stored one record each (40 bytes); a 'trun' without per-sample fields
// can declare millions of samples in 20 bytes. 2^24 samples is a day of 60 fps video per track
// (5.2 M) with room to spare, and caps that memory near 640 MiB.
inline constexpr std::uint64_t kMaxFragmentSamples = 1ull << 24;

// "'stsz'"
std::string quoted(FourCC type);
// "The 'stsz' box is truncated."
std::string truncated(FourCC type);
// "The 'stsz' box has version 3, which is not supported."
std::string unsupported_version(FourCC type, unsigned version);
// "The 'trak' box has no 'mdia' box."
std::string missing_child(FourCC parent, FourCC child);
// "The 'moov' box holds more than one 'mvhd' box."
std::string duplicate_child(FourCC parent, FourCC child);

struct Box {
    FourCC type;
    std::uint64_t offset = 0; // absolute file offset of the box's first byte
    std::uint32_t header = 0; // header bytes: 8, or 16 with a 64-bit size
    std::span<const std::uint8_t> payload;
};

// Splits a container's payload into its child boxes. `payload_offset` is the absolute file
// offset of payload[0]. A size of 0 runs to the end of the parent. Up to 7 trailing zero bytes
// are accepted (QuickTime ends some lists with a 32-bit zero).
qc::Result<std::vector<Box>> children(FourCC parent, std::span<const std::uint8_t> payload,
                                      std::uint64_t payload_offset, int depth);

// The first child of `type`, or null. Fails when there are several.
qc::Result<const Box*> unique_child(FourCC parent, const std::vector<Box>& boxes, FourCC type);

} // namespace isobmff::detail
