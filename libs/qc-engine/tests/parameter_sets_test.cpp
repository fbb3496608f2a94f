/*
 * Checks the readers of AVC and HEVC configuration records and sequence parameter sets from two
 * sides. Real movies come from coded_movie, box_payload cuts out the avcC or hvcC box, the record
 * parser splits it into NAL units, and the first sequence parameter set is parsed and compared
 * with the encoder arguments and with probe_stream's reading. Syntax those movies lack is written
 * by hand, either as literal bytes or through BitWriter, whose nal() must come last. The
 * truncation and refusal tests feed the same parsers short or wrong input and pin several of the
 * error texts.
 */
#include "movie/parameter_sets/bit_reader.hpp"
#include "movie/parameter_sets/parameter_sets.hpp"
#include "prores_test_support.hpp"

#include <gtest/gtest.h>

using namespace prores_test;
using qc::ColourDescription;

namespace {

// Both sides of the frame are multiples of 16, so the coded width equals the 320 asked for.
// SurviveTruncationAnywhere asks for two of the names again; keep its arguments equal to those
// here, so that one name stands for one movie.
std::filesystem::path coded_movie(const std::string& name, std::vector<std::string> codec_args) {
    std::vector<std::string> args = {"-f",        "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                     "-frames:v", "2"};
    // Appended after the input, so ffmpeg takes the codec arguments as output options.
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    return qc_test::ffmpeg_movie(name, args);
}

// Turns ffprobe's key=value lines into a map, splitting at the first '='. A line without one is
// skipped, and empty output gives an empty map.
std::map<std::string, std::string> probe_stream(const std::filesystem::path& movie) {
    const auto run = qc_test::run_command(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=field_order,color_range,color_space,color_primaries,color_transfer", "-of",
         "default=noprint_wrappers=1", movie.string()});
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < run.output.size()) {
        // The min turns npos into the end of the text, so a last line without a newline is still
        // read. Without it, npos + 1 would wrap to 0 and the loop would start over.
        const std::size_t end = std::min(run.output.find('\n', start), run.output.size());
        const std::string line = run.output.substr(start, end - start);
        if (const auto eq = line.find('='); eq != std::string::npos)
            fields.emplace(line.substr(0, eq), line.substr(eq + 1));
        start = end + 1;
    }
    return fields;
}

// The colour description as ffprobe names it; absent or unspecified codes read "unknown".
void expect_colours_match_ffprobe(const std::optional<qc::VideoSignalType>& signal,
                                  std::map<std::string, std::string> probe) {
    // 2 is H.273's code for "unspecified", so a stream without a description and one that spells
    // out 2 compare alike.
    const auto colours = signal ? signal->colour_description : std::nullopt;
    // operator[] inserts an empty string for a key that is not there, which is why probe is taken
    // by value and not as a const reference.
    EXPECT_EQ(colours ? colours->colour_primaries : 2, h273_code(probe["color_primaries"]));
    EXPECT_EQ(colours ? colours->transfer_characteristics : 2, h273_code(probe["color_transfer"]));
    EXPECT_EQ(colours ? colours->matrix_coefficients : 2, h273_code(probe["color_space"]));
    // A missing signal type counts as limited range: only "pc" means full, while "tv" and
    // "unknown" both expect false.
    EXPECT_EQ(signal && signal->video_full_range_flag, probe["color_range"] == "pc");
}

// The order is primaries, transfer, matrix. In kPq2020 that is BT.2020 primaries (9), PQ (16) and
// the non-constant luminance BT.2020 matrix (9).
const ColourDescription kBt709{1, 1, 1};
const ColourDescription kPq2020{9, 16, 9};

