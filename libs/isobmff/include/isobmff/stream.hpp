// A track's stream parameters: what a decoder or a report needs, derived from the boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isobmff {

// Channel layout codes, each with its channel count:
//   0 mono (1), 1 stereo (2), 2 "2.1" (3), 3 "3.0" (3), 4 quad (4), 5 "4.0" (4), 6 "4.1" (5),
//   7 "5.0" (5), 8 "5.1" (6), 9 "6.0" (6), 10 "6.1" (7), 11 "7.0" (7), 12 "7.1" (8),
//   13 "loro" (2), 14 "ltrt" (2), 15 unknown (carries its own count). 65,535: no layout.
namespace layout_code {
inline constexpr std::uint32_t kMono = 0;
inline constexpr std::uint32_t kStereo = 1;
inline constexpr std::uint32_t k2_1 = 2;
inline constexpr std::uint32_t k3_0 = 3;
inline constexpr std::uint32_t kQuad = 4;
inline constexpr std::uint32_t k4_0 = 5;
inline constexpr std::uint32_t k4_1 = 6;
inline constexpr std::uint32_t k5_0 = 7;
inline constexpr std::uint32_t k5_1 = 8;
inline constexpr std::uint32_t k6_0 = 9;
inline constexpr std::uint32_t k6_1 = 10;
inline constexpr std::uint32_t k7_0 = 11;
inline constexpr std::uint32_t k7_1 = 12;
inline constexpr std::uint32_t kLoRo = 13;
inline constexpr std::uint32_t kLtRt = 14;
inline constexpr std::uint32_t kUnknown = 15;
inline constexpr std::uint32_t kNone = 65535;
} // namespace layout_code

// The channel count that belongs to a layout code (0 for kUnknown, kNone and unassigned codes).
std::uint32_t layout_code_channels(std::uint32_t code);

struct ChannelLayout {
    std::uint32_t code = layout_code::kNone;
    std::optional<std::uint32_t> channel_count; // explicit count, when the stream declares one
};

// ITU-T H.273 codes from 'colr'; 2 (and range 0) mean unspecified, which is also the value
// without a 'colr' box. range: 0 unspecified, 1 limited, 2 full ('nclx' only).
struct ColorValues {
    std::uint16_t primaries = 2;
    std::uint16_t transfer = 2;
    std::uint16_t matrix = 2;
    std::uint8_t range = 0;
};

// The decoded picture format a track most likely has, judged from the sample entry and its
// configuration box without decoding anything. The "j" formats are full-range 8-bit Y′CbCr.
enum class PixelFormatGuess {
    Unknown,
    Yuv420p,
    Yuv422p,
    Yuv444p,
    Yuvj420p,
    Yuvj422p,
    Yuvj444p,
    Gray8,
    Yuv420p10,
    Yuv422p10,
    Yuv444p10,
    Yuv420p12,
    Yuv422p12,
    Yuv444p12,
    Yuva444p12,
};

bool is_full_range_8bit_ycbcr(PixelFormatGuess format);

struct Rational {
    std::uint32_t num = 0;
    std::uint32_t den = 0;
};

struct StreamParameters {
    // Track duration in the time base: the media header's when it is known and non-zero,
    // otherwise the end of the last sample (table or fragment); absent when neither exists.
    std::optional<std::uint64_t> duration;
    // Seconds per tick = num ÷ den = 1 ÷ the media time scale (den is 0 when the media header
    // gives a time scale of 0; such a track cannot be timed).
    Rational time_base;
    std::optional<std::uint32_t> width; // from the first visual sample entry
    std::optional<std::uint32_t> height;
    // avcC / hvcC / av1C / vpcC payload; AAC AudioSpecificConfig; the whole 'alac' box.
    std::vector<std::uint8_t> codec_config;
    // "h264", "hevc", "prores", "mjpeg", "av1", "vp9", "mpeg4", "aac", "mp3", "ac3", "eac3",
    // "alac", "opus", "flac", "pcm_s16le" and the other "pcm_…" names, else "unknown".
    std::string codec_name = "unknown";
    // Version 2's float rate rounded half away from zero; else the integer part of the 16.16
    // field; for AAC the AudioSpecificConfig's rate (the extension rate when SBR or PS is
    // signalled explicitly). Absent when 0.
    std::optional<std::uint32_t> sample_rate;
    // AAC: from its channel configuration 1 to 7. Otherwise from 'chan' when that layout is
    // known and its channel count agrees with the declared count (else kUnknown with the
    // declared count); without 'chan': 1 channel mono, 2 stereo, more kUnknown with the count.
    // channel_count is the declared (or, for AAC, configured) count.
    ChannelLayout channel_layout;
    ColorValues color;
    PixelFormatGuess pixel_format = PixelFormatGuess::Unknown;
};

} // namespace isobmff
