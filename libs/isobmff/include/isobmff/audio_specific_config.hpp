// The AAC AudioSpecificConfig (ISO/IEC 14496-3): the decoder-specific information an 'esds'
// carries for an AAC track. A strict, bounds-checked reader of the fields the container reader
// (output rate and channels) and the engine's AAC readers need.
#pragma once

#include <cstdint>
#include <span>

#include "qc/expected.hpp"

namespace isobmff {

struct AudioSpecificConfig {
    // The first coded audio object type (escape 31 resolved): 2 is AAC LC, 5 SBR, 29 PS.
    std::uint8_t audio_object_type = 0;
    std::uint8_t sampling_frequency_index = 0;
    // From the index table, or the explicit 24-bit value when the index is 15; 0 for a reserved
    // index.
    std::uint32_t sampling_frequency = 0;
    std::uint8_t channel_configuration = 0;

    // SBR or PS signalled explicitly (first object type 5 or 29) or by a backward-compatible
    // sync extension.
    bool sbr_present = false;
    bool ps_present = false;
    // The core object type that follows an explicit 5 or 29; otherwise the first object type.
    std::uint8_t core_object_type = 0;
    // Output rate of the SBR extension when one is signalled.
    std::uint32_t extension_sampling_frequency = 0;

    // GASpecificConfig, present for the general-audio object types (1-4, 6, 7, 17, 19-23).
    bool has_ga_specific_config = false;
    bool frame_length_flag = false; // 960-sample frames instead of 1024
    bool depends_on_core_coder = false;
    bool extension_flag = false;

    bool operator==(const AudioSpecificConfig&) const = default;
};

// Reads the configuration bytes. Fails with a plain English cause (no prefix) when the bytes end
// early or a field cannot be read; trailing bytes after the last field are ignored.
qc::Result<AudioSpecificConfig> parse_audio_specific_config(std::span<const std::uint8_t> bytes);

// The leading fields only: the object type, the sampling frequencies and the channel
// configuration, up to the explicitly signalled SBR or PS rate, which is all that says the output
// rate and channels. A configuration cut short after them still gives them. Fails as above.
qc::Result<AudioSpecificConfig> parse_audio_specific_config_head(std::span<const std::uint8_t> bytes);

// The rate the decoded audio runs at: the explicitly signalled SBR or PS extension's when there is
// one, else the core's (0 for a reserved index).
inline std::uint32_t output_sampling_frequency(const AudioSpecificConfig& config) {
    return config.audio_object_type == 5 || config.audio_object_type == 29
               ? config.extension_sampling_frequency
               : config.sampling_frequency;
}

} // namespace isobmff
