// Making the built-in readers from a container's sound sample description.
#include "audio_scan/audio_scan.hpp"

#include "qc/movie_samples.hpp"

namespace qc {

// Stored PCM is tested first and needs no decoder; anything else is treated as AAC. An entry
// without a sound description passes the empty vector, which make_aac_lc_reader reports as a
// missing configuration.
Result<BuiltInAudioReader> open_builtin_audio_reader(const isobmff::SampleEntry& entry) {
    static const std::vector<std::uint8_t> kNone;
    const auto& sound = entry.sound;
    if (sound && sound->pcm) {
        const isobmff::PcmFormat& stored = *sound->pcm;
        const PcmFormat format{stored.bits, stored.is_float, stored.is_signed, stored.big_endian};
        return make_pcm_reader(format, pcm_reader_rate(sound->sample_rate_f64, sound->sample_rate),
                               pcm_channel_layout(*sound));
    }
    return make_aac_lc_reader(sound ? sound->esds_decoder_config : kNone);
}

// Only 'alac' takes its configuration from the cookie. Other codes pass the esds bytes, and
// make_native_audio_reader refuses any code but 'mp4a' and 'alac'.
Result<BuiltInAudioReader> open_audio_decoder(const isobmff::SampleEntry& entry) {
    static const std::vector<std::uint8_t> kNone;
    const std::string code = fourcc_text(entry.format);
    const auto& sound = entry.sound;
    if (code == "alac")
        return make_native_audio_reader(code, sound ? sound->alac_cookie : kNone);
    return make_native_audio_reader(code, sound ? sound->esds_decoder_config : kNone);
}

} // namespace qc
