// One Apple ProRes sample: its frame header, its decoded 16-bit planes, the small analysis image
// the picture scan takes and the PNG still the page shows.
//
// Every function is synchronous and may run on several threads at once; the decoder's working
// memory belongs to the caller (ProResDecoder), one for each thread. Failures are English error
// texts.
#pragma once

#include "qc/analysis_frame.hpp"
#include "qc/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qc {

// What a ProRes frame header says about the picture.
struct ProResFrameHeader {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t interlace_mode = 0;  // 0 progressive, 1 top field first, 2 bottom field first
    std::uint8_t color_primaries = 0; // ITU-T H.273 code points
    std::uint8_t transfer_characteristic = 0; //
    std::uint8_t matrix_coefficients = 0;     //
    bool alpha = false;                       // the frame carries an alpha channel
    bool chroma_444 = false;                  // false: 4:2:2

    bool operator==(const ProResFrameHeader&) const = default;
};

// Parses a frame header that starts at its 16-bit size field (the bytes after "icpf"); `bytes`
// must hold at least the whole header.
Result<ProResFrameHeader> parse_prores_frame_header(std::span<const std::uint8_t> bytes);

// Parses a whole sample: 32-bit big-endian frame size, "icpf", then the frame header.
Result<ProResFrameHeader> parse_prores_frame(std::span<const std::uint8_t> sample);

// The decoder's working-memory estimate for a frame, in bytes.
std::uint64_t prores_decoded_memory_estimate(const ProResFrameHeader& header);

// Frames whose estimate exceeds this never reach the decoder.
inline constexpr std::uint64_t kProResDecodedMemoryLimit = 0x20000000; // 512 MiB

// One image plane of unsigned 16-bit little-endian samples. `bytes` stays valid as long as the
// plane (or a copy of it) lives.
struct ImagePlane {
    std::span<const std::uint8_t> bytes;
    std::size_t stride = 0;            // bytes from one row to the next
    std::shared_ptr<const void> owner; // keeps `bytes` alive

    static ImagePlane from_bytes(std::vector<std::uint8_t> bytes, std::size_t stride);
};

struct DecodedProResFrame {
    ProResFrameHeader header;
    unsigned bit_depth = 0;         // 12 for a 4:4:4 frame, 10 for a 4:2:2 frame
    std::vector<ImagePlane> planes; // Y′, Cb, Cr, then alpha when the frame has one
};

// A ProRes decoder with its working memory, owned by whoever decodes: a scan keeps one for each
// worker slot, an inspection one for its stills. It keeps the libavcodec decoder from frame to
// frame: a new one allocates a whole frame's buffers and frees them again, which the C library
// hands back to the system and faults in anew on every frame (a third of a scan's time went
// to the kernel that way). Everything is let go with it. Used by one thread at a time;
// move-only (a moved-from decoder may only be destroyed or assigned).
class ProResDecoder {
public:
    ProResDecoder();
    ProResDecoder(ProResDecoder&&) noexcept;
    ProResDecoder& operator=(ProResDecoder&&) noexcept;
    ~ProResDecoder();

private:
    struct State;
    std::unique_ptr<State> state_;

    friend Result<DecodedProResFrame> decode_prores_sample(ProResDecoder&,
                                                           std::span<const std::uint8_t>,
                                                           std::int64_t);
};

// Decodes one sample with libavcodec through `decoder`. `presentation_time` travels with the
// packet only. Calls with different decoders may run on several threads at once.
Result<DecodedProResFrame> decode_prores_sample(ProResDecoder& decoder,
                                                std::span<const std::uint8_t> sample,
                                                std::int64_t presentation_time);

// One frame of the built-in ProRes scan. Times are in the track's time base.
struct ProResJob {
    std::vector<std::uint8_t> bytes;
    std::int64_t presentation_time = 0;
    std::int64_t duration = 0;
    std::uint32_t sample_index = 0; // from 0
};

// Decodes a job and reduces it to the analysis size. The time base is numerator ÷ denominator
// seconds per tick. Decoding errors are prefixed with "Frame N at T s: ".
Result<AnalysisFrame> decode_prores_frame(ProResDecoder& decoder, const ProResJob& job,
                                          std::uint64_t time_base_num,
                                          std::uint64_t time_base_den, std::size_t analysis_width,
                                          std::size_t analysis_height);

// The 8-bit analysis image (Y′, Cb, Cr planes of width × height, one after another), made by
// nearest-sample lookup with the legal range stretched to 0..255.
Result<std::vector<std::uint8_t>> to_analysis_planes(const std::vector<ImagePlane>& planes,
                                                     const ProResFrameHeader& header,
                                                     unsigned bit_depth, std::size_t analysis_width,
                                                     std::size_t analysis_height);

struct FramePreview {
    std::string data_url;       // "data:image/png;base64,…", longer side at most 480 pixels
    std::uint16_t luma_min = 0; // smallest and largest Y′ sample, at the decoded bit depth
    std::uint16_t luma_max = 0;
};

Result<FramePreview> make_frame_preview(const std::vector<ImagePlane>& planes,
                                        const ProResFrameHeader& header, unsigned bit_depth);

} // namespace qc
