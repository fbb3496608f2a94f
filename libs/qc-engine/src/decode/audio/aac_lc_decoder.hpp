// Plain AAC-LC access units to interleaved 16-bit samples in the layout's channel order, through
// FAAD2. Only made for configurations that is_builtin_aac_lc accepts.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decode/audio/aac_config.hpp"
#include "qc/expected.hpp"
#include "qc/records.hpp"

namespace qc::audio {

// The layout of an AAC channel configuration 1 to 6.
AudioLayout aac_channel_layout(std::uint8_t channel_configuration);

class AacLcDecoder {
public:
    static Result<AacLcDecoder> open(std::span<const std::uint8_t> decoder_specific_info,
                                     const AudioSpecificConfig& config);

    // Decodes one access unit. The result, 16-bit signed little-endian interleaved samples in the
    // order of layout(), borrows the decoder's buffer until the next call. The decoder's very
    // first access unit yields no samples: FAAD2 holds back its start-up frame.
    Result<std::span<const std::uint8_t>> decode(std::span<const std::uint8_t> access_unit);

    std::uint32_t rate() const { return config_.sampling_frequency; }
    AudioLayout layout() const { return layout_; }

private:
    struct Close {
        void operator()(void* handle) const;
    };

    AacLcDecoder(std::unique_ptr<void, Close> handle, const AudioSpecificConfig& config);

    std::unique_ptr<void, Close> handle_;
    AudioSpecificConfig config_;
    AudioLayout layout_;
    std::uint64_t units_decoded_ = 0;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> output_;
};

} // namespace qc::audio
