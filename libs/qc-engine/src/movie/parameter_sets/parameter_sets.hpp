// H.264 and H.265 parameter sets as MP4 and QuickTime carry them: the 'avcC' and 'hvcC'
// decoder configuration records and the sequence parameter sets inside, read as far as the
// picture's bit depth, scan type and colour description.
//
// The parsers read untrusted bytes: they never read past their input and answer an error text
// for anything malformed. Fields the bitstream leaves out are absent (std::nullopt).
#pragma once

#include "qc/expected.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qc {

using NalUnit = std::vector<std::uint8_t>; // one NAL unit with its header, as stored

// colour_description: ITU-T H.273 code points.
struct ColourDescription {
    std::uint8_t colour_primaries = 0;
    std::uint8_t transfer_characteristics = 0;
    std::uint8_t matrix_coefficients = 0;
    bool operator==(const ColourDescription&) const = default;
};

// video_signal_type of the VUI.
struct VideoSignalType {
    std::uint8_t video_format = 5;
    bool video_full_range_flag = false;
    std::optional<ColourDescription> colour_description;
    bool operator==(const VideoSignalType&) const = default;
};

// AVCDecoderConfigurationRecord ('avcC').
struct AvcDecoderConfigurationRecord {
    std::uint8_t configuration_version = 0;
    std::uint8_t profile_indication = 0;
    std::uint8_t profile_compatibility = 0;
    std::uint8_t level_indication = 0;
    std::uint8_t length_size = 0; // bytes of each NAL length field in the samples: 1, 2 or 4
    std::vector<NalUnit> sequence_parameter_sets;
    std::vector<NalUnit> picture_parameter_sets;
};

// An H.264 seq_parameter_set_rbsp, up to the VUI's video signal type.
struct AvcSequenceParameterSet {
    std::uint8_t profile_idc = 0;
    std::uint8_t level_idc = 0;
    std::uint32_t chroma_format_idc = 1;     // 1 (4:2:0) unless a high profile says otherwise
    std::uint32_t bit_depth_luma_minus8 = 0; //
    std::uint32_t bit_depth_chroma_minus8 = 0;
    bool frame_mbs_only_flag = true;
    bool vui_parameters_present_flag = false;
    std::optional<VideoSignalType> video_signal_type; // only when the VUI carries one
};

Result<AvcDecoderConfigurationRecord>
parse_avc_decoder_configuration(std::span<const std::uint8_t> bytes);
// `nal` is one sequence parameter set NAL unit, header byte included.
Result<AvcSequenceParameterSet> parse_avc_sequence_parameter_set(std::span<const std::uint8_t> nal);

// One array of an HEVCDecoderConfigurationRecord.
struct HevcNalArray {
    bool array_completeness = false;
    std::uint8_t nal_unit_type = 0;
    std::vector<NalUnit> nal_units;
};

// HEVCDecoderConfigurationRecord ('hvcC'), the fields this program uses.
struct HevcDecoderConfigurationRecord {
    std::uint8_t configuration_version = 0;
    std::uint8_t general_profile_idc = 0;
    std::uint8_t general_level_idc = 0;
    std::uint8_t chroma_format_idc = 0;
    std::uint8_t bit_depth_luma_minus8 = 0;
    std::uint8_t length_size = 0;
    std::vector<HevcNalArray> arrays;
};

inline constexpr std::uint8_t kHevcSequenceParameterSetType = 33;

// An H.265 seq_parameter_set_rbsp, up to the VUI's field_seq_flag.
struct HevcSequenceParameterSet {
    // From profile_tier_level's general part.
    std::uint8_t general_profile_idc = 0;
    bool general_progressive_source_flag = false;
    bool general_interlaced_source_flag = false;
    std::uint32_t chroma_format_idc = 0;
    std::uint32_t pic_width_in_luma_samples = 0;
    std::uint32_t pic_height_in_luma_samples = 0;
    std::uint32_t bit_depth_luma_minus8 = 0;
    std::uint32_t bit_depth_chroma_minus8 = 0;
    bool vui_parameters_present_flag = false;
    std::optional<VideoSignalType> video_signal_type; // only when the VUI carries one
    bool field_seq_flag = false;                      // false without a VUI
};

Result<HevcDecoderConfigurationRecord>
parse_hevc_decoder_configuration(std::span<const std::uint8_t> bytes);
// The sequence parameter sets (NAL type 33) of layer 0, in record order.
std::vector<NalUnit> hevc_layer0_sequence_parameter_sets(const HevcDecoderConfigurationRecord& r);
// `nal` is one sequence parameter set NAL unit, its two header bytes included.
Result<HevcSequenceParameterSet>
parse_hevc_sequence_parameter_set(std::span<const std::uint8_t> nal);

} // namespace qc
