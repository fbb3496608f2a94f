// Feeds arbitrary bytes to the AudioSpecificConfig reader and, when the built-in AAC-LC reader
// accepts them, opens FAAD2 with them as well.
#include "decode/audio/aac_config.hpp"
#include "decode/audio/audio_decoders.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto config = qc::parse_audio_specific_config(bytes);
    if (!config)
        return 0;
    // What the rule accepts has the fields a plain AAC-LC decoder needs.
    if (qc::is_builtin_aac_lc(*config)) {
        if (config->sampling_frequency == 0 || config->channel_configuration == 0)
            std::abort();
        auto reader = qc::make_aac_lc_reader(bytes);
        (void)reader;
    }
    return 0;
}
