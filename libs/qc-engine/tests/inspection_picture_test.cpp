// The colour description: codec parameters first, then the 'fiel' and 'colr' boxes.
#include "movie/parameter_sets/parameter_sets.hpp"
#include "qc/inspection.hpp"

#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qc;
using isobmff::FourCC;
using Facts = PictureFacts;
constexpr auto P = ScanType::Progressive;
constexpr auto I = ScanType::Interlaced;

// The 'avcC' payload of an H.264 movie whose VUI says BT.709 primaries, transfer and matrix,
// full range.
std::vector<std::uint8_t> bt709_full_range_avcc() {
    // 0.2 seconds are five frames, which is enough because only the parameter sets in the header
    // are used. The colour options are what libx264 writes into the VUI.
    const auto path =
        qc_test::ffmpeg_movie("insp-picture-h264-709.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=0.2",
                               "-c:v", "libx264", "-color_primaries", "bt709", "-color_trc",
                               "bt709", "-colorspace", "bt709", "-color_range", "pc"});
    auto movie = isobmff::open_file(path);
    EXPECT_TRUE(movie) << movie.error();
    // If the file cannot be opened the failure is recorded and an empty payload is returned, which
    // makes the callers' comparisons fail too.
    return movie ? movie->tracks.at(0).stream.codec_config : std::vector<std::uint8_t>{};
}

// A reference to an array of five takes exactly four characters and the terminator, so a code of
// another length does not compile. The visual part is created here so that tests can set 'colr'
// and 'fiel' directly.
isobmff::SampleEntry entry(const char (&code)[5]) {
    isobmff::SampleEntry e;
    e.format = FourCC(code);
    e.visual.emplace();
    return e;
}

// The codes are primaries, transfer and matrix in that order. The range flag can be left out for
// the kinds that carry none, such as 'nclc'.
isobmff::ColourBox colr(const char (&kind)[5], std::uint16_t p, std::uint16_t t, std::uint16_t m,
                        bool full = false) {
    return {FourCC(kind), p, t, m, full};
}

