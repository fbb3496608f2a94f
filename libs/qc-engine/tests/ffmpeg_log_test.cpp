/*
 * Checks the parsers that turn single FFmpeg log lines into audio block data, a video time base
 * and frame times. Each test is mostly a table of lines with the expected values, where nullopt
 * stands for a line or field that yields nothing. The time base read from a config line is what
 * turns the tick counts of later frame lines into seconds, so the frame tests pass it in beside
 * the line. No process is started; the lines are plain strings.
 */
#include "qc/ffmpeg_log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using qc::AudioLayout;
using K = AudioLayout::Kind;

// Lines as Debian's FFmpeg 5.1 writes them.
const std::string stereo_line =
    "[Parsed_ashowinfo_2 @ 0x55eefb4be200] n:0 pts:0 pts_time:0 pos:4414 fmt:flt channels:2 "
    "chlayout:stereo rate:48000 nb_samples:1024 checksum:822011E6 plane_checksums: [ 822011E6 ]";
// 1024 samples at 48000 per second are 0.0213333 s, so `pts` counts samples here.
const std::string surround_line =
    "[Parsed_ashowinfo_2 @ 0x55878faa7f80] n:1 pts:1024 pts_time:0.0213333 pos:12324 fmt:flt "
    "channels:6 chlayout:5.1 rate:48000 nb_samples:1024 checksum:EF7DCFBE plane_checksums: [ "
    "EF7DCFBE ]";
// With 12288 ticks per second and 24 frames per second, one frame lasts 512 ticks, the `pts` of
// the frame line below.
const std::string time_base_line = "[Parsed_showinfo_2 @ 0x555ad9cd4cc0] config in time_base: "
                                   "1/12288, frame_rate: 24/1";
// The numbers are padded with blanks after the colon, which the parser has to skip. There is no
// duration field, so the frame's duration must come back empty.
const std::string frame_line =
    "[Parsed_showinfo_2 @ 0x555ad9cd4cc0] n:   1 pts:    512 pts_time:0.0416667 pos:     5087 "
    "fmt:yuv444p sar:1/1 s:240x180 i:P iskey:0 type:B ";

// `fields` must begin with a blank, because it is joined straight to "n:0" and the keys are
// searched with their leading blank.
std::string audio_line(const std::string& fields) {
    return "[Parsed_ashowinfo_0 @ 0x1] n:0" + fields;
}

TEST(AshowinfoLine, ReadsDebianLines) {
    auto stereo = qc::parse_ashowinfo_line(stereo_line);
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->pts, 0);
    EXPECT_EQ(stereo->sampleRate, 48000u);
    EXPECT_EQ(stereo->channels, 2u);
    EXPECT_EQ(stereo->layout, AudioLayout(K::Stereo));
    // 1024 samples × 2 channels × 4 bytes per float.
    EXPECT_EQ(stereo->byteCount, 8192u);

    auto surround = qc::parse_ashowinfo_line(surround_line);
    ASSERT_TRUE(surround);
    EXPECT_EQ(surround->pts, 1024);
    EXPECT_EQ(surround->channels, 6u);
    EXPECT_EQ(surround->layout, AudioLayout(K::Surround5_1));
    EXPECT_EQ(surround->byteCount, 1024u * 6 * 4);
}

// A layout name counts only when it fits the channel count: "5.1" with 6 channels is Surround5_1,
// but with 2 channels it becomes unknown(2). A name that is missing, in other case or without a
// kind of its own, such as "6.1", also gives the unknown layout. The line is still accepted and
// keeps its channel count.
TEST(AshowinfoLine, LayoutFromNameAndCount) {
    struct Case {
        const char* name; // nullptr: no chlayout field
        std::uint16_t channels;
        AudioLayout layout;
    };
    const Case cases[] = {
        {"mono", 1, K::Mono},
        {"stereo", 2, K::Stereo},
        {"2.1", 3, K::Surround2_1},
        {"3.0", 3, K::Surround3_0},
        {"quad", 4, K::Quad},
        {"quad(side)", 4, K::Quad},
        {"4.0", 4, K::Surround4_0},
        {"5.0", 5, K::Surround5_0},
        {"5.0(side)", 5, K::Surround5_0},
        {"5.1", 6, K::Surround5_1},
        {"5.1(side)", 6, K::Surround5_1},
        {"7.1", 8, K::Surround7_1},
        {"5.1", 2, AudioLayout::unknown(2)},
        {"7.1", 6, AudioLayout::unknown(6)},
        {"6.1", 7, AudioLayout::unknown(7)},
        {"7.0", 7, AudioLayout::unknown(7)},
        {"Stereo", 2, AudioLayout::unknown(2)},
        {"unknown", 3, AudioLayout::unknown(3)},
        {nullptr, 2, AudioLayout::unknown(2)},
    };
    for (const auto& c : cases) {
        std::string fields = " pts:0 fmt:flt channels:" + std::to_string(c.channels);
        if (c.name)
            fields += std::string(" chlayout:") + c.name;
        fields += " rate:48000 nb_samples:1024";
        auto info = qc::parse_ashowinfo_line(audio_line(fields));
        // Stops here on a refused line, since the checks below dereference `info`.
        ASSERT_TRUE(info) << fields;
        EXPECT_EQ(info->layout, c.layout) << fields;
        EXPECT_EQ(info->channels, c.channels) << fields;
    }
}

