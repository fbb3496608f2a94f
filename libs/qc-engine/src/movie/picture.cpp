// The picture's colour description, from the codec's own parameters and the container's boxes.
#include "movie/parameter_sets/parameter_sets.hpp"
#include "qc/inspection.hpp"

namespace qc {
namespace {

// Code points that say "not specified" are treated as absent.
std::optional<std::uint16_t> primaries_or_transfer(std::uint16_t code) {
    // H.273 reserves code 0 and gives 2 the meaning "unspecified" for both primaries and transfer,
    // so neither may fill a field or contradict another source later.
    if (code == 0 || code == 2)
        return std::nullopt;
    return code;
}

// Unlike in the primaries, matrix code 0 is a real value in H.273 (identity, used for RGB) and is
// kept. Codes 2 (unspecified) and 3 (reserved) become absent.
std::optional<std::uint16_t> matrix(std::uint16_t code) {
    if (code == 2 || code == 3)
        return std::nullopt;
    return code;
}

std::optional<std::uint8_t> bit_depth(std::uint32_t bit_depth_minus8) {
    // The largest accepted input is 247, which gives 255. Without the check, 248 would wrap to a
    // depth of 0 in the eight-bit result.
    if (bit_depth_minus8 > 255 - 8)
        return std::nullopt;
    return static_cast<std::uint8_t>(bit_depth_minus8 + 8);
}

// The range flag is taken even when no colour description follows, so a false flag counts as a
// statement and can later disagree with the container's box.
void take_signal_type(PictureFacts& facts, const VideoSignalType& signal) {
    facts.fullRange = signal.video_full_range_flag;
    if (const auto& colour = signal.colour_description) {
        facts.colorPrimaries = primaries_or_transfer(colour->colour_primaries);
        facts.colorTransfer = primaries_or_transfer(colour->transfer_characteristics);
        facts.colorMatrix = matrix(colour->matrix_coefficients);
    }
}

// Any parse failure answers the untouched facts instead of an error, so the container's boxes can
// still fill them. More than one parameter set gives the same answer, since nothing here tells
// which one the samples use.
PictureFacts from_avc(std::span<const std::uint8_t> config) {
    PictureFacts facts;
    const auto record = parse_avc_decoder_configuration(config);
    if (!record || record->sequence_parameter_sets.size() != 1)
        return facts;
    const auto sps = parse_avc_sequence_parameter_set(record->sequence_parameter_sets.front());
    if (!sps)
        return facts;
    facts.bitDepth = bit_depth(sps->bit_depth_luma_minus8);
    // A false flag only permits field coding and does not prove it, so the scan type stays open
    // for the 'fiel' box to settle.
    if (sps->frame_mbs_only_flag)
        facts.scanType = ScanType::Progressive;
    if (sps->video_signal_type)
        take_signal_type(facts, *sps->video_signal_type);
    return facts;
}

PictureFacts from_hevc(std::span<const std::uint8_t> config) {
    PictureFacts facts;
    const auto record = parse_hevc_decoder_configuration(config);
    if (!record)
        return facts;
    const auto sets = hevc_layer0_sequence_parameter_sets(*record);
    if (sets.size() != 1)
        return facts;
    const auto sps = parse_hevc_sequence_parameter_set(sets.front());
    if (!sps)
        return facts;
    facts.bitDepth = bit_depth(sps->bit_depth_luma_minus8);
    // The two source flags decide only when exactly one is set. Both set or both clear says
    // nothing definite, and the scan type stays unset.
    const bool progressive =
        sps->general_progressive_source_flag && !sps->general_interlaced_source_flag;
    if (progressive)
        facts.scanType = ScanType::Progressive;
    else if (!sps->general_progressive_source_flag && sps->general_interlaced_source_flag)
        facts.scanType = ScanType::Interlaced;
    if (sps->vui_parameters_present_flag) {
        if (sps->video_signal_type)
            take_signal_type(facts, *sps->video_signal_type);
        // With this flag each coded picture is a single field. That contradicts a progressive
        // source, so the pair cancels to unknown; with undecided source flags it is enough to
        // answer interlaced.
        if (sps->field_seq_flag) {
            if (progressive)
                facts.scanType.reset();
            else
                facts.scanType = ScanType::Interlaced;
        }
    }
    return facts;
}

// Modes 1 and 2 are the two field orders; another value, such as 3, leaves the scan type unset.
// Bit depth and range are not filled from this header.
PictureFacts from_prores(const ProResFrameHeader& header) {
    PictureFacts facts;
    if (header.interlace_mode == 0)
        facts.scanType = ScanType::Progressive;
    else if (header.interlace_mode == 1 || header.interlace_mode == 2)
        facts.scanType = ScanType::Interlaced;
    facts.colorPrimaries = primaries_or_transfer(header.color_primaries);
    facts.colorTransfer = primaries_or_transfer(header.transfer_characteristic);
    facts.colorMatrix = matrix(header.matrix_coefficients);
    return facts;
}

// A scan type from the 'fiel' box wins over nothing, agrees with itself and cancels an opposite.
void apply_field_count(PictureFacts& facts, std::uint8_t field_count) {
    ScanType said;
    // Counts other than 1 and 2 carry no answer and must leave the codec's scan type alone.
    if (field_count == 1)
        said = ScanType::Progressive;
    else if (field_count == 2)
        said = ScanType::Interlaced;
    else
        return;
    if (facts.scanType && *facts.scanType != said)
        facts.scanType.reset();
    else
        facts.scanType = said;
}

// A box value fills a gap or confirms the codec's; a disagreement leaves the field unknown.
template <class T> void merge(std::optional<T>& field, std::optional<T> box) {
    // Afterwards a cancelled field looks the same as one never filled, so a second merge would
    // fill it again; each field is merged once per picture. Example: codec 9 with box 9 stays 9,
    // codec 9 with box 1 becomes absent.
    if (!box)
        return;
    if (field && *field != *box)
        field.reset();
    else
        field = box;
}

void apply_colour_box(PictureFacts& facts, const isobmff::ColourBox& colr) {
    if (!colr.is_nclc_or_nclx()) {
        // An ICC profile (or a kind we cannot read) overrides any code points.
        facts.colorPrimaries.reset();
        facts.colorTransfer.reset();
        facts.colorMatrix.reset();
        facts.fullRange.reset();
        return;
    }
    // The box's codes pass the same filters as the codec's before merging, so an unspecified 2 in
    // the box neither cancels nor replaces a codec value of 9.
    merge(facts.colorPrimaries, primaries_or_transfer(colr.primaries));
    merge(facts.colorTransfer, primaries_or_transfer(colr.transfer));
    merge(facts.colorMatrix, matrix(colr.matrix));
    // Only 'nclx' carries a range flag. Merging one for 'nclc' could cancel the codec's range with
    // a value the file never stated.
    if (colr.kind == isobmff::FourCC("nclx"))
        merge(facts.fullRange, std::optional<bool>(colr.full_range));
}

} // namespace

// The codec's facts must be in place first, because the box steps compare against them. The sample
// entry's format takes precedence over a ProRes header, and a format without a parser starts
// empty, so its facts come from the boxes alone.
PictureFacts describe_picture(const isobmff::SampleEntry& entry,
                              std::span<const std::uint8_t> codec_config,
                              const std::optional<ProResFrameHeader>& prores_header) {
    using isobmff::FourCC;
    PictureFacts facts;
    if (entry.format == FourCC("avc1") || entry.format == FourCC("avc3"))
        facts = from_avc(codec_config);
    else if (entry.format == FourCC("hev1") || entry.format == FourCC("hvc1"))
        facts = from_hevc(codec_config);
    else if (prores_header)
        facts = from_prores(*prores_header);

    if (entry.visual) {
        if (entry.visual->fiel)
            apply_field_count(facts, entry.visual->fiel->field_count);
        if (entry.visual->colr)
            apply_colour_box(facts, *entry.visual->colr);
    }
    return facts;
}

} // namespace qc
