/*
 * Tests how raw PCM bytes become doubles and how the PCM reader hands out packets. Single values
 * are checked against a table, and the bulk converter is then held to the single-sample function
 * on random bytes, so the table's guarantees carry over to whole buffers. The reader tests cover
 * the choice of sample rate, the pass-through of stored bytes and the packets it refuses.
 */
#include "decode/audio/audio_decoders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using qc::AudioLayout;
using qc::PcmFormat;
using K = AudioLayout::Kind;

// The initialiser order is bits, is_float, is_signed, big_endian; three neighbouring bools make a
// swap easy to miss.
constexpr PcmFormat s(std::uint32_t bits, bool big = false) {
    return {bits, false, true, big};
}
constexpr PcmFormat u(std::uint32_t bits, bool big = false) {
    return {bits, false, false, big};
}
// Floats are marked as signed as well.
constexpr PcmFormat f(std::uint32_t bits, bool big = false) {
    return {bits, true, true, big};
}

// memcpy yields the host's byte order, so the unreversed result is little-endian on a
// little-endian host, which these tests assume.
std::vector<std::uint8_t> float_bytes(float v, bool big) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    if (big)
        std::reverse(b.begin(), b.end());
    return b;
}
std::vector<std::uint8_t> double_bytes(double v, bool big) {
    std::vector<std::uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    if (big)
        std::reverse(b.begin(), b.end());
    return b;
}

TEST(PcmSampleValue, LimitsOfEveryFormat) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        PcmFormat format;
        double expected;
    };
    const double two31 = 2147483648.0;
    // Integers are divided by 2^(bits - 1), and unsigned ones first lose their midpoint: u8 255
    // gives (255 - 128) / 128 = 127/128. So -1.0 is reached exactly while the positive end stays
    // just below 1.0, except where 64 bits round up.
    const Case cases[] = {
        {"u8 0", {0x00}, u(8), -1.0},
        {"u8 128", {0x80}, u(8), 0.0},
        {"u8 255", {0xff}, u(8), 127.0 / 128},
        {"s8 -128", {0x80}, s(8), -1.0},
        {"s8 127", {0x7f}, s(8), 127.0 / 128},
        {"s16le -32768", {0x00, 0x80}, s(16), -1.0},
        {"s16le 32767", {0xff, 0x7f}, s(16), 32767.0 / 32768},
        {"s16be -32768", {0x80, 0x00}, s(16, true), -1.0},
        {"s16be 1", {0x00, 0x01}, s(16, true), 1.0 / 32768},
        {"u16le 0", {0x00, 0x00}, u(16), -1.0},
        {"u16be 0x8000", {0x80, 0x00}, u(16, true), 0.0},
        {"u16le 0xffff", {0xff, 0xff}, u(16), 32767.0 / 32768},
        {"s24be 0x7fffff", {0x7f, 0xff, 0xff}, s(24, true), 8388607.0 / 8388608},
        {"s24le -8388608", {0x00, 0x00, 0x80}, s(24), -1.0},
        {"s24le -1", {0xff, 0xff, 0xff}, s(24), -1.0 / 8388608},
        {"u24be 0x800000", {0x80, 0x00, 0x00}, u(24, true), 0.0},
        {"u24le 0", {0x00, 0x00, 0x00}, u(24), -1.0},
        {"s32le min", {0x00, 0x00, 0x00, 0x80}, s(32), -1.0},
        {"s32be max", {0x7f, 0xff, 0xff, 0xff}, s(32, true), (two31 - 1) / two31},
        {"u32le 0", {0, 0, 0, 0}, u(32), -1.0},
        {"u32be max", {0xff, 0xff, 0xff, 0xff}, u(32, true), (two31 - 1) / two31},
        {"s64le min", {0, 0, 0, 0, 0, 0, 0, 0x80}, s(64), -1.0},
        // 2^63 - 1 rounds to 2^63 as a double.
        {"s64be max", {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, s(64, true), 1.0},
        {"s64le 1", {1, 0, 0, 0, 0, 0, 0, 0}, s(64), std::ldexp(1.0, -63)},
        {"f32le 0.1", float_bytes(0.1f, false), f(32), static_cast<double>(0.1f)},
        {"f32be -1.5", float_bytes(-1.5f, true), f(32, true), -1.5},
        {"f32le smallest subnormal", float_bytes(1e-45f, false), f(32),
         static_cast<double>(1e-45f)},
        {"f64le 0.1", double_bytes(0.1, false), f(64), 0.1},
        {"f64be max", double_bytes(std::numeric_limits<double>::max(), true), f(64, true),
         std::numeric_limits<double>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qc::pcm_sample_value(c.bytes, c.format), c.expected) << c.what;
        // The bulk converter gives the same value.
        double out = -2;
        // The output starts at -2, a value no row expects, so a converter that reports one sample
        // without writing it is caught.
        EXPECT_EQ(qc::convert_pcm_samples(c.bytes, c.format, {&out, 1}), 1u);
        EXPECT_EQ(out, c.expected) << c.what;
    }
    // NaN compares unequal to itself and so cannot be a row of the table.
    EXPECT_TRUE(std::isnan(qc::pcm_sample_value(float_bytes(NAN, false), f(32))));
}