TEST(AshowinfoLine, FieldValues) {
    struct Case {
        std::string fields;
        std::optional<std::int64_t> pts; // nullopt: the line is refused
        // Compared only for accepted lines, so refused cases leave it at 0.
        std::uint64_t bytes = 0;
    };
    // The byte count is nb_samples × channels × 4: 8388608 × 2 × 4 is 67108864, and one more
    // sample adds 8 bytes and is refused. 4611686018427387904 is 2^62, so times 4 channels it
    // would wrap to 0 in 64 bits. The width cases lie one past the end: 4294967296 for a 32-bit
    // rate, 65536 for a 16-bit channel count and 9223372036854775808 for a signed 64-bit `pts`.
    const Case cases[] = {
        // Byte limit: exactly 64 MiB passes, one sample frame more does not.
        {" pts:0 channels:2 rate:48000 nb_samples:8388608", 0, 67108864},
        {" pts:0 channels:2 rate:48000 nb_samples:8388609", std::nullopt},
        {" pts:0 channels:2 rate:48000 nb_samples:0", std::nullopt},
        {" pts:0 channels:0 rate:48000 nb_samples:1024", std::nullopt},
        {" pts:0 channels:2 nb_samples:1024", std::nullopt},
        // Products past 2^62 or 2^64 never wrap into the accepted range.
        {" pts:0 channels:4 rate:1 nb_samples:4611686018427387904", std::nullopt},
        {" pts:0 channels:2 rate:1 nb_samples:18446744073709551615", std::nullopt},
        // Numbers: optional sign, digits only, within the width.
        {" pts:abc channels:2 rate:48000 nb_samples:1", std::nullopt},
        {" pts:-512 channels:2 rate:48000 nb_samples:1", -512, 8},
        {" pts:+512 channels:2 rate:48000 nb_samples:1", 512, 8},
        {" pts:- channels:2 rate:48000 nb_samples:1", std::nullopt},
        {" pts:+-5 channels:2 rate:48000 nb_samples:1", std::nullopt},
        {" pts:12.5 channels:2 rate:48000 nb_samples:1", std::nullopt},
        {" pts:-9223372036854775808 channels:1 rate:1 nb_samples:1", INT64_MIN, 4},
        {" pts:9223372036854775808 channels:1 rate:1 nb_samples:1", std::nullopt},
        {" pts:0 channels:1 rate:-48000 nb_samples:1", std::nullopt},
        {" pts:0 channels:1 rate:4294967296 nb_samples:1", std::nullopt},
        {" pts:0 channels:65536 rate:1 nb_samples:1", std::nullopt},
        {" pts:0 channels:+1 rate:+1 nb_samples:+1", 0, 4},
        // Keys carry their blank and colon: " pts:" is not found inside " pts_time:".
        {" pts_time:0 channels:1 rate:1 nb_samples:1", std::nullopt},
        // Values follow any Unicode white space and end at it.
        {" pts:\t\u00a0\u300042\u2003x channels:1 rate:1 nb_samples:1", 42, 4},
        {" pts: channels:1 rate:1 nb_samples:1", std::nullopt}, // the word after is "channels:1"
    };
    for (const auto& c : cases) {
        auto info = qc::parse_ashowinfo_line(audio_line(c.fields));
        // Both sides must agree on whether there is a value before `*c.pts` is read below.
        ASSERT_EQ(info.has_value(), c.pts.has_value()) << c.fields;
        if (info) {
            EXPECT_EQ(info->pts, *c.pts) << c.fields;
            EXPECT_EQ(info->byteCount, c.bytes) << c.fields;
        }
    }
}