// The expected values are those libx264 picks for the arguments: profile 100 is High, 110 High 10
// and 244 High 4:4:4 Predictive.
TEST(AvcParameterSets, MatchLibx264AndFfprobe) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::uint8_t profile;
        // chroma_format_idc 1 is 4:2:0 and 3 is 4:4:4; a bit_depth_minus8 of 2 means 10 bits.
        std::uint32_t chroma, bit_depth_minus8;
        bool frame_mbs_only;
        bool full_range;
        std::optional<ColourDescription> colours;
    };
    const std::vector<Case> cases = {
        {"avc_plain.mp4", {"-c:v", "libx264"}, 100, 1, 0, true, false, std::nullopt},
        {"avc_709_full_10bit.mp4",
         {"-c:v", "libx264", "-pix_fmt", "yuv420p10le", "-colorspace", "bt709", "-color_primaries",
          "bt709", "-color_trc", "bt709", "-color_range", "pc"},
         110,
         1,
         2,
         true,
         true,
         kBt709},
        {"avc_interlaced.mp4",
         {"-c:v", "libx264", "-flags", "+ildct+ilme", "-vf", "setfield=tff"},
         100,
         1,
         0,
         false,
         false,
         std::nullopt},
        {"avc_444.mp4",
         {"-c:v", "libx264", "-pix_fmt", "yuv444p"},
         244,
         3,
         0,
         true,
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto movie = coded_movie(c.name, c.args);
        const auto record = qc::parse_avc_decoder_configuration(box_payload(movie, "avcC"));
        ASSERT_TRUE(record) << record.error();
        // Must stop the test here, since the next steps index element 0.
        ASSERT_EQ(record->sequence_parameter_sets.size(), 1u);
        EXPECT_EQ(record->picture_parameter_sets.size(), 1u);
        // The record stores this size minus one in two bits, so 4 is the largest value it can
        // express.
        EXPECT_EQ(record->length_size, 4);
        const auto sps = qc::parse_avc_sequence_parameter_set(record->sequence_parameter_sets[0]);
        ASSERT_TRUE(sps) << sps.error();
        EXPECT_EQ(sps->profile_idc, c.profile);
        EXPECT_EQ(sps->chroma_format_idc, c.chroma);
        EXPECT_EQ(sps->bit_depth_luma_minus8, c.bit_depth_minus8);
        EXPECT_EQ(sps->frame_mbs_only_flag, c.frame_mbs_only);
        // Cases that ask for neither colours nor full range leave open whether the encoder writes
        // a signal type at all; for them the ffprobe comparison below is the only check.
        if (c.colours || c.full_range) {
            ASSERT_TRUE(sps->video_signal_type);
            EXPECT_EQ(sps->video_signal_type->video_full_range_flag, c.full_range);
            EXPECT_EQ(sps->video_signal_type->colour_description, c.colours);
        }
        auto probe = probe_stream(movie);
        expect_colours_match_ffprobe(sps->video_signal_type, probe);
        // Holds for these movies but is no general rule: frame_mbs_only_flag 0 merely allows field
        // coding, and a progressive stream may carry it too.
        EXPECT_EQ(sps->frame_mbs_only_flag, probe["field_order"] == "progressive");
    }
}

