// The AAC AudioSpecificConfig (the container reader reads it: isobmff/audio_specific_config.hpp)
// and the rule that decides whether the built-in AAC-LC reader can take a stream.
#pragma once

#include <cstdint>
#include <span>

#include <isobmff/audio_specific_config.hpp>

#include "qc/expected.hpp"

namespace qc {

using isobmff::AudioSpecificConfig;
using isobmff::parse_audio_specific_config;

// Plain AAC-LC the built-in reader accepts: object type 2, no SBR or PS anywhere, channel
// configuration 1 to 6, a tabled sampling frequency (index 0 to 12), no core coder.
bool is_builtin_aac_lc(const AudioSpecificConfig& config);

// Samples per channel in one access unit of an AAC-LC stream: 1024, or 960 with frameLengthFlag.
inline std::uint32_t aac_frame_length(const AudioSpecificConfig& config) {
    return config.frame_length_flag ? 960 : 1024;
}

} // namespace qc