TEST(PcmSampleValue, BulkConversionMatchesSampleBySampleForEveryFormat) {
    // The fixed seed makes the bytes the same on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The 8005 bytes leave a remainder for most widths: 24-bit samples give 2668 whole ones and 1
    // byte over, 64-bit samples 1000 and 5 bytes over.
    std::vector<std::uint8_t> bytes(8 * 1000 + 5); // a partial sample at the end is left alone
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    std::vector<PcmFormat> formats;
    for (bool big : {false, true}) {
        // 40 bits stands for a width that has no native integer type.
        for (std::uint32_t bits : {8u, 16u, 24u, 32u, 40u, 64u}) {
            formats.push_back(s(bits, big));
            formats.push_back(u(bits, big));
        }
        formats.push_back(f(32, big));
        formats.push_back(f(64, big));
    }
    for (const PcmFormat& format : formats) {
        const std::size_t n = format.bytes_per_sample();
        // Sized to the whole samples; the returned count must match it, which shows that the
        // partial one was not converted.
        std::vector<double> out(bytes.size() / n);
        ASSERT_EQ(qc::convert_pcm_samples(bytes, format, out), bytes.size() / n);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double one = qc::pcm_sample_value({bytes.data() + i * n, n}, format);
            // Bit for bit, so that NaN payloads compare too.
            ASSERT_EQ(std::memcmp(&one, &out[i], sizeof one), 0)
                << format.bits
                << (format.is_float    ? "f"
                    : format.is_signed ? "s"
                                       : "u")
                << (format.big_endian ? "be" : "le") << " sample " << i;
        }
    }
}

TEST(PcmReader, RateFromTheSoundDescription) {
    struct Case {
        std::optional<double> float_rate;
        std::uint32_t integer_rate;
        std::uint32_t expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A finite, positive float rate wins and is rounded, so 44100.5 gives 44101 and 0.4 gives 0
    // without falling back to 8000. NaN, zero, negative and infinite rates use the integer rate.
    // Values too large for 32 bits are held at 4294967295.
    const Case cases[] = {
        {48000.0, 44100, 48000}, {44100.5, 0, 44101},
        {0.4, 8000, 0},          {std::nullopt, 8000, 8000},
        {NAN, 8000, 8000},       {-48000.0, 8000, 8000},
        {0.0, 8000, 8000},       {inf, 8000, 8000},
        {1e12, 0, 4294967295u},  {4294967294.5, 0, 4294967295u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qc::pcm_reader_rate(c.float_rate, c.integer_rate), c.expected)
            << c.float_rate.value_or(-1);
}

TEST(PcmReader, PassesWholeFramesThroughAsStored) {
    auto reader = qc::make_pcm_reader(s(24, true), 48000, K::Stereo);
    EXPECT_EQ(reader.kind(), qc::BuiltInAudioReader::Kind::Pcm);
    // Ten frames of two channels with 3 bytes each.
    const std::vector<std::uint8_t> bytes(6 * 10, 0x11);
    auto packet = qc::read_audio_packet(reader, 0, 0, 10, bytes);
    ASSERT_TRUE(packet) << packet.error();
    // The same address, not just equal content: the packet is a view of the caller's bytes, which
    // must outlive it.
    EXPECT_EQ(packet->samples.data(), bytes.data());
    EXPECT_EQ(packet->samples.size(), bytes.size());
    // Big-endian samples are not swapped here; the format tells the consumer how to read them.
    EXPECT_EQ(packet->format, s(24, true));
    EXPECT_EQ(packet->rate, 48000u);
    EXPECT_EQ(packet->layout, AudioLayout(K::Stereo));
    EXPECT_FALSE(packet->decoded);
    EXPECT_FALSE(packet->check_clipping);
}

TEST(PcmReader, RefusesPacketsWithoutCompleteFrames) {
    struct Case {
        const char* what;
        PcmFormat format;
        std::uint32_t rate;
        AudioLayout layout;
        std::size_t bytes;
    };
    // Each row breaks one condition. 1001 bytes leave 1 over from 4-byte frames, while 1000
    // divides evenly, so there the rate or the channel count is the cause. 900 is a multiple of 9,
    // which leaves the sample width of 9 bytes as the reason in the last row.
    const Case cases[] = {
        {"1001 bytes of 16-bit stereo", s(16), 48000, K::Stereo, 1001},
        {"empty sample", s(16), 48000, K::Stereo, 0},
        {"rate 0", s(16), 0, K::Stereo, 1000},
        {"no channels", s(16), 48000, AudioLayout::unknown(0), 1000},
        {"samples of 0 bytes", s(4), 48000, K::Mono, 1000},
        {"samples wider than 8 bytes", s(72), 48000, K::Mono, 900},
    };
    for (const Case& c : cases) {
        auto reader = qc::make_pcm_reader(c.format, c.rate, c.layout);
        const std::vector<std::uint8_t> bytes(c.bytes);
        auto packet = qc::read_audio_packet(reader, 0, 0, 0, bytes);
        // If a packet is read after all, the comparison sees "read" and fails with a clear message
        // instead of asking for an error that does not exist.
        EXPECT_EQ(packet ? std::string("read") : packet.error(),
                  "The PCM packet does not contain complete audio frames.")
            << c.what;
    }
}

} // namespace
