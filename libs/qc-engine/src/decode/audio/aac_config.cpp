/*
 * Decides whether a parsed configuration is plain AAC-LC; a missing GASpecificConfig refuses it
 * just as SBR does.
 */
#include "decode/audio/aac_config.hpp"

namespace qc {

bool is_builtin_aac_lc(const AudioSpecificConfig& c) {
    return c.audio_object_type == 2 && !c.sbr_present && !c.ps_present &&
           c.channel_configuration >= 1 && c.channel_configuration <= 6 &&
           c.sampling_frequency_index <= 12 && c.has_ga_specific_config && !c.depends_on_core_coder;
}

} // namespace qc
