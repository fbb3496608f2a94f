// Untrusted 'avcC' / 'hvcC' payloads and the sequence parameter sets inside them. The first
// input byte picks how the rest is read.
#include "movie/parameter_sets/parameter_sets.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        if (auto record = qc::parse_avc_decoder_configuration(bytes))
            for (const auto& sps : record->sequence_parameter_sets)
                (void)qc::parse_avc_sequence_parameter_set(sps);
        break;
    case 1:
        if (auto record = qc::parse_hevc_decoder_configuration(bytes))
            for (const auto& sps : qc::hevc_layer0_sequence_parameter_sets(*record))
                (void)qc::parse_hevc_sequence_parameter_set(sps);
        break;
    case 2:
        (void)qc::parse_avc_sequence_parameter_set(bytes);
        break;
    case 3:
        (void)qc::parse_hevc_sequence_parameter_set(bytes);
        break;
    }
    return 0;
}