TEST(ShowinfoTimeBase, Lines) {
    struct Case {
        std::string line;
        std::optional<double> time_base;
    };
    // Only the "config in" line counts, and the fraction must end at a comma. Blanks around the
    // fraction and a plus sign on either part pass, a blank inside it does not. A zero on either
    // side is refused, since it would give no usable tick length, and so is 4294967296, which no
    // longer fits 32 bits.
    const Case cases[] = {
        {time_base_line, 1.0 / 12288},
        {"[Parsed_showinfo_0 @ 0x1] config in time_base: 1/24000, frame_rate: 24000/1001",
         1.0 / 24000},
        {"config in time_base:  +1001/+30000 , x", 1001.0 / 30000},
        {"config in time_base: 1/0, frame_rate: 24/1", std::nullopt},
        {"config in time_base: 0/1, frame_rate: 24/1", std::nullopt},
        {"config in time_base: 1/24000", std::nullopt}, // no comma after it
        {"[Parsed_showinfo_2 @ 0x1] config out time_base: 0/0, frame_rate: 0/0", std::nullopt},
        {"config in time_base: 1/ 25, x", std::nullopt},
        {"config in time_base: 1/25/2, x", std::nullopt},
        {"config in time_base: 1/4294967296, x", std::nullopt},
        {"config in time_base: 125, x", std::nullopt},
        {"config in time_base: /25, x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto tb = qc::parse_showinfo_time_base(c.line);
        ASSERT_EQ(tb.has_value(), c.time_base.has_value()) << c.line;
        if (tb) {
            EXPECT_DOUBLE_EQ(*tb, *c.time_base) << c.line;
        }
    }
}

TEST(ShowinfoLine, Times) {
    // The seconds are rounded here: 1001 / 24000 is 0.0417083, while the field says 0.0417. The
    // two expected results for this line thus show which field was used.
    const std::string full =
        "[Parsed_showinfo_0 @ 0x1] n:   0 pts:   1001 pts_time:0.0417 duration:   1001 "
        "duration_time:0.0417 fmt:yuv444p";
    struct Case {
        std::string line;
        // Without a time base the tick fields `pts` and `duration` have no scale, so only
        // `pts_time` and `duration_time` can be used.
        std::optional<double> time_base;
        std::optional<double> seconds; // nullopt: no frame time
        std::optional<double> duration;
    };
    // Ticks win over seconds when both can be read: `pts:50` at 1/25 gives 2.0 although `pts_time`
    // says 2.5. Ticks may be written as decimals with an exponent, so `+1e2` is 100 ticks or 4.0
    // s. Values that are not finite count as unreadable. A readable duration of 0 does not fall
    // back to `duration_time`, but the unreadable `duration:x` does and gives 0.04.
    const Case cases[] = {
        {frame_line, 1.0 / 12288, 512.0 / 12288, std::nullopt},
        {frame_line, std::nullopt, 0.0416667, std::nullopt},
        {full, 1.0 / 24000, 1001.0 / 24000, 1001.0 / 24000},
        {full, std::nullopt, 0.0417, 0.0417},
        {"n:0 pts:abc pts_time:xyz", 1.0 / 24000, std::nullopt, std::nullopt},
        {"n:0 pts:abc pts_time:xyz", std::nullopt, std::nullopt, std::nullopt},
        {"n:0 pts:NOPTS pts_time:NOPTS", 1.0 / 25, std::nullopt, std::nullopt},
        {"n:0 pts:nan pts_time:inf", 1.0 / 25, std::nullopt, std::nullopt},
        // An unreadable tick count falls back to the seconds field.
        {"n:0 pts:abc pts_time:2.5", 1.0 / 25, 2.5, std::nullopt},
        {"n:0 pts:50 pts_time:2.5", 1.0 / 25, 2.0, std::nullopt},
        {"n:0 pts:-2 pts_time:-0.08", 1.0 / 25, -0.08, std::nullopt},
        {"n:0 pts:+1e2 pts_time:9", 1.0 / 25, 4.0, std::nullopt},
        // A duration of 0 or below is absent; the frame keeps its time.
        {"n:0 pts:25 pts_time:1 duration:0 duration_time:0.04", 1.0 / 25, 1.0, std::nullopt},
        {"n:0 pts:25 pts_time:1 duration:-1", 1.0 / 25, 1.0, std::nullopt},
        {"n:0 pts:25 pts_time:1 duration:x duration_time:0.04", 1.0 / 25, 1.0, 0.04},
        {"n:0 pts_time:1 duration_time:0.04", std::nullopt, 1.0, 0.04},
        {"n:0 pts_time:1 duration_time:", std::nullopt, 1.0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto time = qc::parse_showinfo_line(c.line, c.time_base);
        ASSERT_EQ(time.has_value(), c.seconds.has_value()) << c.line;
        // A line without a frame time has no duration to compare either.
        if (!time)
            continue;
        EXPECT_DOUBLE_EQ(time->seconds, *c.seconds) << c.line;
        ASSERT_EQ(time->duration.has_value(), c.duration.has_value()) << c.line;
        if (time->duration) {
            EXPECT_DOUBLE_EQ(*time->duration, *c.duration) << c.line;
        }
    }
}

} // namespace