// Works like the AVC test, with the source flags and field_seq_flag in place of
// frame_mbs_only_flag. x265's interlace option codes each field as its own picture, so
// hevc_fields.mp4 expects all three to flip together.
TEST(HevcParameterSets, MatchLibx265AndFfprobe) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::uint32_t bit_depth_minus8;
        bool progressive_source, interlaced_source, field_seq;
        bool full_range;
        std::optional<ColourDescription> colours;
    };
    const std::vector<Case> cases = {
        {"hevc_plain.mp4",
         {"-c:v", "libx265", "-x265-params", "log-level=error"},
         0,
         true,
         false,
         false,
         false,
         std::nullopt},
        {"hevc_pq_full_10bit.mp4",
         {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le",
          "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
          "-color_range", "pc"},
         2,
         true,
         false,
         false,
         true,
         kPq2020},
        {"hevc_fields.mp4",
         {"-c:v", "libx265", "-x265-params", "log-level=error:interlace=tff"},
         0,
         false,
         true,
         true,
         false,
         std::nullopt},
        // Temporal sub-layers in profile_tier_level and the ordering info; default scaling lists.
        {"hevc_sublayers.mp4",
         {"-c:v", "libx265", "-x265-params",
          "log-level=error:temporal-layers=1:scaling-list=default", "-colorspace", "bt709",
          "-color_primaries", "bt709", "-color_trc", "bt709"},
         0,
         true,
         false,
         false,
         false,
         kBt709},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto movie = coded_movie(c.name, c.args);
        const auto record = qc::parse_hevc_decoder_configuration(box_payload(movie, "hvcC"));
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->length_size, 4);
        // An hvcC record keeps its units in arrays by type, so the sequence parameter sets have to
        // be picked out first.
        const auto units = qc::hevc_layer0_sequence_parameter_sets(*record);
        ASSERT_EQ(units.size(), 1u);
        const auto sps = qc::parse_hevc_sequence_parameter_set(units[0]);
        ASSERT_TRUE(sps) << sps.error();
        EXPECT_EQ(sps->chroma_format_idc, 1u);
        EXPECT_EQ(sps->pic_width_in_luma_samples, 320u);
        EXPECT_EQ(sps->bit_depth_luma_minus8, c.bit_depth_minus8);
        // The bit depth is stored twice, in the record's fixed header and in the parameter set;
        // the two must agree.
        EXPECT_EQ(sps->bit_depth_luma_minus8, record->bit_depth_luma_minus8);
        EXPECT_EQ(sps->general_progressive_source_flag, c.progressive_source);
        EXPECT_EQ(sps->general_interlaced_source_flag, c.interlaced_source);
        EXPECT_EQ(sps->field_seq_flag, c.field_seq);
        // Stricter than the AVC test: each movie must carry a signal type, the plain one included,
        // even where its colour description is expected to be absent.
        ASSERT_TRUE(sps->video_signal_type);
        EXPECT_EQ(sps->video_signal_type->video_full_range_flag, c.full_range);
        EXPECT_EQ(sps->video_signal_type->colour_description, c.colours);
        expect_colours_match_ffprobe(sps->video_signal_type, probe_stream(movie));
    }
}

// Cutting a record or a parameter set anywhere gives an error text or a shorter reading,
// never a read past the end (the sanitizers watch).
TEST(ParameterSets, SurviveTruncationAnywhere) {
    const Bytes avcc = box_payload(coded_movie("avc_plain.mp4", {"-c:v", "libx264"}), "avcC");
    const Bytes hvcc = box_payload(
        coded_movie("hevc_plain.mp4", {"-c:v", "libx265", "-x265-params", "log-level=error"}),
        "hvcC");
    ASSERT_FALSE(avcc.empty());
    ASSERT_FALSE(hvcc.empty());
    // Copied by value, because the parsed record is a temporary that is gone at the end of the
    // statement; a reference into it would dangle. The same goes for hevc_sps.
    const auto avc_sps = qc::parse_avc_decoder_configuration(avcc)->sequence_parameter_sets[0];
    const auto hevc_sps =
        qc::hevc_layer0_sequence_parameter_sets(*qc::parse_hevc_decoder_configuration(hvcc))[0];
    // n stops one short of the full size, so each input here really is cut, and n = 0 covers the
    // empty one.
    for (std::size_t n = 0; n < avcc.size(); ++n)
        (void)qc::parse_avc_decoder_configuration(std::span(avcc).first(n));
    for (std::size_t n = 0; n < hvcc.size(); ++n)
        (void)qc::parse_hevc_decoder_configuration(std::span(hvcc).first(n));
    for (std::size_t n = 0; n < avc_sps.size(); ++n)
        (void)qc::parse_avc_sequence_parameter_set(std::span(avc_sps).first(n));
    for (std::size_t n = 0; n < hevc_sps.size(); ++n)
        (void)qc::parse_hevc_sequence_parameter_set(std::span(hevc_sps).first(n));

    // Cut inside the fields before the VUI: an error naming where it broke off.
    EXPECT_EQ(qc::parse_avc_sequence_parameter_set(std::span(avc_sps).first(4)).error(),
              "The parameter set is malformed or cut short at seq_parameter_set_id.");
    // profile_tier_level starts after the two header bytes and one more byte and takes at least
    // 12, so ten bytes end inside it.
    EXPECT_FALSE(qc::parse_hevc_sequence_parameter_set(std::span(hevc_sps).first(10)));
    // Six header bytes and a two-byte length leave only two bytes of the first set, fewer than its
    // length announces.
    EXPECT_EQ(qc::parse_avc_decoder_configuration(std::span(avcc).first(10)).error(),
              "The AVC configuration is cut short in its sequence parameter sets.");
    // 23 header bytes, three for the array's type and count and two for the unit's length make 28,
    // so the cut falls two bytes into the first unit.
    EXPECT_EQ(qc::parse_hevc_decoder_configuration(std::span(hvcc).first(30)).error(),
              "The HEVC configuration is cut short in its NAL unit arrays.");
}

