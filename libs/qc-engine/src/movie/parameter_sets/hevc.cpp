// H.265: the 'hvcC' decoder configuration record and the sequence parameter set up to the VUI's
// field_seq_flag.
#include "movie/parameter_sets/parameter_sets.hpp"

#include "movie/parameter_sets/bit_reader.hpp"
#include "movie/parameter_sets/byte_reader.hpp"
#include "movie/parameter_sets/vui.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace qc {
namespace {

using parameter_sets::BitReader;
using parameter_sets::ByteReader;

// Covers bytes 0 to 22; the last of them is the number of NAL unit arrays.
constexpr std::size_t kRecordHeaderBytes = 23;
// The field has three bits and could carry 7, so the limit needs an explicit check.
constexpr std::uint32_t kMaxSubLayersMinus1 = 6;
constexpr std::uint32_t kMaxShortTermRefPicSets = 64;
constexpr std::uint32_t kMaxLongTermRefPicsSps = 32;
// A reference picture set lists at most 16 pictures before and 16 after the current one.
constexpr std::uint32_t kMaxPicturesPerSide = 16;
// Applies to predicted sets, whose size comes from counting flags. Explicitly coded sets stay
// within the same total of 32 through the limit on each side.
constexpr std::uint32_t kMaxDeltaPocs = 2 * kMaxPicturesPerSide;
constexpr std::uint32_t kMaxLog2PocLsbMinus4 = 12;

// Consumes the whole structure and keeps just the profile and the two source flags. The general
// part takes 3 + 5 + 32 + 2 + 54 = 96 bits; what follows depends on the number of sub-layers. The
// caller must have capped max_sub_layers_minus1 already, since it indexes arrays of eight.
Result<void> read_profile_tier_level(BitReader& r, std::uint32_t max_sub_layers_minus1,
                                     HevcSequenceParameterSet& sps) {
    std::uint32_t value = 0;
    QC_SKIP(r.skip(3), "general_profile_space and general_tier_flag");
    QC_READ(value, r.bits(5), "general_profile_idc");
    sps.general_profile_idc = static_cast<std::uint8_t>(value);
    QC_SKIP(r.skip(32), "general_profile_compatibility_flag");
    QC_READ(sps.general_progressive_source_flag, r.flag(), "general_progressive_source_flag");
    QC_READ(sps.general_interlaced_source_flag, r.flag(), "general_interlaced_source_flag");
    // non_packed, frame_only, 43 bits of constraints, one more flag, then general_level_idc.
    QC_SKIP(r.skip(2 + 43 + 1 + 8), "general constraint flags and general_level_idc");
    // The presence flags of all sub-layers come before any sub-layer data, so they have to be
    // remembered until the second loop.
    std::array<bool, 8> profile_present{};
    std::array<bool, 8> level_present{};
    for (std::uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        QC_READ(profile_present[i], r.flag(), "sub_layer_profile_present_flag");
        QC_READ(level_present[i], r.flag(), "sub_layer_level_present_flag");
    }
    // When there are sub-layers, their flag pairs are padded to eight pairs. With a value of 2,
    // two pairs are read and 2 * (8 - 2) = 12 bits skipped, 16 in all. With 0 there is no padding,
    // so an unconditional skip would lose 16 bits of real data.
    if (max_sub_layers_minus1 > 0)
        QC_SKIP(r.skip(2 * (8 - max_sub_layers_minus1)), "reserved_zero_2bits");
    for (std::uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile_present[i])
            QC_SKIP(r.skip(88), "sub-layer profile");
        if (level_present[i])
            QC_SKIP(r.skip(8), "sub_layer_level_idc");
    }
    return {};
}

// Steps over the matrices without keeping them. The nested loops mirror the coded order, as the
// length of each matrix is known only by reading it.
Result<void> skip_scaling_list_data(BitReader& r) {
    for (int size_id = 0; size_id < 4; ++size_id) {
        // The largest size has matrices 0 and 3 alone, hence the step of 3; the other sizes have
        // all six.
        for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
            bool predicted_explicitly = false;
            QC_READ(predicted_explicitly, r.flag(), "scaling_list_pred_mode_flag");
            std::uint32_t value = 0;
            std::int64_t delta = 0;
            // A clear flag means the matrix is taken from another one: a single code says which,
            // and no coefficients follow.
            if (!predicted_explicitly) {
                QC_READ(value, r.ue(), "scaling_list_pred_matrix_id_delta");
                continue;
            }
            // Gives 16 for size 0 and 64 for size 1. Size 2 would come to 256 but is capped, as
            // larger matrices also code 64 values.
            const int coefficients = std::min(64, 1 << (4 + (size_id << 1)));
            // From size 2 up, a separate DC value comes ahead of the coefficients.
            if (size_id > 1)
                QC_READ(delta, r.se(), "scaling_list_dc_coef_minus8");
            for (int i = 0; i < coefficients; ++i)
                QC_READ(delta, r.se(), "scaling_list_delta_coef");
            (void)delta;
            (void)value;
        }
    }
    return {};
}

