/*
 * Decodes an AAC decoder configuration from a run of bits whose later fields depend on earlier
 * ones. Both entry points refuse empty input, then share one routine for the leading fields; the
 * full parse goes on through the general audio part to a trailing SBR or PS extension. A read past
 * the end marks the reader as failed instead of stopping it, so the parsers test that mark at set
 * points and return an error rather than a partly filled result.
 */
#include "isobmff/audio_specific_config.hpp"

#include "qc/bit_reader.hpp"

#include <array>
#include <string>

namespace isobmff {
namespace {

using qc::BitReader;
using qc::fail;

// Indexed by the 4-bit frequency index, so the order is fixed: index 4 gives 44100.
constexpr std::array<std::uint32_t, 13> kSamplingFrequencies = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

constexpr std::uint8_t kEscapeObjectType = 31;
constexpr std::uint8_t kSbrObjectType = 5;
constexpr std::uint8_t kPsObjectType = 29;
constexpr std::uint8_t kErBsacObjectType = 22;
constexpr std::uint32_t kSbrSyncExtension = 0x2b7;
constexpr std::uint32_t kPsSyncExtension = 0x548;

// A field that ran past the end of the bytes.
const char* const kTruncated = "the configuration ends before its last field.";

// Failure is sticky: after one read runs out of bytes, each later get() answers 0 and skip() does
// nothing. A 0 may therefore be a real field or a failed read, and only `ok` tells them apart.
struct Reader {
    BitReader bits;
    bool ok = true;

    std::uint32_t get(unsigned count) {
        if (!ok)
            return 0;
        auto value = bits.bits(count);
        ok = value.has_value();
        return ok ? *value : 0;
    }
    void skip(std::size_t count) {
        if (ok && !bits.skip(count))
            ok = false;
    }

    std::uint8_t object_type() {
        std::uint32_t type = get(5);
        // The escape extends the range to 32 to 95: five bits of 31 followed by six bits of 10
        // give type 42.
        if (type == kEscapeObjectType)
            type = 32 + get(6);
        return static_cast<std::uint8_t>(type);
    }

    // Sampling-frequency index with its frequency (explicit 24 bits after index 15).
    std::uint32_t frequency(std::uint8_t& index) {
        index = static_cast<std::uint8_t>(get(4));
        if (index == 15)
            return get(24);
        // Indices 13 and 14 have no table entry and yield 0 without failing the reader.
        return index < kSamplingFrequencies.size() ? kSamplingFrequencies[index] : 0;
    }

    // program_config_element(): only read past; its byte alignment counts from the start of the
    // configuration, which is where this reader started.
    void skip_program_config_element() {
        skip(4 + 2 + 4); // element_instance_tag, object_type, sampling_frequency_index
        // All six counts precede the lists they size, so they are kept until the skips below.
        const std::uint32_t front = get(4);
        const std::uint32_t side = get(4);
        const std::uint32_t back = get(4);
        const std::uint32_t lfe = get(2);
        const std::uint32_t assoc = get(3);
        const std::uint32_t cc = get(4);
        if (get(1)) // mono_mixdown_present
            skip(4);
        if (get(1)) // stereo_mixdown_present
            skip(4);
        if (get(1)) // matrix_mixdown_idx_present
            skip(3);
        skip(5 * (front + side + back)); // is_cpe + tag select
        skip(4 * (lfe + assoc));
        skip(5 * cc);
        // At bit 37 this skips 3 bits to reach 40; the outer remainder makes it 0 when already
        // aligned.
        skip((8 - bits.position() % 8) % 8);
        const std::uint32_t comment_bytes = get(8);
        skip(8 * comment_bytes);
    }
};

bool is_general_audio(std::uint8_t type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
        return true;
    default:
        return false;
    }
}

bool is_error_resilient(std::uint8_t type) {
    return type == 17 || (type >= 19 && type <= 27);
}

// The leading fields, up to the explicit extension's rate; answers whether that was explicit.
bool read_head(Reader& r, AudioSpecificConfig& c) {
    c.audio_object_type = r.object_type();
    c.sampling_frequency = r.frequency(c.sampling_frequency_index);
    c.channel_configuration = static_cast<std::uint8_t>(r.get(4));
    c.core_object_type = c.audio_object_type;
    bool explicit_extension = false;
    // Here the first object type names the extension, and the rate just read is followed by a
    // second, extended one. The core type comes after that and is left to the full parse.
    if (c.audio_object_type == kSbrObjectType || c.audio_object_type == kPsObjectType) {
        explicit_extension = true;
        c.sbr_present = true;
        c.ps_present = c.audio_object_type == kPsObjectType;
        std::uint8_t extension_index = 0;
        c.extension_sampling_frequency = r.frequency(extension_index);
    }
    return explicit_extension;
}

} // namespace