TEST(ParameterSets, RefuseMalformedRecords) {
    // Version 1, profile 100, compatibility 0, level 30, then 0xff for a length size of 4 and 0xe1
    // for one sequence parameter set; the upper bits of the last two are reserved ones.
    const Bytes avc_header = {1, 100, 0, 30, 0xff, 0xe1};
    Bytes avc_version_0 = avc_header;
    avc_version_0[0] = 0;
    Bytes avc_no_pps = avc_header;
    // One complete set of length 2, after which the record ends just where the count of picture
    // parameter sets should stand.
    avc_no_pps.insert(avc_no_pps.end(), {0, 2, 0x67, 0x64});
    EXPECT_EQ(qc::parse_avc_decoder_configuration(Bytes{1, 100, 0}).error(),
              "The AVC configuration is shorter than its 6-byte header.");
    EXPECT_EQ(qc::parse_avc_decoder_configuration(avc_version_0).error(),
              "Unsupported AVC configuration version 0.");
    EXPECT_EQ(qc::parse_avc_decoder_configuration(avc_no_pps).error(),
              "The AVC configuration is cut short before its picture parameter sets.");
    EXPECT_EQ(qc::parse_hevc_decoder_configuration(Bytes(22, 0)).error(),
              "The HEVC configuration is shorter than its 23-byte header.");

    EXPECT_EQ(qc::parse_avc_sequence_parameter_set(Bytes{}).error(),
              "The sequence parameter set is empty.");
    // The AVC type is the low five bits of the first byte: 0x68 & 0x1f = 8, a picture parameter
    // set.
    EXPECT_EQ(qc::parse_avc_sequence_parameter_set(Bytes{0x68, 0xee}).error(),
              "The NAL unit of type 8 is not a sequence parameter set.");
    // The HEVC type sits one bit higher: 0x40 >> 1 = 32, a video parameter set.
    EXPECT_EQ(qc::parse_hevc_sequence_parameter_set(Bytes{0x40, 0x01, 0x0c}).error(),
              "The NAL unit of type 32 is not a sequence parameter set.");
    // High profile with chroma_format_idc 4 (ue "00101").
    EXPECT_EQ(qc::parse_avc_sequence_parameter_set(Bytes{0x67, 100, 0, 30, 0x96, 0x80}).error(),
              "The parameter set has chroma_format_idc 4, above 3.");
}

// Only layer-0 sequence parameter sets count, whatever array holds them.
TEST(HevcParameterSets, PicksLayerZeroSequenceParameterSets) {
    Bytes record(23, 0);
    record[0] = 1;
    // The low two bits hold the length size minus one, so 3 means 4 bytes.
    record[21] = 3;
    record[22] = 2; // two arrays
    const Bytes vps = {0x40, 0x01, 0xaa};
    // 0x42 >> 1 is type 33. The upper five bits of the second byte end the layer id: 0x01 >> 3 is
    // 0, and 0x09 >> 3 is 1 for sps1.
    const Bytes sps0 = {0x42, 0x01, 0xbb};
    const Bytes sps1 = {0x42, 0x09, 0xcc}; // nuh_layer_id 1
    // Appends one array: completeness bit and type, a 16-bit unit count, then each unit behind a
    // 16-bit length. The high bytes are written as 0, so counts and sizes must stay below 256.
    auto add_array = [&](std::uint8_t type, std::vector<Bytes> units) {
        record.insert(record.end(), {static_cast<std::uint8_t>(0x80 | type), 0,
                                     static_cast<std::uint8_t>(units.size())});
        for (const auto& u : units) {
            record.insert(record.end(), {0, static_cast<std::uint8_t>(u.size())});
            record.insert(record.end(), u.begin(), u.end());
        }
    };
    add_array(32, {vps});
    // The layer 1 set comes first, so code that simply took the first unit of type 33 would fail.
    add_array(33, {sps1, sps0});
    const auto parsed = qc::parse_hevc_decoder_configuration(record);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->arrays.size(), 2u);
    EXPECT_TRUE(parsed->arrays[1].array_completeness);
    EXPECT_EQ(parsed->arrays[1].nal_unit_type, 33);
    EXPECT_EQ(qc::hevc_layer0_sequence_parameter_sets(*parsed), std::vector<qc::NalUnit>{sps0});
}

