// The ProRes frame container and frame header, read strictly from untrusted sample bytes.
#include "qc/prores.hpp"

#include <string>

namespace qc {
namespace {

// Fixed part of the frame header, up to and including the quantization-matrix flags.
constexpr std::size_t kFixedHeaderBytes = 20;
constexpr std::size_t kQuantizationMatrixBytes = 64;
// The frame size field and the "icpf" tag that precede the header.
constexpr std::size_t kFramePreambleBytes = 8;

// Big-endian, with no bounds check: the caller must make sure that at + 1 is inside the span.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened to 32 unsigned bits first; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

} // namespace

// Expects the span to start at the header's own size field. Once the size is known to be at least
// 20 and within the span, the fixed reads up to byte 19 are in bounds.
Result<ProResFrameHeader> parse_prores_frame_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2)
        return fail("The frame header is truncated.");
    const std::size_t header_size = read_u16(bytes, 0);
    if (header_size < kFixedHeaderBytes)
        return fail("The frame header size " + std::to_string(header_size) +
                    " is smaller than the " + std::to_string(kFixedHeaderBytes) +
                    " bytes a header needs.");
    if (header_size > bytes.size())
        return fail("The frame header is truncated.");

    const unsigned version = read_u16(bytes, 2);
    if (version > 1)
        return fail("Unsupported frame header version " + std::to_string(version) + ".");

    ProResFrameHeader h;
    h.width = read_u16(bytes, 8);
    h.height = read_u16(bytes, 10);
    if (h.width == 0 || h.height == 0)
        return fail("The frame has an empty size (" + std::to_string(h.width) + " × " +
                    std::to_string(h.height) + ").");

    // The top two bits give the chroma format, 2 for 4:2:2 and 3 for 4:4:4. A byte of 0x84
    // therefore means 4:2:2 with interlace mode 1.
    const unsigned chroma_format = bytes[12] >> 6;
    if (chroma_format != 2 && chroma_format != 3)
        return fail("Unsupported chroma format " + std::to_string(chroma_format) + ".");
    h.chroma_444 = chroma_format == 3;
    // Kept as read; the memory estimate treats any nonzero mode as interlaced.
    h.interlace_mode = (bytes[12] >> 2) & 3;
    // Byte 13 holds the aspect ratio and frame rate codes, which nothing here needs.
    h.color_primaries = bytes[14];
    h.transfer_characteristic = bytes[15];
    h.matrix_coefficients = bytes[16];

    const unsigned alpha_type = bytes[17] & 0x0f;
    if (alpha_type > 2)
        return fail("Unsupported alpha channel type " + std::to_string(alpha_type) + ".");
    h.alpha = alpha_type != 0;

    // The two lowest bits each announce one 64-byte matrix after the fixed part. With both set the
    // header needs 20 + 128 = 148 bytes.
    const unsigned matrices = (bytes[19] >> 1 & 1) + (bytes[19] & 1);
    if (header_size < kFixedHeaderBytes + matrices * kQuantizationMatrixBytes)
        return fail("The frame header size " + std::to_string(header_size) +
                    " is too small for its quantization matrices.");
    return h;
}

// Checks the frame's size field and tag, then passes just the header's bytes to
// parse_prores_frame_header.
Result<ProResFrameHeader> parse_prores_frame(std::span<const std::uint8_t> sample) {
    if (sample.size() < kFramePreambleBytes + 2)
        return fail("The sample of " + std::to_string(sample.size()) +
                    " bytes is too short for a ProRes frame.");
    // The size counts the eight preamble bytes too. It may be smaller than the sample, in which
    // case the bytes after it are ignored.
    const std::uint32_t frame_size = read_u32(sample, 0);
    if (sample[4] != 'i' || sample[5] != 'c' || sample[6] != 'p' || sample[7] != 'f')
        return fail("The frame does not start with the \"icpf\" tag.");
    if (frame_size > sample.size())
        return fail("The frame size " + std::to_string(frame_size) + " exceeds the sample size " +
                    std::to_string(sample.size()) + ".");
    // Also keeps the subtraction below from wrapping, and guarantees that the header's size field
    // can be read.
    if (frame_size < kFramePreambleBytes + kFixedHeaderBytes)
        return fail("The frame size " + std::to_string(frame_size) +
                    " is too small for a frame header.");
    auto frame = sample.subspan(kFramePreambleBytes, frame_size - kFramePreambleBytes);
    const std::size_t header_size = read_u16(frame, 0);
    // first() requires a count within the span. Sizes that are too small pass through here and are
    // rejected by the header parser.
    if (header_size > frame.size())
        return fail("The frame header size " + std::to_string(header_size) + " exceeds the frame.");
    return parse_prores_frame_header(frame.first(header_size));
}

// Rounds both dimensions up to whole macroblocks. A progressive 1920 × 1080 4:2:2 frame without
// alpha counts as 1920 × 1088 × 8 = 16,711,680 bytes. A height of 720 stays 720 when progressive
// but becomes 736 when interlaced.
std::uint64_t prores_decoded_memory_estimate(const ProResFrameHeader& header) {
    // The decoder's output planes plus its working copies, per pixel.
    std::uint64_t bytes_per_pixel = 0;
    if (header.chroma_444)
        bytes_per_pixel = header.alpha ? 16 : 12;
    else
        bytes_per_pixel = header.alpha ? 12 : 8;
    const std::uint64_t width = (std::uint64_t{header.width} + 15) / 16 * 16;
    // Interlaced frames are coded as two fields of whole macroblock rows.
    const std::uint64_t row_multiple = header.interlace_mode != 0 ? 32 : 16;
    const std::uint64_t height =
        (std::uint64_t{header.height} + row_multiple - 1) / row_multiple * row_multiple;
    // Even 65,535 × 65,535 at 16 bytes per pixel comes to 2^36, well within 64 bits.
    return bytes_per_pixel * width * height;
}

} // namespace qc
