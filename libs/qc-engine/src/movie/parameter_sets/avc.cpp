// H.264: the 'avcC' decoder configuration record and the sequence parameter set up to the VUI's
// video signal type.
#include "movie/parameter_sets/parameter_sets.hpp"

#include "movie/parameter_sets/bit_reader.hpp"
#include "movie/parameter_sets/byte_reader.hpp"
#include "movie/parameter_sets/vui.hpp"

#include <string>

namespace qc {
namespace {

using parameter_sets::BitReader;
using parameter_sets::ByteReader;

// Compared with the low five bits of a NAL unit's first byte, so 0x67 matches: 0x67 & 0x1f is 7.
constexpr std::uint8_t kAvcSequenceParameterSetType = 7;
// num_ref_frames_in_pic_order_cnt_cycle may not exceed 255.
constexpr std::uint32_t kMaxRefFramesInPocCycle = 255;

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool is_high_profile(std::uint8_t profile_idc) {
    // The answer decides whether the parser expects the extra chroma and bit-depth block. A wrong
    // answer would not fail here: the parser would take bits of one field for another from that
    // point on.
    switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

// The list's values are dropped, but they still have to be computed, because a next value of 0
// ends the coded deltas early. With a first delta of -8, next becomes (8 - 8 + 256) % 256 = 0, and
// the remaining rounds read nothing.
Result<void> skip_scaling_list(BitReader& r, int size) {
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            std::int64_t delta = 0;
            QC_READ(delta, r.se(), "delta_scale");
            // This range keeps the sum below positive, so the remainder stays within 0 to 255. For
            // instance, last 200 and delta 100 wrap to 556 % 256 = 44.
            if (delta < -128 || delta > 127)
                return fail("The parameter set has an out-of-range delta_scale.");
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return {};
}

// Reads count units, each behind a 16-bit length, and leaves the reader just after the last one,
// where the caller goes on. A count of 0 gives an empty list, and one unit cut short fails the
// whole list. The text in what goes into the error message.
Result<std::vector<NalUnit>> read_nal_list(ByteReader& r, std::size_t count, const char* what) {
    std::vector<NalUnit> units;
    for (std::size_t i = 0; i < count; ++i) {
        const auto length = r.u16();
        if (!length)
            return fail(std::string("The AVC configuration is cut short in its ") + what + ".");
        auto unit = r.take(*length);
        if (!unit)
            return fail(std::string("The AVC configuration is cut short in its ") + what + ".");
        units.push_back(std::move(*unit));
    }
    return units;
}

} // namespace

Result<AvcDecoderConfigurationRecord>
parse_avc_decoder_configuration(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    // The six reads down to the SPS count dereference their results unchecked, and this test is
    // what permits that. Reading another header byte the same way would need a larger minimum.
    if (bytes.size() < 6)
        return fail("The AVC configuration is shorter than its 6-byte header.");
    AvcDecoderConfigurationRecord record;
    record.configuration_version = *r.u8();
    if (record.configuration_version != 1)
        return fail("Unsupported AVC configuration version " +
                    std::to_string(record.configuration_version) + ".");
    record.profile_indication = *r.u8();
    record.profile_compatibility = *r.u8();
    record.level_indication = *r.u8();
    // The low two bits hold the size less one, so the result is 1 to 4: 0xff gives 3 + 1 = 4.
    record.length_size = static_cast<std::uint8_t>((*r.u8() & 3) + 1);
    // The upper three bits are masked off, which caps the count at 31; 0xe1 means one set.
    const std::size_t sps_count = *r.u8() & 0x1f;
    auto sps = read_nal_list(r, sps_count, "sequence parameter sets");
    if (!sps)
        return fail(sps.error());
    record.sequence_parameter_sets = std::move(*sps);
    // This byte follows a list of variable length, so the size test at the top does not cover it
    // and it needs its own check. All eight bits count here, unlike the SPS count.
    const auto pps_count = r.u8();
    if (!pps_count)
        return fail("The AVC configuration is cut short before its picture parameter sets.");
    auto pps = read_nal_list(r, *pps_count, "picture parameter sets");
    if (!pps)
        return fail(pps.error());
    record.picture_parameter_sets = std::move(*pps);
    // Anything after this (the high-profile extension) is not needed here.
    return record;
}

// Fields are read strictly in bitstream order, because variable-length codes leave no fixed
// offsets to jump to. Even unwanted ones must be consumed, and most of those land in value and are
// overwritten. Any failure returns an error and no partly filled set.
Result<AvcSequenceParameterSet>
parse_avc_sequence_parameter_set(std::span<const std::uint8_t> nal) {
    if (nal.empty())
        return fail("The sequence parameter set is empty.");
    if ((nal[0] & 0x1f) != kAvcSequenceParameterSetType)
        return fail("The NAL unit of type " + std::to_string(nal[0] & 0x1f) +
                    " is not a sequence parameter set.");
    // The one-byte NAL header is dropped, and escape bytes go before any bit is read, since a
    // leftover one would shift every later field by eight bits.
    const auto rbsp = parameter_sets::unescape_rbsp(nal.subspan(1));
    BitReader r(rbsp);
    AvcSequenceParameterSet sps;

    std::uint32_t value = 0;
    QC_READ(value, r.bits(8), "profile_idc");
    sps.profile_idc = static_cast<std::uint8_t>(value);
    QC_SKIP(r.skip(8), "constraint_set flags");
    QC_READ(value, r.bits(8), "level_idc");
    sps.level_idc = static_cast<std::uint8_t>(value);
    QC_READ(value, r.ue(), "seq_parameter_set_id");
    if (value > 31)
        return fail("The parameter set has seq_parameter_set_id " + std::to_string(value) +
                    ", above 31.");

    // Other profiles do not code these fields, so their members keep the values the struct starts
    // with.
    if (is_high_profile(sps.profile_idc)) {
        QC_READ(sps.chroma_format_idc, r.ue(), "chroma_format_idc");
        if (sps.chroma_format_idc > 3)
            return fail("The parameter set has chroma_format_idc " +
                        std::to_string(sps.chroma_format_idc) + ", above 3.");
        if (sps.chroma_format_idc == 3)
            QC_SKIP(r.skip(1), "separate_colour_plane_flag");
        QC_READ(sps.bit_depth_luma_minus8, r.ue(), "bit_depth_luma_minus8");
        QC_READ(sps.bit_depth_chroma_minus8, r.ue(), "bit_depth_chroma_minus8");
        QC_SKIP(r.skip(1), "qpprime_y_zero_transform_bypass_flag");
        bool matrices = false;
        QC_READ(matrices, r.flag(), "seq_scaling_matrix_present_flag");
        if (matrices) {
            // 4:4:4 video has 12 lists, other formats 8. The first six hold 16 coefficients and
            // the rest 64, and a list whose flag is clear takes up no more than that flag.
            const int lists = sps.chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                bool present = false;
                QC_READ(present, r.flag(), "seq_scaling_list_present_flag");
                if (present)
                    if (auto skipped = skip_scaling_list(r, i < 6 ? 16 : 64); !skipped)
                        return fail(skipped.error());
            }
        }
    }