// Baseline SPS whose level_idc of 1 follows two zero bytes and so is stored escaped.
TEST(AvcParameterSets, RemovesEmulationPreventionBytes) {
    // Without the 03 the bytes are 67 00 00 01 fb c8. In fb, five 1 bits are five ue zeros, then
    // come the gaps flag 0 and two more zeros for width and height. c8 starts with frame_mbs_only
    // 1, direct_8x8 1, cropping 0, VUI 0 and the stop bit.
    const Bytes nal = {0x67, 0x00, 0x00, 0x03, 0x01, 0xfb, 0xc8};
    const auto sps = qc::parse_avc_sequence_parameter_set(nal);
    ASSERT_TRUE(sps) << sps.error();
    EXPECT_EQ(sps->profile_idc, 0);
    EXPECT_EQ(sps->level_idc, 1);
    EXPECT_TRUE(sps->frame_mbs_only_flag);
    EXPECT_FALSE(sps->vui_parameters_present_flag);

    using qc::parameter_sets::unescape_rbsp;
    // The count of zeros restarts after a removed 3, and a 3 that ends the data is removed too.
    EXPECT_EQ(unescape_rbsp(Bytes{0, 0, 3, 0, 0, 3}), (Bytes{0, 0, 0, 0}));
    // The first 3 follows a single zero and stays; the second follows three and goes.
    EXPECT_EQ(unescape_rbsp(Bytes{0, 3, 0, 0, 0, 3, 1}), (Bytes{0, 3, 0, 0, 0, 1}));
}

// Writes RBSP bits for hand-built parameter sets that use syntax the encoders here never emit.
class BitWriter {
public:
    // Writes the low count bits of value, highest first. A count of 0 writes nothing, which ue(0)
    // relies on; count may be at most 64.
    void bits(std::uint64_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;)
            bit((value >> i) & 1);
    }
    void bit(bool b) {
        // A fresh zero byte starts at each multiple of eight, so unwritten bits are already 0.
        // With used_ at 10, the mask is 0x80 >> 2 = 0x20 in the second byte.
        if (used_ % 8 == 0)
            bytes_.push_back(0);
        if (b)
            bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
        ++used_;
    }
    // Exp-Golomb code: v + 1 in binary behind as many zeros as it has bits after its first. For 4
    // that is 101 behind two zeros, 00101.
    void ue(std::uint32_t v) {
        // 64 bits wide, so that the largest v does not wrap to 0 when 1 is added.
        const std::uint64_t code = std::uint64_t{v} + 1;
        unsigned length = 0;
        while ((code >> length) > 1)
            ++length;
        bits(0, length);
        bits(code, length + 1);
    }
    // Positive values take the odd codes and the others the even ones: 3 becomes 5, -2 becomes 4,
    // 0 stays 0.
    void se(std::int32_t v) {
        ue(v > 0 ? 2 * static_cast<std::uint32_t>(v) - 1 : 2 * static_cast<std::uint32_t>(-v));
    }
    // The NAL unit: header bytes, then the RBSP with its stop bit, escaped.
    Bytes nal(Bytes header) {
        // Changes the stored bits, so call nal() once per writer and last. The stop bit also keeps
        // the final byte from being zero, so no escape is needed at the end.
        bit(true);
        int zeros = 0;
        for (std::uint8_t b : bytes_) {
            // 0 0 1 becomes 0 0 3 1. The count starts at zero after the header, which is right as
            // long as the header does not end in a zero byte.
            if (zeros >= 2 && b <= 3) {
                header.push_back(3);
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            header.push_back(b);
        }
        return header;
    }

private:
    Bytes bytes_;
    std::size_t used_ = 0;
};