TEST(InspectionPicture, AvcParametersAndColourBox) {
    const auto avcc = bt709_full_range_avcc();
    auto avc = entry("avc1");
    // What the codec parameters say on their own. The cases below change this value only where the
    // box disagrees with it.
    const Facts vui{8, P, 1, 1, 1, true};
    EXPECT_EQ(describe_picture(avc, avcc, std::nullopt), vui);

    struct Case {
        const char* what;
        isobmff::ColourBox box;
        Facts expected;
    };
    // A box never overrides the codec here. Where both give a real code and differ, that one fact
    // is dropped: primaries 9 against 1 become empty, while transfer and matrix stay 1. An
    // unspecified code is no disagreement. An ICC profile or an unknown kind drops all three codes
    // and the range, but keeps bit depth and scan type.
    const Case cases[] = {
        {"nclx agrees", colr("nclx", 1, 1, 1, true), vui},
        {"nclx primaries 9 conflict with the VUI's 1",
         colr("nclx", 9, 1, 1, true),
         {8, P, {}, 1, 1, true}},
        {"unspecified codes keep the VUI", colr("nclx", 2, 0, 2, true), vui},
        {"opposite range", colr("nclx", 1, 1, 1, false), {8, P, 1, 1, 1, {}}},
        {"nclc leaves the range", colr("nclc", 1, 1, 1), vui},
        {"nclc matrix 3 is unspecified", colr("nclc", 1, 1, 3), vui},
        {"ICC profile", colr("prof", 0, 0, 0), {8, P, {}, {}, {}, {}}},
        {"unknown kind", colr("abcd", 1, 1, 1), {8, P, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        // The same entry is reused, and its box is replaced in every round.
        avc.visual->colr = c.box;
        EXPECT_EQ(describe_picture(avc, avcc, std::nullopt), c.expected) << c.what;
    }

    // The same codes with "avc3"; any other code ignores the configuration.
    EXPECT_EQ(describe_picture(entry("avc3"), avcc, std::nullopt), vui);
    EXPECT_EQ(describe_picture(entry("mp4v"), avcc, std::nullopt), Facts{});
    // The right code with an empty configuration gives no facts, and no error either.
    EXPECT_EQ(describe_picture(entry("avc1"), {}, std::nullopt), Facts{});
}

TEST(InspectionPicture, TwoSequenceParameterSetsLeaveOnlyTheBoxes) {
    const auto avcc = bt709_full_range_avcc();
    const auto record = parse_avc_decoder_configuration(avcc);
    ASSERT_TRUE(record) << record.error();
    const NalUnit& sps = record->sequence_parameter_sets.at(0);
    const NalUnit& pps = record->picture_parameter_sets.at(0);
    // Writes an 'avcC' record by hand: version 1, then profile, compatibility and level copied
    // from the real record. The low two bits of 0xFF give a NAL length size of 4, and the low five
    // bits of 0xE2 give the count of 2 sequence parameter sets.
    std::vector<std::uint8_t> two = {1, avcc[1], avcc[2], avcc[3], 0xFF, 0xE2};
    for (int i = 0; i < 2; ++i) {
        // Lengths are 16 bits with the high byte first.
        two.push_back(std::uint8_t(sps.size() >> 8));
        two.push_back(std::uint8_t(sps.size()));
        two.insert(two.end(), sps.begin(), sps.end());
    }
    // A count of one picture parameter set, then its length.
    two.insert(two.end(), {1, std::uint8_t(pps.size() >> 8), std::uint8_t(pps.size())});
    two.insert(two.end(), pps.begin(), pps.end());

    auto avc = entry("avc1");
    // The two sets are identical, yet nothing is taken from them, not even the bit depth: the
    // count alone decides.
    EXPECT_EQ(describe_picture(avc, two, std::nullopt), Facts{});
    avc.visual->fiel = isobmff::FieldHandlingBox{2, 9};
    avc.visual->colr = colr("nclx", 9, 16, 9, true);
    // The scan type now comes from the two fields in 'fiel' and the colour from 'colr'. The bit
    // depth stays empty because neither box states it.
    EXPECT_EQ(describe_picture(avc, two, std::nullopt), (Facts{{}, I, 9, 16, 9, true}));
}

TEST(InspectionPicture, HevcFieldSequence) {
    // x265's interlaced mode codes each field as a picture: the source flags say interlaced and
    // the VUI sets field_seq_flag. The muxer's 'fiel' box (one field per sample) contradicts it.
    const auto path =
        qc_test::ffmpeg_movie("insp-picture-hevc-fields.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=0.2",
                               "-c:v", "libx265", "-x265-params", "log-level=none:interlace=tff"});
    auto movie = isobmff::open_file(path);
    ASSERT_TRUE(movie) << movie.error();
    const isobmff::Track& track = movie->tracks.at(0);
    // A copy, so that the box can be removed below without changing the opened movie.
    auto hevc = track.sample_entries.at(0);
    ASSERT_TRUE(hevc.visual->fiel);
    EXPECT_EQ(hevc.visual->fiel->field_count, 1);
    // The codec says interlaced and the box says one field, so the scan type is dropped; bit depth
    // and range are not affected.
    EXPECT_EQ(describe_picture(hevc, track.stream.codec_config, std::nullopt),
              (Facts{8, {}, {}, {}, {}, false}));
    // With the box gone nothing contradicts the codec, which shows that the empty scan type above
    // came from the conflict.
    hevc.visual->fiel.reset();
    EXPECT_EQ(describe_picture(hevc, track.stream.codec_config, std::nullopt).scanType, I);
}

TEST(InspectionPicture, FieldCountAgainstTheCodecsScanType) {
    struct Case {
        std::uint8_t interlace_mode; // 0 progressive, 1 interlaced, 3 unknown
        std::uint8_t field_count;
        std::optional<ScanType> expected;
    };
    // When the codec does not know, the box decides: {3, 1} is progressive. When both speak they
    // must agree: {0, 2} and {1, 1} give nothing. Field counts other than 1 and 2 say nothing, so
    // {0, 0} and {1, 3} keep the codec's answer.
    const Case cases[] = {
        {3, 1, P}, {3, 2, I}, {0, 1, P}, {0, 2, {}}, {1, 1, {}}, {1, 2, I}, {0, 0, P}, {1, 3, I},
    };
    for (const Case& c : cases) {
        ProResFrameHeader header;
        header.interlace_mode = c.interlace_mode;
        auto prores = entry("apch");
        prores.visual->fiel = isobmff::FieldHandlingBox{c.field_count, 0};
        // The message casts the codes to int because a stream prints std::uint8_t as a character.
        EXPECT_EQ(describe_picture(prores, {}, header).scanType, c.expected)
            << int(c.interlace_mode) << " " << int(c.field_count);
    }
}

TEST(InspectionPicture, ProResHeaderCodes) {
    ProResFrameHeader header;
    // Mode 2 counts as interlaced, just like mode 1 in the previous test.
    header.interlace_mode = 2;
    header.color_primaries = 9;
    header.transfer_characteristic = 16;
    header.matrix_coefficients = 9;
    EXPECT_EQ(describe_picture(entry("ap4h"), {}, header), (Facts{{}, I, 9, 16, 9, {}}));

    // 0 and 2 are unspecified for primaries and transfer, 2 and 3 for the matrix; matrix 0 is
    // the identity matrix, a real code.
    header = {};
    // Not a known mode, so it leaves the scan type empty.
    header.interlace_mode = 5;
    header.color_primaries = 0;
    header.transfer_characteristic = 2;
    header.matrix_coefficients = 0;
    EXPECT_EQ(describe_picture(entry("apcn"), {}, header), (Facts{{}, {}, {}, {}, 0, {}}));
    header.matrix_coefficients = 3;
    // Matrix 3 is now unspecified as well, so no fact is left.
    EXPECT_EQ(describe_picture(entry("apcn"), {}, header), Facts{});

    // Without a header a ProRes description gets its facts from the boxes alone.
    auto prores = entry("apcn");
    prores.visual->colr = colr("nclc", 1, 1, 1);
    EXPECT_EQ(describe_picture(prores, {}, std::nullopt), (Facts{{}, {}, 1, 1, 1, {}}));
}

} // namespace
