// Helpers for the ProRes and parameter-set tests: movies made by ffmpeg, samples and boxes
// found in them by scanning for their four-character codes, hand-built frame headers.
#pragma once

#include "qc/prores.hpp"
#include "qc_test/fixtures.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace prores_test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

inline std::size_t find_fourcc(const Bytes& b, const char* code, std::size_t from) {
    for (std::size_t i = from; i + 4 <= b.size(); ++i)
        if (b[i] == code[0] && b[i + 1] == code[1] && b[i + 2] == code[2] && b[i + 3] == code[3])
            return i;
    return std::string::npos;
}

// Every ProRes frame of a movie written by ffmpeg, in file order: each starts with its
// 32-bit size followed by "icpf".
inline std::vector<Bytes> prores_samples(const std::filesystem::path& movie) {
    const Bytes file = qc_test::read_file(movie);
    std::vector<Bytes> samples;
    std::size_t at = 0;
    while ((at = find_fourcc(file, "icpf", at)) != std::string::npos) {
        if (at >= 4) {
            const std::size_t size = be32(file, at - 4);
            if (size >= 8 && at - 4 + size <= file.size()) {
                samples.emplace_back(file.begin() + (at - 4), file.begin() + (at - 4 + size));
                at = at - 4 + size;
                continue;
            }
        }
        at += 4;
    }
    return samples;
}

// The payload of the first box with this type (such as "avcC").
inline Bytes box_payload(const std::filesystem::path& movie, const char* type) {
    const Bytes file = qc_test::read_file(movie);
    const std::size_t at = find_fourcc(file, type, 4);
    if (at == std::string::npos)
        return {};
    const std::size_t size = be32(file, at - 4);
    if (size < 8 || at - 4 + size > file.size())
        return {};
    return Bytes(file.begin() + at + 4, file.begin() + (at - 4 + size));
}

// A ProRes movie of `frames` test-pattern frames through prores_ks.
inline std::filesystem::path prores_movie(const std::string& name, int profile,
                                          const std::string& pix_fmt,
                                          std::vector<std::string> extra = {},
                                          const std::string& size = "320x240", int frames = 1) {
    std::vector<std::string> args = {"-f",         "lavfi",
                                     "-i",         "testsrc2=size=" + size + ":rate=25",
                                     "-frames:v",  std::to_string(frames),
                                     "-c:v",       "prores_ks",
                                     "-profile:v", std::to_string(profile),
                                     "-pix_fmt",   pix_fmt};
    args.insert(args.end(), extra.begin(), extra.end());
    return qc_test::ffmpeg_movie(name, args);
}

// ffprobe's description of the first decoded frame, as key → value.
inline std::map<std::string, std::string> probe_first_frame(const std::filesystem::path& movie) {
    const auto probe = qc_test::run_command(
        {"ffprobe", "-v", "error", "-read_intervals", "%+#1", "-show_frames", "-show_entries",
         "frame=width,height,interlaced_frame,top_field_first,color_primaries,color_transfer,"
         "color_space,pix_fmt",
         "-of", "default=noprint_wrappers=1", movie.string()});
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < probe.output.size()) {
        std::size_t end = probe.output.find('\n', start);
        if (end == std::string::npos)
            end = probe.output.size();
        const std::string line = probe.output.substr(start, end - start);
        if (const auto eq = line.find('='); eq != std::string::npos)
            fields.emplace(line.substr(0, eq), line.substr(eq + 1));
        start = end + 1;
    }
    return fields;
}

// ffmpeg's own decode of the first frame, as raw planes of `pix_fmt`.
inline Bytes ffmpeg_decode(const std::filesystem::path& movie, const std::string& pix_fmt) {
    qc_test::TempDir dir;
    const auto out = dir / "frame.raw";
    const auto run =
        qc_test::run_command({"ffmpeg", "-v", "error", "-i", movie.string(), "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", pix_fmt, out.string()});
    if (run.exit_code != 0)
        return {};
    return qc_test::read_file(out);
}

// ITU-T H.273 code of an ffprobe colour name ("unknown" is the unspecified code 2).
inline int h273_code(const std::string& name) {
    static const std::map<std::string, int> codes = {
        {"unknown", 2},    {"bt709", 1},    {"bt470bg", 5},    {"smpte170m", 6},
        {"bt2020", 9},     {"bt2020nc", 9}, {"smpte2084", 16}, {"arib-std-b67", 18},
        {"bt2020-10", 14}, {"smpte432", 12}};
    const auto it = codes.find(name);
    return it == codes.end() ? -1 : it->second;
}

struct HeaderFields {
    std::uint16_t width = 64;
    std::uint16_t height = 32;
    unsigned chroma_format = 2;
    unsigned interlace_mode = 0;
    std::uint8_t primaries = 1, transfer = 1, matrix = 1;
    unsigned alpha_type = 0;
    unsigned version = 0;
    unsigned matrix_flags = 0; // bit 1 luma, bit 0 chroma quantization matrix
};

// A frame header (from its size field on) with these fields.
inline Bytes frame_header(const HeaderFields& f) {
    const unsigned matrices = (f.matrix_flags >> 1 & 1) + (f.matrix_flags & 1);
    Bytes h(20 + 64 * matrices, 0);
    h[0] = static_cast<std::uint8_t>(h.size() >> 8);
    h[1] = static_cast<std::uint8_t>(h.size());
    h[3] = static_cast<std::uint8_t>(f.version);
    h[4] = 'a', h[5] = 'p', h[6] = 'l', h[7] = '0';
    h[8] = static_cast<std::uint8_t>(f.width >> 8), h[9] = static_cast<std::uint8_t>(f.width);
    h[10] = static_cast<std::uint8_t>(f.height >> 8), h[11] = static_cast<std::uint8_t>(f.height);
    h[12] = static_cast<std::uint8_t>(f.chroma_format << 6 | f.interlace_mode << 2);
    h[14] = f.primaries, h[15] = f.transfer, h[16] = f.matrix;
    h[17] = static_cast<std::uint8_t>(f.alpha_type);
    h[19] = static_cast<std::uint8_t>(f.matrix_flags);
    return h;
}

// A sample holding the frame container around a header and `payload_bytes` of zeros.
inline Bytes frame_sample(const Bytes& header, std::size_t payload_bytes = 16) {
    const std::size_t size = 8 + header.size() + payload_bytes;
    Bytes s = {static_cast<std::uint8_t>(size >> 24),
               static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size),
               'i',
               'c',
               'p',
               'f'};
    s.insert(s.end(), header.begin(), header.end());
    s.resize(size, 0);
    return s;
}

// A 16-bit little-endian plane of `width` × `rows` samples, all `value`, with `pad` spare bytes
// per row.
inline qc::ImagePlane filled_plane(std::size_t width, std::size_t rows, std::uint16_t value,
                                   std::size_t pad = 0) {
    const std::size_t stride = width * 2 + pad;
    Bytes b(stride * rows, 0);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            b[y * stride + 2 * x] = static_cast<std::uint8_t>(value);
            b[y * stride + 2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    return qc::ImagePlane::from_bytes(std::move(b), stride);
}

inline std::uint16_t sample(const qc::ImagePlane& p, std::size_t x, std::size_t y) {
    return static_cast<std::uint16_t>(p.bytes[y * p.stride + 2 * x] |
                                      p.bytes[y * p.stride + 2 * x + 1] << 8);
}

} // namespace prores_test