// High 4:4:4 with scaling matrices (one ended early by a zero scale), picture order count
// type 1, field coding, cropping and an extended aspect ratio before the colours.
TEST(AvcParameterSets, ReadsPastEverySkippedStructure) {
    // The colours checked at the end lie behind all the skipped fields, so a single bit read too
    // many or too few on the way shifts them and fails the test.
    BitWriter w;
    w.bits(244, 8), w.bits(0, 8), w.bits(40, 8), w.ue(0);
    // The flag after chroma_format_idc is present only because that value is 3.
    w.ue(3), w.bit(false), w.ue(4), w.ue(4), w.bit(false);
    w.bit(true); // seq_scaling_matrix_present_flag
    // 4:4:4 has twelve lists where other formats have eight: the first six hold 16 entries, the
    // rest 64.
    for (int i = 0; i < 12; ++i) {
        w.bit(i == 0 || i == 6 || i == 11);
        // Scales start from 8 and run 11, 9, 12, 10 and so on, never reaching 0, so all 16 deltas
        // have to be read.
        if (i == 0)
            for (int j = 0; j < 16; ++j)
                w.se(j % 2 == 0 ? 3 : -2);
        if (i == 6)
            w.se(-8); // next scale 0: the default list, nothing more is read
        if (i == 11)
            for (int j = 0; j < 64; ++j)
                w.se(1);
    }
    // Order count type 1: the 2 announces how many frame offsets follow, here 3 and -3, so change
    // them together.
    w.ue(0), w.ue(1), w.bit(false), w.se(1), w.se(-1), w.ue(2), w.se(3), w.se(-3);
    w.ue(4), w.bit(false), w.ue(19), w.ue(14);
    w.bit(false), w.bit(true), w.bit(true); // field coding, mbaff, direct_8x8
    w.bit(true), w.ue(0), w.ue(0), w.ue(0), w.ue(4);
    w.bit(true);                                         // VUI
    w.bit(true), w.bits(255, 8), w.bits(0x00010001, 32); // Extended_SAR 1:1
    w.bit(false);
    // The VUI breaks off after the colours, so parsing has to succeed without its later fields.
    w.bit(true), w.bits(5, 3), w.bit(false), w.bit(true), w.bits(1, 8), w.bits(14, 8), w.bits(1, 8);
    const auto sps = qc::parse_avc_sequence_parameter_set(w.nal({0x67}));
    ASSERT_TRUE(sps) << sps.error();
    EXPECT_EQ(sps->profile_idc, 244);
    EXPECT_EQ(sps->chroma_format_idc, 3u);
    EXPECT_EQ(sps->bit_depth_luma_minus8, 4u);
    EXPECT_FALSE(sps->frame_mbs_only_flag);
    ASSERT_TRUE(sps->video_signal_type);
    EXPECT_FALSE(sps->video_signal_type->video_full_range_flag);
    EXPECT_EQ(sps->video_signal_type->colour_description, (ColourDescription{1, 14, 1}));
}

