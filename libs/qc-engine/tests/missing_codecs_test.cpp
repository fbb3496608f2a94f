// The decoders' libraries are opened at run time. When one cannot be opened, every decode that
// needs it says which library and why, after its own step. The loader reads LD_LIBRARY_PATH
// when the process starts, so the failing cases run in a child: this test binary again, pointed
// at a folder whose library file is empty.
#include "decode/audio/audio_decoders.hpp"
#include "decode/libav/handles.hpp"
#include "picture_scan/video/video_scan.hpp"
#include "prores_test_support.hpp"
#include "qc/prores.hpp"

#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

extern "C" {
#include <libavutil/error.h>
}

namespace {

struct ErrorText {
    int code;
    const char* text;
};
// libavutil's texts, which its stand-in gives as well when libavutil is missing.
const ErrorText kErrorTexts[] = {
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR(ENOMEM), "Cannot allocate memory"},
    {AVERROR(EINVAL), "Invalid argument"},
};

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void expect_missing(const std::string& error, const std::string& step) {
    // e.g. "Decoding ProRes: libavcodec could not be opened: /tmp/…/libavcodec.so.59: file too short"
    const std::string library = env("QC_MISSING_LIBRARY");
    EXPECT_EQ(error.rfind(step + ": " + library + " could not be opened: ", 0), 0u) << error;
    EXPECT_NE(error.find(std::string(env("QC_MISSING_FILE")) + ": file too short"),
              std::string::npos)
        << error;
}

// Run only in the child that MissingCodecLibraries starts.
TEST(MissingCodecLibraries, DISABLED_InChild) {
    ASSERT_STRNE(env("QC_MISSING_LIBRARY"), "");

    const auto samples = prores_test::prores_samples(env("QC_MISSING_PRORES"));
    ASSERT_EQ(samples.size(), 1u);
    qc::ProResDecoder decoder;
    const auto still = qc::decode_prores_sample(decoder, samples[0], 0);
    ASSERT_FALSE(still);
    expect_missing(still.error(), "Decoding ProRes");

    qc::FrameCallback on_frame = [](qc::AnalysisFrame) -> qc::Result<void> { return {}; };
    const auto scan = qc::scan_video_builtin(env("QC_MISSING_H264"), 0, 8, 8, {}, on_frame);
    ASSERT_FALSE(scan);
    expect_missing(scan.error(), "Opening the built-in decoder");

    const auto audio = qc::make_native_audio_reader("mp4a", std::vector<std::uint8_t>{0x11, 0x90});
    ASSERT_FALSE(audio);
    expect_missing(audio.error(), "Opening the audio decoder");

    for (const ErrorText& e : kErrorTexts)
        EXPECT_EQ(qc::av::error_text(e.code), e.text);
}

TEST(MissingCodecLibraries, EveryDecodeSaysWhichLibraryAndWhy) {
    // Real libavutil first: the stand-in's texts are its texts.
    for (const ErrorText& e : kErrorTexts)
        EXPECT_EQ(qc::av::error_text(e.code), e.text);

    const auto prores = prores_test::prores_movie("missing_codecs_prores.mov", 3, "yuv422p10le",
                                                  {}, "64x48");
    const auto h264 = qc_test::ffmpeg_movie(
        "missing_codecs_h264.mov",
        {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.2", "-c:v", "libx264"});
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // The names the engine opens them by, from the build.
    const std::string files[] = {QC_AVCODEC_SONAME, QC_AVUTIL_SONAME};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        qc_test::TempDir dir;
        qc_test::write_file(dir / file, {});
        const auto child = qc_test::run_command(
            {"env", "LD_LIBRARY_PATH=" + dir.path().string(),
             "QC_MISSING_LIBRARY=" + file.substr(0, file.find('.')),
             "QC_MISSING_FILE=" + (dir / file).string(), "QC_MISSING_PRORES=" + prores.string(),
             "QC_MISSING_H264=" + h264.string(), self.string(),
             "--gtest_filter=MissingCodecLibraries.DISABLED_InChild",
             "--gtest_also_run_disabled_tests"});
        EXPECT_EQ(child.exit_code, 0) << child.output << child.errors;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
    }
}

} // namespace