    QC_READ(value, r.ue(), "log2_max_frame_num_minus4");
    std::uint32_t poc_type = 0;
    QC_READ(poc_type, r.ue(), "pic_order_cnt_type");
    // Type 2 has no fields of its own, so it passes through both branches and reading goes on at
    // max_num_ref_frames.
    if (poc_type == 0) {
        QC_READ(value, r.ue(), "log2_max_pic_order_cnt_lsb_minus4");
    } else if (poc_type == 1) {
        std::int64_t signed_value = 0;
        QC_SKIP(r.skip(1), "delta_pic_order_always_zero_flag");
        QC_READ(signed_value, r.se(), "offset_for_non_ref_pic");
        QC_READ(signed_value, r.se(), "offset_for_top_to_bottom_field");
        std::uint32_t cycle = 0;
        QC_READ(cycle, r.ue(), "num_ref_frames_in_pic_order_cnt_cycle");
        // Checked before the loop, because the coded number sets how many offsets are read.
        if (cycle > kMaxRefFramesInPocCycle)
            return fail("The parameter set has num_ref_frames_in_pic_order_cnt_cycle " +
                        std::to_string(cycle) + ", above 255.");
        for (std::uint32_t i = 0; i < cycle; ++i)
            QC_READ(signed_value, r.se(), "offset_for_ref_frame");
        (void)signed_value;
    } else if (poc_type != 2) {
        return fail("The parameter set has pic_order_cnt_type " + std::to_string(poc_type) +
                    ", above 2.");
    }
    QC_READ(value, r.ue(), "max_num_ref_frames");
    QC_SKIP(r.skip(1), "gaps_in_frame_num_value_allowed_flag");
    QC_READ(value, r.ue(), "pic_width_in_mbs_minus1");
    QC_READ(value, r.ue(), "pic_height_in_map_units_minus1");
    QC_READ(sps.frame_mbs_only_flag, r.flag(), "frame_mbs_only_flag");
    // The extra bit exists just when the flag is clear; skipping it in the other case would
    // misplace the cropping and VUI flags.
    if (!sps.frame_mbs_only_flag)
        QC_SKIP(r.skip(1), "mb_adaptive_frame_field_flag");
    QC_SKIP(r.skip(1), "direct_8x8_inference_flag");
    bool cropping = false;
    QC_READ(cropping, r.flag(), "frame_cropping_flag");
    if (cropping)
        for (int i = 0; i < 4; ++i)
            QC_READ(value, r.ue(), "frame_crop_offset");
    QC_READ(sps.vui_parameters_present_flag, r.flag(), "vui_parameters_present_flag");
    if (!sps.vui_parameters_present_flag)
        return sps;

    // The reader must stand directly after the VUI flag here, which is why everything before it
    // was consumed in full.
    auto signal = parameter_sets::read_vui_video_signal_type(r);
    if (!signal)
        return fail(signal.error());
    sps.video_signal_type = *signal;
    // The rest of the VUI (timing, HRD, bitstream restriction) is not needed.
    return sps;
}

} // namespace qc
