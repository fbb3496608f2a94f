// The start of the video usability information, the same in H.264 and H.265: aspect ratio,
// overscan and the video signal type with its colour description.
#pragma once

#include "movie/parameter_sets/bit_reader.hpp"
#include "movie/parameter_sets/parameter_sets.hpp"

#include <optional>

namespace qc::parameter_sets {

// Reads from aspect_ratio_info_present_flag up to and including the video signal type; the
// reader is left at the next field (chroma_loc_info_present_flag).
Result<std::optional<VideoSignalType>> read_vui_video_signal_type(BitReader& r);

} // namespace qc::parameter_sets