// Stops before the core object type, so with explicit signalling core_object_type still holds 5 or
// 29.
qc::Result<AudioSpecificConfig> parse_audio_specific_config_head(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return fail("the configuration is empty.");
    Reader r{BitReader(bytes)};
    AudioSpecificConfig c;
    read_head(r, c);
    if (!r.ok)
        return fail(kTruncated);
    return c;
}

qc::Result<AudioSpecificConfig> parse_audio_specific_config(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return fail("the configuration is empty.");
    Reader r{BitReader(bytes)};
    AudioSpecificConfig c;
    const bool explicit_extension = read_head(r, c);
    if (explicit_extension) {
        c.core_object_type = r.object_type();
        if (c.core_object_type == kErBsacObjectType)
            r.skip(4); // extensionChannelConfiguration
    }
    // Must come before the type test: a failed read leaves core type 0, which would pass for an
    // unread type and be returned as success.
    if (!r.ok)
        return fail(kTruncated);

    if (!is_general_audio(c.core_object_type))
        return c; // other object types carry configurations the engine never needs to read

    c.has_ga_specific_config = true;
    c.frame_length_flag = r.get(1) != 0;
    c.depends_on_core_coder = r.get(1) != 0;
    if (c.depends_on_core_coder)
        r.skip(14); // coreCoderDelay
    c.extension_flag = r.get(1) != 0;
    if (c.channel_configuration == 0)
        r.skip_program_config_element();
    if (c.core_object_type == 6 || c.core_object_type == 20)
        r.skip(3); // layerNr
    if (c.extension_flag) {
        if (c.core_object_type == kErBsacObjectType)
            r.skip(5 + 11); // numOfSubFrame, layer_length
        if (c.core_object_type == 17 || c.core_object_type == 19 || c.core_object_type == 20 ||
            c.core_object_type == 23)
            r.skip(3); // the three resilience flags
        r.skip(1);     // extensionFlag3
    }
    if (!r.ok)
        return fail(kTruncated);

    if (is_error_resilient(c.core_object_type)) {
        const std::uint32_t ep_config = r.get(2);
        // A failed read gives 0, the same as a real ep_config of 0, so it has to be caught here.
        if (!r.ok)
            return fail(kTruncated);
        // Error protection configurations are not read; nothing the engine uses follows them.
        if (ep_config != 0)
            return c;
    }

    // Backward-compatible signalling of SBR and PS after the core configuration.
    if (!explicit_extension && r.bits.bits_left() >= 16) {
        // The 16 bits required above cover this 11-bit marker and a 5-bit type: bytes 56 E5 split
        // into 0x2b7 and type 5. Other trailing bits are no error and leave the result as it is.
        if (r.get(11) == kSbrSyncExtension) {
            const std::uint8_t extension_type = r.object_type();
            if (extension_type == kSbrObjectType) {
                if (r.get(1)) {
                    c.sbr_present = true;
                    std::uint8_t extension_index = 0;
                    c.extension_sampling_frequency = r.frequency(extension_index);
                    // Twelve bits are the marker plus its flag; with fewer left, PS counts as not
                    // signalled instead of the configuration as truncated.
                    if (r.ok && r.bits.bits_left() >= 12 && r.get(11) == kPsSyncExtension)
                        c.ps_present = r.get(1) != 0;
                }
            } else if (extension_type == kErBsacObjectType) {
                if (r.get(1)) {
                    c.sbr_present = true;
                    std::uint8_t extension_index = 0;
                    c.extension_sampling_frequency = r.frequency(extension_index);
                }
                r.skip(4); // extensionChannelConfiguration
            }
        }
        if (!r.ok)
            return fail(kTruncated);
    }
    return c;
}

} // namespace isobmff