// st_ref_pic_set(index) inside the SPS; `delta_pocs` holds NumDeltaPocs of every earlier set.
Result<void> skip_short_term_ref_pic_set(BitReader& r, std::uint32_t index,
                                         std::vector<std::uint32_t>& delta_pocs) {
    // Set 0 has no earlier set to be predicted from and carries no flag, so this stays false. That
    // also keeps index - 1 below from wrapping.
    bool predicted = false;
    if (index != 0)
        QC_READ(predicted, r.flag(), "inter_ref_pic_set_prediction_flag");
    std::uint32_t value = 0;
    if (predicted) {
        // In the SPS the reference is always the set just before.
        QC_SKIP(r.skip(1), "delta_rps_sign");
        QC_READ(value, r.ue(), "abs_delta_rps_minus1");
        // Relies on the sets being handled in order from 0, with one entry appended for each set
        // that succeeds.
        const std::uint32_t reference = delta_pocs[index - 1];
        std::uint32_t count = 0;
        // The loop runs once more than the reference has pictures: a reference of 3 gives four
        // rounds.
        for (std::uint32_t j = 0; j <= reference; ++j) {
            bool used = false;
            // The second flag is coded only if the first is clear, and counts as set when absent.
            // An entry is left out of the count when both are 0.
            bool use_delta = true;
            QC_READ(used, r.flag(), "used_by_curr_pic_flag");
            if (!used)
                QC_READ(use_delta, r.flag(), "use_delta_flag");
            if (used || use_delta)
                ++count;
        }
        // A reference of 32 pictures gives 33 rounds and could count 33, so the limit can be
        // passed by one. Stopping here keeps sets from growing along a chain of predictions.
        if (count > kMaxDeltaPocs)
            return fail("The parameter set has a reference picture set of " +
                        std::to_string(count) + " pictures.");
        delta_pocs.push_back(count);
        return {};
    }
    std::uint32_t negative = 0;
    std::uint32_t positive = 0;
    QC_READ(negative, r.ue(), "num_negative_pics");
    QC_READ(positive, r.ue(), "num_positive_pics");
    // Each side is tested before the two are added, so the sum cannot overflow and the loop below
    // runs at most 32 times.
    if (negative > kMaxPicturesPerSide || positive > kMaxPicturesPerSide)
        return fail("The parameter set has a reference picture set of more than " +
                    std::to_string(kMaxPicturesPerSide) + " pictures on one side.");
    for (std::uint32_t i = 0; i < negative + positive; ++i) {
        QC_READ(value, r.ue(), "delta_poc_minus1");
        QC_SKIP(r.skip(1), "used_by_curr_pic_flag");
    }
    (void)value;
    // The next set may be predicted from this one and needs its size to know how many flags to
    // read.
    delta_pocs.push_back(negative + positive);
    return {};
}

// Hands on the error of a Result<void> helper as it stands, whereas QC_READ and QC_SKIP put their
// own text in its place. It returns from the function that uses it.
#define QC_TRY(expr)                                                                               \
    do {                                                                                           \
        if (auto qc_try_result_ = (expr); !qc_try_result_)                                         \
            return ::qc::fail(std::move(qc_try_result_).error());                                  \
    } while (0)

} // namespace

// Header fields are taken by fixed offset, then the arrays are read in sequence, as their lengths
// vary. A cut anywhere in the arrays fails the whole record.
Result<HevcDecoderConfigurationRecord>
parse_hevc_decoder_configuration(std::span<const std::uint8_t> bytes) {
    // Makes every direct index below valid, up to bytes[22].
    if (bytes.size() < kRecordHeaderBytes)
        return fail("The HEVC configuration is shorter than its 23-byte header.");
    HevcDecoderConfigurationRecord record;
    record.configuration_version = bytes[0];
    record.general_profile_idc = bytes[1] & 0x1f;
    record.general_level_idc = bytes[12];
    record.chroma_format_idc = bytes[16] & 3;
    record.bit_depth_luma_minus8 = bytes[17] & 7;
    // Stored as size less one, so the result is 1 to 4.
    record.length_size = static_cast<std::uint8_t>((bytes[21] & 3) + 1);
    const std::size_t array_count = bytes[22];
    // Starts behind the header, at the first array.
    ByteReader r(bytes.subspan(kRecordHeaderBytes));
    for (std::size_t a = 0; a < array_count; ++a) {
        HevcNalArray array;
        const auto kind = r.u8();
        const auto count = r.u16();
        if (!kind || !count)
            return fail("The HEVC configuration is cut short in its NAL unit arrays.");
        // One byte holds both values: 0xa1 has the top bit set, so the array is marked complete,
        // and its low six bits give type 33.
        array.array_completeness = (*kind & 0x80) != 0;
        array.nal_unit_type = *kind & 0x3f;
        for (std::size_t i = 0; i < *count; ++i) {
            const auto length = r.u16();
            // A missing length becomes an empty unit, so the test below covers both a cut length
            // and a cut payload.
            auto unit = length ? r.take(*length) : std::nullopt;
            if (!unit)
                return fail("The HEVC configuration is cut short in its NAL unit arrays.");
            array.nal_units.push_back(std::move(*unit));
        }
        record.arrays.push_back(std::move(array));
    }
    return record;
}

