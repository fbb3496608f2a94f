// Sample descriptions ('stsd' entries): what a decoder needs to know about a track's samples.
#pragma once

#include "isobmff/fourcc.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace isobmff {

// How one uncompressed audio sample is stored. Bytes per sample = bits / 8.
struct PcmFormat {
    std::uint32_t bits = 0; // bits per sample of one channel
    bool is_float = false;
    bool is_signed = false; // always true for floating point
    bool big_endian = false;

    friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

// 'chan': Core Audio channel layout. tag = layout number × 65,536 + channel count; tag 65,536
// ("use channel bitmap") means `bitmap` holds the speaker positions; tag 0 means descriptions.
struct ChannelLayoutBox {
    std::uint32_t layout_tag = 0;
    std::uint32_t bitmap = 0;
    std::uint32_t description_count = 0;
};

// 'fiel': 1 = progressive, 2 = two fields.
struct FieldHandlingBox {
    std::uint8_t field_count = 0;
    std::uint8_t field_ordering = 0;
};

// 'colr'. kind "nclc" or "nclx" carry ITU-T H.273 codes; "prof" and "rICC" carry an ICC profile
// (not kept); any other kind is kept by its code only.
struct ColourBox {
    FourCC kind;
    std::uint16_t primaries = 0;
    std::uint16_t transfer = 0;
    std::uint16_t matrix = 0;
    bool full_range = false; // "nclx" only
    bool is_nclc_or_nclx() const { return kind == FourCC("nclc") || kind == FourCC("nclx"); }
};

struct VisualEntry {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t depth = 0; // bits per pixel as declared (24 for colour, 32 with alpha)
    std::optional<FieldHandlingBox> fiel;
    std::optional<ColourBox> colr;
    // The payload (box header excluded) of the decoder configuration box, and which box it came
    // from: 'avcC', 'hvcC', 'av1C' or 'vpcC'. Empty when the entry has none.
    FourCC config_type;
    std::vector<std::uint8_t> config;
};

// A sound description in the ISO form (version 0) or one of QuickTime's versions 0, 1 and 2.
struct SoundEntry {
    std::uint16_t version = 0;       // QuickTime sound description version; ISO entries are 0
    std::uint16_t channel_count = 0; // declared; version 2 values above 65,535 are refused
    std::uint16_t sample_size = 0;   // bits per sample as declared in the version 0 fields
    // Sample rate: the integer part of the 16.16 field (versions 0 and 1), and version 2's
    // 64-bit float rate.
    std::uint32_t sample_rate = 0;
    std::optional<double> sample_rate_f64;
    // Version 1 fields (0 otherwise).
    std::uint32_t samples_per_packet = 0;
    std::uint32_t bytes_per_packet = 0;
    std::uint32_t bytes_per_frame = 0;
    std::uint32_t bytes_per_sample = 0;
    // Version 2 fields (0 otherwise). `format_flags` are Core Audio's: 1 float, 2 big-endian,
    // 4 signed integer.
    std::uint32_t bits_per_channel = 0;
    std::uint32_t format_flags = 0;
    std::uint32_t bytes_per_audio_packet = 0;
    std::uint32_t frames_per_audio_packet = 0;

    // Set when the format is uncompressed PCM: 'lpcm', 'sowt', 'twos', 'in24', 'in32', 'fl32',
    // 'fl64', 'raw ', 'NONE', 'ipcm', 'fpcm'. Any bit count is reported as declared; which ones a
    // consumer supports is its own choice.
    std::optional<PcmFormat> pcm;
    // 'enda' (little-endian flag) found inside 'wave' or in the entry.
    std::optional<bool> enda_little_endian;
    std::optional<ChannelLayoutBox> chan;
    bool has_chnl = false;
    // From 'esds' (in the entry or inside 'wave'): the object type indication and the decoder
    // specific information (for AAC, the AudioSpecificConfig).
    std::optional<std::uint8_t> esds_object_type;
    std::vector<std::uint8_t> esds_decoder_config;
    // The 'alac' box found among the entry's boxes (or inside 'wave'), whole: 12 header bytes
    // (size, type, version and flags) then the 24-byte ALAC specific configuration. This is the
    // form ALAC decoders such as libavcodec's take as their "magic cookie".
    std::vector<std::uint8_t> alac_cookie;
};

struct SampleEntry {
    FourCC format;                          // the entry's box type, e.g. 'avc1', 'mp4a', 'sowt'
    std::uint16_t data_reference_index = 0; // counted from 1
    std::optional<VisualEntry> visual;      // for tracks whose handler is 'vide'
    std::optional<SoundEntry> sound;        // for tracks whose handler is 'soun'
};

} // namespace isobmff