// Scaling list data, PCM, short-term reference picture sets predicted from earlier ones and
// long-term pictures, all before the VUI.
TEST(HevcParameterSets, ReadsPastEverySkippedStructure) {
    BitWriter w;
    w.bits(0, 4), w.bits(0, 3), w.bit(true);
    w.bits(0, 3), w.bits(1, 5), w.bits(0x60000000, 32); // Main
    // Four flags, 43 reserved bits and one more make the 48 bits before the level. Their long run
    // of zeros also forces the escapes checked below.
    w.bit(true), w.bit(false), w.bit(false), w.bit(true), w.bits(0, 43), w.bit(false);
    w.bits(93, 8);
    // The last value sets the picture order count's low part to 4 + 4 = 8 bits, the width the
    // long-term entries further down must use.
    w.ue(0), w.ue(1), w.ue(64), w.ue(64), w.bit(false), w.ue(2), w.ue(2), w.ue(4);
    w.bit(true), w.ue(1), w.ue(0), w.ue(0);
    for (std::uint32_t v : {0u, 1u, 0u, 2u, 0u, 0u})
        w.ue(v);
    w.bit(true), w.bit(true); // scaling lists with data
    // Size 3 has only matrices 0 and 3, hence the step of 3; the smaller sizes have six each.
    for (int size_id = 0; size_id < 4; ++size_id)
        for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
            const bool explicit_list = matrix_id == 0 || size_id == 3;
            w.bit(explicit_list);
            if (!explicit_list) {
                // A list that is not explicit names an earlier matrix by distance, here the one
                // just before, and carries no coefficients.
                w.ue(1);
                continue;
            }
            if (size_id > 1)
                w.se(8);
            // 16 coefficients for size 0 and 64 for the others: size 2 would give 1 << 8 = 256
            // without the cap.
            for (int i = 0; i < std::min(64, 1 << (4 + (size_id << 1))); ++i)
                w.se(i % 3 - 1);
        }
    w.bit(true), w.bit(true);                                    // amp, sao
    w.bit(true), w.bits(0x77, 8), w.ue(0), w.ue(1), w.bit(true); // pcm
    w.ue(3);
    // The first set has no prediction flag. Its two negative entries and one positive entry are
    // each a distance and a used flag.
    w.ue(2), w.ue(1), w.ue(0), w.bit(true), w.ue(1), w.bit(false), w.ue(3), w.bit(true);
    w.bit(true), w.bit(false), w.ue(0); // predicted from the set before, 3 + 1 entries
    // An entry whose used flag is 0 carries a second flag, so these five bits are four entries: 1,
    // then 0 0, then 1, then 1.
    w.bit(true), w.bit(false), w.bit(false), w.bit(true), w.bit(true);
    w.bit(true), w.bit(true), w.ue(1); // predicted: count 3 above, so 4 entries
    for (int j = 0; j < 4; ++j)
        w.bit(true);
    w.bit(true), w.ue(2), w.bits(0xab, 8), w.bit(true), w.bits(0x01, 8), w.bit(false);
    w.bit(true), w.bit(true);
    w.bit(true);                                         // VUI
    w.bit(true), w.bits(255, 8), w.bits(0x00040003, 32); // EXTENDED_SAR
    w.bit(true), w.bit(true);
    w.bit(true), w.bits(5, 3), w.bit(true), w.bit(true), w.bits(9, 8), w.bits(18, 8), w.bits(9, 8);
    w.bit(true), w.ue(1), w.ue(1);
    w.bit(false), w.bit(true); // field_seq_flag
    const Bytes nal = w.nal({0x42, 0x01});
    // Makes sure the unit really holds an escape; otherwise the test could pass without the parser
    // removing any.
    const Bytes escape = {0, 0, 3};
    ASSERT_NE(std::search(nal.begin(), nal.end(), escape.begin(), escape.end()), nal.end());
    const auto sps = qc::parse_hevc_sequence_parameter_set(nal);
    ASSERT_TRUE(sps) << sps.error();
    EXPECT_TRUE(sps->general_progressive_source_flag);
    EXPECT_FALSE(sps->general_interlaced_source_flag);
    EXPECT_EQ(sps->pic_width_in_luma_samples, 64u);
    EXPECT_EQ(sps->bit_depth_luma_minus8, 2u);
    ASSERT_TRUE(sps->video_signal_type);
    EXPECT_TRUE(sps->video_signal_type->video_full_range_flag);
    EXPECT_EQ(sps->video_signal_type->colour_description, (ColourDescription{9, 18, 9}));
    EXPECT_TRUE(sps->field_seq_flag);
}

} // namespace