// Collects copies of the matching units in record order, across all arrays. The result is empty if
// none match; that is not treated as an error.
std::vector<NalUnit> hevc_layer0_sequence_parameter_sets(const HevcDecoderConfigurationRecord& r) {
    std::vector<NalUnit> out;
    for (const auto& array : r.arrays)
        for (const auto& unit : array.nal_units) {
            // The unit's own header decides; the array's type is only a label.
            if (unit.size() < 2)
                continue;
            // The type sits in the six bits below the top one: 0x42 >> 1 is 0x21, or 33.
            const unsigned type = unit[0] >> 1 & 0x3f;
            // The six-bit layer number straddles two bytes, with its highest bit at the end of the
            // first. Bytes 0x42 0x09 give layer 1, and 0x43 0x01 gives layer 32.
            const unsigned layer = (unit[0] & 1u) << 5 | unit[1] >> 3;
            if (type == kHevcSequenceParameterSetType && layer == 0)
                out.push_back(unit);
        }
    return out;
}

// Walks the set in bitstream order up to field_seq_flag, since no later field can be found without
// consuming those before it. Several values are kept locally because they set the length of later
// parts: the sub-layer count, the POC size and the sizes of earlier reference picture sets.
Result<HevcSequenceParameterSet>
parse_hevc_sequence_parameter_set(std::span<const std::uint8_t> nal) {
    if (nal.size() < 2)
        return fail("The sequence parameter set is shorter than its NAL unit header.");
    const unsigned type = nal[0] >> 1 & 0x3f;
    if (type != kHevcSequenceParameterSetType)
        return fail("The NAL unit of type " + std::to_string(type) +
                    " is not a sequence parameter set.");
    // The H.265 NAL header is two bytes long, against one in H.264.
    const auto rbsp = parameter_sets::unescape_rbsp(nal.subspan(2));
    BitReader r(rbsp);
    HevcSequenceParameterSet sps;

    std::uint32_t value = 0;
    QC_SKIP(r.skip(4), "sps_video_parameter_set_id");
    std::uint32_t max_sub_layers_minus1 = 0;
    QC_READ(max_sub_layers_minus1, r.bits(3), "sps_max_sub_layers_minus1");
    // Three bits can exceed the limit only with 7, so the message can name the number outright.
    // The check must come before the profile reader, which depends on it.
    if (max_sub_layers_minus1 > kMaxSubLayersMinus1)
        return fail("The parameter set has sps_max_sub_layers_minus1 7, above 6.");
    QC_SKIP(r.skip(1), "sps_temporal_id_nesting_flag");
    QC_TRY(read_profile_tier_level(r, max_sub_layers_minus1, sps));
    QC_READ(value, r.ue(), "sps_seq_parameter_set_id");
    if (value > 15)
        return fail("The parameter set has sps_seq_parameter_set_id " + std::to_string(value) +
                    ", above 15.");
    QC_READ(sps.chroma_format_idc, r.ue(), "chroma_format_idc");
    if (sps.chroma_format_idc > 3)
        return fail("The parameter set has chroma_format_idc " +
                    std::to_string(sps.chroma_format_idc) + ", above 3.");
    if (sps.chroma_format_idc == 3)
        QC_SKIP(r.skip(1), "separate_colour_plane_flag");
    QC_READ(sps.pic_width_in_luma_samples, r.ue(), "pic_width_in_luma_samples");
    QC_READ(sps.pic_height_in_luma_samples, r.ue(), "pic_height_in_luma_samples");
    bool conformance_window = false;
    QC_READ(conformance_window, r.flag(), "conformance_window_flag");
    if (conformance_window)
        for (int i = 0; i < 4; ++i)
            QC_READ(value, r.ue(), "conf_win_offset");
    QC_READ(sps.bit_depth_luma_minus8, r.ue(), "bit_depth_luma_minus8");
    QC_READ(sps.bit_depth_chroma_minus8, r.ue(), "bit_depth_chroma_minus8");
    std::uint32_t log2_poc_lsb_minus4 = 0;
    QC_READ(log2_poc_lsb_minus4, r.ue(), "log2_max_pic_order_cnt_lsb_minus4");
    // Besides rejecting bad values, this bounds the skip over long-term pictures further down,
    // which uses the number as a bit count.
    if (log2_poc_lsb_minus4 > kMaxLog2PocLsbMinus4)
        return fail("The parameter set has log2_max_pic_order_cnt_lsb_minus4 " +
                    std::to_string(log2_poc_lsb_minus4) + ", above 12.");
    bool ordering_for_all = false;
    QC_READ(ordering_for_all, r.flag(), "sps_sub_layer_ordering_info_present_flag");
    // With the flag clear, one group of three codes is present; with it set, there is one for each
    // sub-layer. For a maximum of 2 that is 3 codes against 9.
    for (std::uint32_t i = ordering_for_all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1;
         ++i)
        for (int k = 0; k < 3; ++k)
            QC_READ(value, r.ue(), "sub-layer ordering info");
    for (int i = 0; i < 6; ++i) // coding and transform block sizes, transform hierarchy depths
        QC_READ(value, r.ue(), "block size fields");
    bool scaling_lists = false;
    QC_READ(scaling_lists, r.flag(), "scaling_list_enabled_flag");
    if (scaling_lists) {
        bool data = false;
        QC_READ(data, r.flag(), "sps_scaling_list_data_present_flag");
        if (data)
            QC_TRY(skip_scaling_list_data(r));
    }
    QC_SKIP(r.skip(2), "amp_enabled_flag and sample_adaptive_offset_enabled_flag");
    bool pcm = false;
    QC_READ(pcm, r.flag(), "pcm_enabled_flag");
    // The PCM fields are present only if the flag is set. The first eight bits are two 4-bit
    // sample depths.
    if (pcm) {
        QC_SKIP(r.skip(8), "pcm_sample_bit_depth");
        QC_READ(value, r.ue(), "log2_min_pcm_luma_coding_block_size_minus3");
        QC_READ(value, r.ue(), "log2_diff_max_min_pcm_luma_coding_block_size");
        QC_SKIP(r.skip(1), "pcm_loop_filter_disabled_flag");
    }
    std::uint32_t short_term_sets = 0;
    QC_READ(short_term_sets, r.ue(), "num_short_term_ref_pic_sets");
    if (short_term_sets > kMaxShortTermRefPicSets)
        return fail("The parameter set has num_short_term_ref_pic_sets " +
                    std::to_string(short_term_sets) + ", above 64.");
    // Shared by the calls below, each adding the size of its set for the next one to use.
    std::vector<std::uint32_t> delta_pocs;
    for (std::uint32_t i = 0; i < short_term_sets; ++i)
        QC_TRY(skip_short_term_ref_pic_set(r, i, delta_pocs));
    bool long_term = false;
    QC_READ(long_term, r.flag(), "long_term_ref_pics_present_flag");
    // Each entry is a POC value of log2_poc_lsb_minus4 + 4 bits and one flag. With a coded 4 that
    // makes 9 bits, and at the limit of 12 it makes 17.
    if (long_term) {
        std::uint32_t count = 0;
        QC_READ(count, r.ue(), "num_long_term_ref_pics_sps");
        if (count > kMaxLongTermRefPicsSps)
            return fail("The parameter set has num_long_term_ref_pics_sps " +
                        std::to_string(count) + ", above 32.");
        for (std::uint32_t i = 0; i < count; ++i)
            QC_SKIP(r.skip(log2_poc_lsb_minus4 + 4 + 1), "long-term reference picture");
    }
    QC_SKIP(r.skip(2), "sps_temporal_mvp_enabled_flag and strong_intra_smoothing_enabled_flag");
    QC_READ(sps.vui_parameters_present_flag, r.flag(), "vui_parameters_present_flag");
    // Without a VUI, the signal type and field_seq_flag keep the values the struct starts with.
    if (!sps.vui_parameters_present_flag)
        return sps;

    auto signal = parameter_sets::read_vui_video_signal_type(r);
    if (!signal)
        return fail(signal.error());
    sps.video_signal_type = *signal;
    // These chroma fields are of no interest themselves, but they lie between the signal type and
    // field_seq_flag. The two location codes exist only when the flag is set.
    bool present = false;
    QC_READ(present, r.flag(), "chroma_loc_info_present_flag");
    if (present) {
        QC_READ(value, r.ue(), "chroma_sample_loc_type_top_field");
        QC_READ(value, r.ue(), "chroma_sample_loc_type_bottom_field");
    }
    QC_SKIP(r.skip(1), "neutral_chroma_indication_flag");
    QC_READ(sps.field_seq_flag, r.flag(), "field_seq_flag");
    // The rest of the VUI is not needed.
    return sps;
}

} // namespace qc
