/*
 * Checks ProRes decoding against ffmpeg, first as raw planes from decode_prores_sample and then as
 * reduced, timed images from decode_prores_frame. A ProResDecoder is passed into each call and
 * carries state between frames, so the tests reuse it across profiles, after failures and within a
 * thread. Error texts are compared in full, because they show which stage refused the frame: the
 * header reader or the decoder.
 */
#include "prores_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace prores_test;

namespace {

TEST(ProResDecode, MatchesFfmpegForEveryProfile) {
    // The bit depth expected from the decoder can differ from that of the encoder's input: the
    // 4444 profiles take 10-bit pixels here and decode to 12 bits. The reference is therefore
    // requested in ffmpeg_output, not in pix_fmt.
    struct Case {
        const char* name;
        int profile;
        const char* pix_fmt;
        unsigned bits;
        const char* ffmpeg_output;
        std::size_t planes;
    };
    const Case cases[] = {
        {"dec_proxy.mov", 0, "yuv422p10le", 10, "yuv422p10le", 3},
        {"dec_lt.mov", 1, "yuv422p10le", 10, "yuv422p10le", 3},
        {"dec_standard.mov", 2, "yuv422p10le", 10, "yuv422p10le", 3},
        {"dec_hq.mov", 3, "yuv422p10le", 10, "yuv422p10le", 3},
        {"dec_4444.mov", 4, "yuv444p10le", 12, "yuv444p12le", 3},
        {"dec_4444xq.mov", 5, "yuv444p10le", 12, "yuv444p12le", 3},
        {"dec_4444_alpha.mov", 4, "yuva444p10le", 12, "yuva444p12le", 4},
    };
    // Twice, through one decoder: it is kept from a frame of another profile (the 4444 ones
    // share one output depth) or made anew (a 422 frame after a 4444 one).
    qc::ProResDecoder decoder;
    // The second round begins with a 4:2:2 proxy frame right after the 4444 frame with alpha that
    // ended the first.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A width of 318 is not a multiple of 16, so the coded picture is wider than the
            // visible one.
            const auto movie = prores_movie(c.name, c.profile, c.pix_fmt, {}, "318x240");
            const auto samples = prores_samples(movie);
            ASSERT_EQ(samples.size(), 1u);
            const auto frame = qc::decode_prores_sample(decoder, samples[0], 0);
            ASSERT_TRUE(frame) << frame.error();
            EXPECT_EQ(frame->bit_depth, c.bits);
            ASSERT_EQ(frame->planes.size(), c.planes);

            const Bytes expected = ffmpeg_decode(movie, c.ffmpeg_output);
            // In this table 12 bits always goes with 4:4:4, whose chroma is full width; the 4:2:2
            // rows have 318 ÷ 2 = 159 chroma samples.
            const std::size_t chroma = c.bits == 12 ? 318 : 159;
            std::size_t at = 0;
            for (std::size_t p = 0; p < c.planes; ++p) {
                // Planes 1 and 2 are chroma; luma and the optional alpha plane 3 span the whole
                // width.
                const std::size_t width = p == 1 || p == 2 ? chroma : 318;
                const auto& plane = frame->planes[p];
                ASSERT_GE(plane.stride, width * 2);
                ASSERT_GE(plane.bytes.size(), plane.stride * 240);
                // The reference is packed without padding, so its offset moves on by the visible
                // row while the decoded plane moves on by its stride. Only visible samples are
                // compared.
                for (std::size_t y = 0; y < 240; ++y, at += width * 2) {
                    ASSERT_LE(at + width * 2, expected.size());
                    ASSERT_TRUE(std::equal(plane.bytes.begin() + y * plane.stride,
                                           plane.bytes.begin() + y * plane.stride + width * 2,
                                           expected.begin() + at))
                        << "plane " << p << " row " << y;
                }
            }
            // Catches reference data left over. A 4:2:2 frame uses 318 × 240 × 2 bytes of luma and
            // as many for both chroma planes, 305280 in all.
            EXPECT_EQ(at, expected.size());
        }
}

