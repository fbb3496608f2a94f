/*
 * Reads the opening fields of the VUI with the caller's BitReader and returns the video signal
 * type if the stream has one. Each optional group is preceded by a presence flag that decides
 * whether its bits are consumed. A read that fails ends the function with an error naming the
 * field.
 */
#include "movie/parameter_sets/vui.hpp"

namespace qc::parameter_sets {

Result<std::optional<VideoSignalType>> read_vui_video_signal_type(BitReader& r) {
    std::uint32_t value = 0;
    bool present = false;
    QC_READ(present, r.flag(), "aspect_ratio_info_present_flag");
    if (present) {
        std::uint32_t idc = 0;
        QC_READ(idc, r.bits(8), "aspect_ratio_idc");
        if (idc == 255) // Extended_SAR
            QC_SKIP(r.skip(32), "sar_width and sar_height");
    }
    QC_READ(present, r.flag(), "overscan_info_present_flag");
    if (present)
        QC_SKIP(r.skip(1), "overscan_appropriate_flag");
    QC_READ(present, r.flag(), "video_signal_type_present_flag");
    // An absent signal type is a success with an empty optional, distinct from a failed read; the
    // reader already stands at the next field.
    if (!present)
        return std::optional<VideoSignalType>{};
    VideoSignalType signal;
    QC_READ(value, r.bits(3), "video_format");
    signal.video_format = static_cast<std::uint8_t>(value);
    QC_READ(signal.video_full_range_flag, r.flag(), "video_full_range_flag");
    bool colour = false;
    QC_READ(colour, r.flag(), "colour_description_present_flag");
    // Without this group the range flag is still returned, and colour_description is left unset.
    if (colour) {
        ColourDescription c;
        QC_READ(value, r.bits(8), "colour_primaries");
        c.colour_primaries = static_cast<std::uint8_t>(value);
        QC_READ(value, r.bits(8), "transfer_characteristics");
        c.transfer_characteristics = static_cast<std::uint8_t>(value);
        QC_READ(value, r.bits(8), "matrix_coefficients");
        c.matrix_coefficients = static_cast<std::uint8_t>(value);
        signal.colour_description = c;
    }
    return std::optional<VideoSignalType>{signal};
}

} // namespace qc::parameter_sets