TEST(ProResDecode, ReportsHeaderAndDecoderFailures) {
    const auto samples = prores_samples(prores_movie("dec_fail.mov", 3, "yuv422p10le"));
    ASSERT_EQ(samples.size(), 1u);

    qc::ProResDecoder decoder;
    Bytes wrong_tag = samples[0];
    // Bytes 0 to 3 hold the frame size and bytes 4 to 7 the tag.
    wrong_tag[4] = 'x';
    EXPECT_EQ(qc::decode_prores_sample(decoder, wrong_tag, 0).error(),
              "Reading the ProRes header: The frame does not start with the \"icpf\" tag.");

    // A frame cut off after its header: the header reads, the picture does not.
    Bytes cut(samples[0].begin(), samples[0].begin() + 8 + 148 + 4);
    // The stored big-endian size must shrink with the sample, or the header reader would refuse
    // the frame for its size. The new length is 8 + 148 + 4 = 160, which fits the last byte.
    cut[0] = 0, cut[1] = 0, cut[2] = 0, cut[3] = static_cast<std::uint8_t>(cut.size());
    // Makes sure that the error below comes from the decoder and not from the header.
    ASSERT_TRUE(qc::parse_prores_frame(cut));
    // The decoder's own log stays quiet: the error text says it all.
    testing::internal::CaptureStderr();
    EXPECT_EQ(qc::decode_prores_sample(decoder, cut, 0).error(),
              "Decoding ProRes: Invalid data found when processing input");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The failure costs nothing beyond that frame: the next one decodes.
    EXPECT_TRUE(qc::decode_prores_sample(decoder, samples[0], 0));
}

TEST(ProResDecodeFrame, ReducesAFrameAndTimesIt) {
    const auto samples = prores_samples(prores_movie("dec_job.mov", 2, "yuv422p10le"));
    ASSERT_EQ(samples.size(), 1u);
    qc::ProResDecoder decoder;
    // Presentation time 1500 and duration 40 count units of 1/1000 s, giving 1.5 s and 0.04 s. The
    // sample index 41 counts from 0 and is reported as frame 42.
    qc::ProResJob job{samples[0], 1500, 40, 41};
    const auto frame = qc::decode_prores_frame(decoder, job, 1, 1000, 24, 18);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_DOUBLE_EQ(frame->time, 1.5);
    ASSERT_TRUE(frame->duration);
    EXPECT_DOUBLE_EQ(*frame->duration, 0.04);
    EXPECT_EQ(frame->image.size(), 24u * 18 * 3);

    // A duration of 0 means unknown, so the frame carries none.
    job.duration = 0;
    EXPECT_FALSE(qc::decode_prores_frame(decoder, job, 1, 1000, 24, 18)->duration);

    job.bytes.resize(8 + 148 + 4);
    job.bytes[0] = 0, job.bytes[1] = 0, job.bytes[2] = 0, job.bytes[3] = 160;
    EXPECT_EQ(qc::decode_prores_frame(decoder, job, 1, 1000, 24, 18).error(),
              "Frame 42 at 1.500 s: Decoding ProRes: Invalid data found when processing input");
    // Damages the tag on top of the cut. The header is read first, so its error replaces the
    // decoder's.
    job.bytes[5] = 'x';
    // With a unit of 1001/24000 s, 20 units are 0.83417 s, printed as 0.834.
    job.presentation_time = 20;
    EXPECT_EQ(qc::decode_prores_frame(decoder, job, 1001, 24000, 24, 18).error(),
              "Frame 42 at 0.834 s: Reading the ProRes header: The frame does not start with "
              "the \"icpf\" tag.");
}

// The scan decodes up to four frames at once; each call must stand alone.
TEST(ProResDecodeFrame, GivesTheSameImagesOnSeveralThreads) {
    const auto samples =
        prores_samples(prores_movie("dec_threads.mov", 4, "yuv444p10le", {}, "320x240", 8));
    ASSERT_EQ(samples.size(), 8u);
    std::vector<std::vector<std::uint8_t>> alone;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        qc::ProResDecoder fresh; // a new decoder for each frame
        alone.push_back(
            qc::decode_prores_frame(fresh, {samples[i], 0, 1, 0}, 1, 25, 40, 30)->image);
    }
    // Then four at a time, each thread with its decoder kept from its earlier frames.
    std::vector<std::vector<std::uint8_t>> together(samples.size());
    {
        // The threads join when this block ends, so every image is in place before the comparison.
        std::vector<std::jthread> workers;
        for (std::size_t t = 0; t < 4; ++t)
            workers.emplace_back([&, t] {
                qc::ProResDecoder kept;
                // Thread t takes samples t and t + 4, so no two threads write the same element,
                // and the outer vector was sized beforehand and does not move.
                for (std::size_t i = t; i < samples.size(); i += 4)
                    together[i] =
                        qc::decode_prores_frame(kept, {samples[i], 0, 1, 0}, 1, 25, 40, 30)->image;
            });
    }
    EXPECT_EQ(together, alone);
    EXPECT_NE(alone[0], alone[7]); // the pattern moves, so the frames differ
}

} // namespace
