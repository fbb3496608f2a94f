/*
 * Pins down the JSON text the engine writes for inspections, scan reports and progress, and how it
 * reads a scan method back in. Two builders make fully filled records; one test compares the whole
 * text byte for byte, so key order and number format count, and others parse the same output to
 * check its structure. The last tests call the low-level number and string writers directly with
 * edge values. Each text is also checked with nlohmann::json, a reader independent of the writer.
 */
#include "qc/records_json.hpp"

#include "records/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

namespace {

using namespace qc;
// JSON has no spelling for NaN or infinity, so these two feed the cases where the writer must put
// null instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every text a writer makes must be one JSON value that a strict reader accepts.
void expect_valid_json(const std::string& text) {
    // accept() only checks the grammar and returns a bool, so a malformed text shows up as a
    // failed expectation with the text printed, not as an exception.
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
}

// Most numbers here differ from each other, so two swapped fields would change the expected text.
// The three color codes are equal and would not reveal a swap.
InspectedFrame still() {
    InspectedFrame f;
    f.frameNumber = 13;
    f.mediaSeconds = 0.5005;
    f.width = 1920;
    f.height = 1080;
    f.chroma = "4:2:2";
    f.outputBits = 10;
    f.colorCodes = {1, 1, 1};
    f.lumaMin = 64;
    f.lumaMax = 940;
    f.decodeMs = 7;
    f.preview = "data:image/png;base64,iVBORw0KGgo=";
    return f;
}

// The three audio tracks cover the three states of a sample: absent (null), read ("Ok") and failed
// ("Err"). The two video samples cover a good and a failed outcome.
MovieInspection movie_with_video() {
    MovieInspection m;
    // The quotes in the name make the writer escape text inside a record, not just in the string
    // test further down.
    m.fileName = "clip \"A\".mov";
    // Larger than 4294967295, so a size squeezed into 32 bits would come out with other digits.
    m.fileBytes = 123456789012;
    m.durationSeconds = 12.5;
    m.brand = "qt";
    m.elapsedMs = 42;
    VideoTrack v;
    v.nativeAv = true;
    v.builtInScan = true;
    v.fourcc = "apch";
    v.profile = "ProRes 422 HQ";
    v.width = 1920;
    v.height = 1080;
    v.frameCount = 300;
    v.averageFps = 24.0;
    v.hasTimecode = true;
    v.picture = {10, ScanType::Progressive, 1, 1, 1, false};
    v.samples.push_back({0.5, still()});
    // An unreadable sample keeps its place in the list: the NaN target becomes null and the
    // outcome becomes an "Err" object holding the message.
    v.samples.push_back({kNaN, qc::fail("The sample could not be read.")});
    // These two values are set so that their absence from the JSON proves the writer leaves them
    // out, not that they were empty.
    v.trackIndex = 3;
    v.timeScale = 24000;
    m.video = v;
    m.requiresPlaybackCopy = false;

    AudioTrack not_inspected{
        1, "pcm_s24le", 48000, 2, "stereo", std::nullopt, AudioReaderClass::Pcm};
    AudioTrack inspected{
        2, "aac", 48000, 2, "stereo", AudioSample{0.25, 1024, {0.5, 1.0}}, AudioReaderClass::Aac};
    // The explicit ItemOutcome makes the optional hold a failed outcome, which is written as an
    // "Err" object. An empty optional would be written as null, as for the first track.
    AudioTrack failed{5,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      ItemOutcome<AudioSample>(qc::fail("The selected audio sample is not PCM.")),
                      AudioReaderClass::Other};
    m.audio = {not_inspected, inspected, failed};
    return m;
}

// Video and audio findings alternate, so the expected text also shows that the writer keeps the
// order of the list and picks the right fields for each variant.
ScanReport report_with_everything() {
    ScanReport r;
    r.decoder = ScanDecoder::Ffmpeg;
    r.frames = 1440;
    r.durationSeconds = 60.06;
    r.elapsedMs = 1234;
    const AudioFinding silent{AudioFindingKind::SilentChannel, 0, 60.06, 2, {1, 2}};
    // A dropout without channels must still give an empty "channels" array, not a missing key.
    const AudioFinding dropout{AudioFindingKind::AudioDropout, 20, 20.5, 3, {}};
    r.findings.emplace_back(VideoFinding{VideoFindingKind::BlackPicture, 0, 1.5, 1, 36, true});
    r.findings.emplace_back(silent);
    r.findings.emplace_back(
        VideoFinding{VideoFindingKind::PossibleGlitch, 10.01, 10.0517, 241, 1, false});
    r.findings.emplace_back(dropout);
    r.audio.checkedTracks = {2, 3};
    r.audio.ffmpegTracks = {3};
    r.audio.nativeAudioTracks = {2};
    r.audio.skippedTracks = {{4, SkipReason::RequiresFfmpeg, "ignored"},
                             {5, SkipReason::ReadFailed, "The packet is damaged."}};
    // Covers the six loudness states, with "measured" twice. Track 3 has a NaN loudness, so its
    // "lufs" key stays but is null, while track 6 has no such key at all. Track 7 has an infinite
    // peak, which is written as null just like a missing one. Track 9 has a peak of 0.0, which
    // must come out as 0 and not be taken for a missing value.
    r.audio.measurements = {
        {2, LoudnessStatus::measured(-23.04), -1.5},
        {3, LoudnessStatus::measured(kNaN), std::nullopt},
        {6, {LoudnessState::BelowGate, 0}, std::nullopt},
        {7, {LoudnessState::TooShort, 0}, kInf},
        {8, {LoudnessState::UnknownLayout, 0}, std::nullopt},
        {9, {LoudnessState::Clipped, 0}, 0.0},
        {10, {LoudnessState::Unavailable, 0}, std::nullopt},
    };
    return r;
}

// Compares complete texts, so a renamed, moved or added key fails here even if the JSON still
// parses to the same data.
TEST(RecordsJson, WritesRecordsByteExact) {
    MovieInspection without_video;
    without_video.fileName = "";
    without_video.fileBytes = 0;
    without_video.requiresPlaybackCopy = true;

    // Starts from the full movie and empties it, so the video object itself stays. Missing
    // optional facts must become null and the emptied lists must become [], with no key dropped.
    MovieInspection video_without_samples = movie_with_video();
    video_without_samples.video->samples.clear();
    video_without_samples.video->fourcc = std::nullopt;
    video_without_samples.video->profile = std::nullopt;
    video_without_samples.video->width = std::nullopt;
    video_without_samples.video->height = std::nullopt;
    video_without_samples.video->averageFps = std::nullopt;
    // An empty picture is still written as an object, with its six fields null.
    video_without_samples.video->picture = {};
    video_without_samples.durationSeconds = std::nullopt;
    video_without_samples.brand = std::nullopt;
    video_without_samples.audio.clear();

    // In the picture phase no audio track is current, so the track and its index are null, yet the
    // number of audio tracks is already sent.
    ScanProgress picture_phase;
    picture_phase.frames = 0;
    picture_phase.scannedSeconds = 0;
    picture_phase.durationSeconds = std::nullopt;
    picture_phase.optimizing = true;
    picture_phase.audioTrackCount = 2;

    ScanProgress audio_phase;
    audio_phase.decoder = ScanDecoder::Ffmpeg;
    audio_phase.frames = 1440;
    audio_phase.scannedSeconds = 30.25;
    audio_phase.durationSeconds = 60.06;
    // The track number and its index are different things: track 3 is here the second of two audio
    // tracks, so the index is 2 and counts from one.
    audio_phase.audioTrack = 3;
    audio_phase.audioTrackIndex = 2;
    audio_phase.audioTrackCount = 2;

    struct Case {
        const char* name;
        std::string written;
        const char* expected;
    };
    // Adjacent raw literals join into one string without any space between them, so a line may
    // break in the middle of an object. The expected text must hold no whitespace outside its
    // strings.
    const Case cases[] = {
        {"movie with video", serialize_movie_inspection(movie_with_video()),
         R"({"fileName":"clip \"A\".mov","fileBytes":123456789012,"durationSeconds":12.5,)"
         R"("brand":"qt","elapsedMs":42,"video":{"nativeAv":true,"builtInScan":true,)"
         R"("fourcc":"apch","profile":"ProRes 422 HQ","width":1920,"height":1080,)"
         R"("frameCount":300,"averageFps":24,"hasTimecode":true,"picture":{"bitDepth":10,)"
         R"("scanType":"progressive","colorPrimaries":1,"colorTransfer":1,"colorMatrix":1,)"
         R"("fullRange":false},"samples":[{"targetSeconds":0.5,"outcome":{"Ok":{"frameNumber":13,)"
         R"("mediaSeconds":0.5005,"width":1920,"height":1080,"chroma":"4:2:2","outputBits":10,)"
         R"("colorCodes":[1,1,1],"lumaMin":64,"lumaMax":940,"decodeMs":7,)"
         R"("preview":"data:image/png;base64,iVBORw0KGgo="}}},{"targetSeconds":null,)"
         R"("outcome":{"Err":"The sample could not be read."}}]},"requiresPlaybackCopy":false,)"
         R"("audio":[{"trackNumber":1,"codec":"pcm_s24le","sampleRate":48000,"channels":2,)"
         R"("layout":"stereo","sample":null},{"trackNumber":2,"codec":"aac","sampleRate":48000,)"
         R"("channels":2,"layout":"stereo","sample":{"Ok":{"mediaSeconds":0.25,"frames":1024,)"
         R"("peaks":[0.5,1]}}},{"trackNumber":5,"codec":null,"sampleRate":null,"channels":null,)"
         R"("layout":null,"sample":{"Err":"The selected audio sample is not PCM."}}]})"},
        {"video without samples or optional facts",
         serialize_movie_inspection(video_without_samples),
         R"({"fileName":"clip \"A\".mov","fileBytes":123456789012,"durationSeconds":null,)"
         R"("brand":null,"elapsedMs":42,"video":{"nativeAv":true,"builtInScan":true,)"
         R"("fourcc":null,"profile":null,"width":null,"height":null,"frameCount":300,)"
         R"("averageFps":null,"hasTimecode":true,"picture":{"bitDepth":null,"scanType":null,)"
         R"("colorPrimaries":null,"colorTransfer":null,"colorMatrix":null,"fullRange":null},)"
         R"("samples":[]},"requiresPlaybackCopy":false,"audio":[]})"},
        {"movie without video", serialize_movie_inspection(without_video),
         R"({"fileName":"","fileBytes":0,"durationSeconds":null,"brand":null,"elapsedMs":0,)"
         R"("video":null,"requiresPlaybackCopy":true,"audio":[]})"},
        {"scan report", serialize_scan_report(report_with_everything()),
         R"({"decoder":"ffmpeg","videoToolbox":false,"frames":1440,"durationSeconds":60.06,)"
         R"("elapsedMs":1234,"findings":[{"kind":"blackPicture","startSeconds":0,)"
         R"("endSeconds":1.5,"firstFrame":1,"frameCount":36,"atBoundary":true},)"
         R"({"kind":"silentChannel","startSeconds":0,"endSeconds":60.06,"trackNumber":2,)"
         R"("channels":[1,2]},{"kind":"possibleGlitch","startSeconds":10.01,)"
         R"("endSeconds":10.0517,"firstFrame":241,"frameCount":1,"atBoundary":false},)"
         R"({"kind":"audioDropout","startSeconds":20,"endSeconds":20.5,"trackNumber":3,)"
         R"("channels":[]}],"audio":{"checkedTracks":[2,3],"ffmpegTracks":[3],)"
         R"("nativeAudioTracks":[2],"skippedTracks":[{"trackNumber":4,"reason":"requiresFfmpeg"},)"
         R"({"trackNumber":5,"reason":"readFailed","detail":"The packet is damaged."}],)"
         R"("measurements":[{"trackNumber":2,"integratedLoudness":{"status":"measured",)"
         R"("lufs":-23.04},"truePeakDbtp":-1.5},{"trackNumber":3,"integratedLoudness":)"
         R"({"status":"measured","lufs":null},"truePeakDbtp":null},{"trackNumber":6,)"
         R"("integratedLoudness":{"status":"belowGate"},"truePeakDbtp":null},{"trackNumber":7,)"
         R"("integratedLoudness":{"status":"tooShort"},"truePeakDbtp":null},{"trackNumber":8,)"
         R"("integratedLoudness":{"status":"unknownLayout"},"truePeakDbtp":null},)"
         R"({"trackNumber":9,"integratedLoudness":{"status":"clipped"},"truePeakDbtp":0},)"
         R"({"trackNumber":10,"integratedLoudness":{"status":"unavailable"},)"
         R"("truePeakDbtp":null}]}})"},
        {"empty scan report", serialize_scan_report(ScanReport{}),
         R"({"decoder":"nativeAv","videoToolbox":false,"frames":0,"durationSeconds":0,)"
         R"("elapsedMs":0,"findings":[],"audio":{"checkedTracks":[],"ffmpegTracks":[],)"
         R"("nativeAudioTracks":[],"skippedTracks":[],"measurements":[]}})"},
        {"progress in the picture phase", serialize_scan_progress(picture_phase),
         R"({"decoder":"nativeAv","videoToolbox":false,"frames":0,"scannedSeconds":0,)"
         R"("durationSeconds":null,"retrying":false,"optimizing":true,"audioTrack":null,)"
         R"("audioTrackIndex":null,"audioTrackCount":2})"},
        {"progress in the audio phase", serialize_scan_progress(audio_phase),
         R"({"decoder":"ffmpeg","videoToolbox":false,"frames":1440,"scannedSeconds":30.25,)"
         R"("durationSeconds":60.06,"retrying":false,"optimizing":false,"audioTrack":3,)"
         R"("audioTrackIndex":2,"audioTrackCount":2})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.written, c.expected) << c.name;
        // Equality alone would also pass if the hand-written expected text were itself not valid
        // JSON.
        expect_valid_json(c.written);
    }
}

TEST(RecordsJson, EngineOnlyFieldsAndVariantKeysStayOut) {
    // The search runs over the raw text, so it finds a name at any depth. It would also hit a
    // string value, so the fixture's texts must not contain these words.
    const std::string movie = serialize_movie_inspection(movie_with_video());
    for (const char* key : {"trackIndex", "timeScale", "readerClass"})
        EXPECT_EQ(movie.find(key), std::string::npos) << key;

    // The parsed report is const, and operator[] on a const object needs the key to exist. Whether
    // a key is absent is therefore tested with size() or contains().
    const auto report = nlohmann::json::parse(serialize_scan_report(report_with_everything()));
    // A skipped track has `detail` only with "readFailed" (even when a detail text is held).
    EXPECT_EQ(report["audio"]["skippedTracks"][0].size(), 2u);
    EXPECT_EQ(report["audio"]["skippedTracks"][1]["detail"], "The packet is damaged.");
    // `lufs` only with "measured".
    for (const auto& m : report["audio"]["measurements"])
        EXPECT_EQ(m["integratedLoudness"].contains("lufs"),
                  m["integratedLoudness"]["status"] == "measured");
    // Findings are untagged: only the audio ones carry trackNumber.
    for (const auto& f : report["findings"]) {
        const bool audio = f["kind"] == "silentChannel" || f["kind"] == "audioDropout";
        EXPECT_EQ(f.contains("trackNumber"), audio);
        // The exact sizes catch extra keys too. Both kinds have kind, startSeconds and endSeconds;
        // audio adds trackNumber and channels for 5, video adds firstFrame, frameCount and
        // atBoundary for 6.
        EXPECT_EQ(f.size(), audio ? 5u : 6u);
    }
}

TEST(RecordsJson, NonFiniteValuesAreNullAndNeighboursKept) {
    // Three channels with peaks 0.25, NaN and minus infinity must give [0.25,null,null]. The bad
    // values keep their places, so a peak's position still tells its channel.
    AudioTrack track{1,
                     "pcm_s16le",
                     48000,
                     3,
                     "2.1",
                     AudioSample{kInf, 10, {0.25, kNaN, -kInf}},
                     AudioReaderClass::Pcm};
    MovieInspection m;
    m.durationSeconds = kNaN;
    m.audio = {track};
    VideoTrack v;
    // This optional does hold a value, but an infinite one; the JSON does not distinguish it from
    // a missing frame rate.
    v.averageFps = kInf;
    m.video = v;
    const auto json = nlohmann::json::parse(serialize_movie_inspection(m));
    EXPECT_TRUE(json["durationSeconds"].is_null());
    EXPECT_TRUE(json["video"]["averageFps"].is_null());
    const auto& sample = json["audio"][0]["sample"]["Ok"];
    EXPECT_TRUE(sample["mediaSeconds"].is_null());
    EXPECT_EQ(sample["peaks"].dump(), "[0.25,null,null]");

    ScanReport r;
    r.durationSeconds = -kInf;
    // A finding with two unusable times is still listed; only the times become null.
    r.findings.push_back(VideoFinding{VideoFindingKind::BlackPicture, kNaN, kInf, 1, 1, false});
    const auto report = nlohmann::json::parse(serialize_scan_report(r));
    EXPECT_TRUE(report["durationSeconds"].is_null());
    EXPECT_TRUE(report["findings"][0]["startSeconds"].is_null());
    EXPECT_TRUE(report["findings"][0]["endSeconds"].is_null());

    ScanProgress p;
    p.scannedSeconds = kNaN;
    p.durationSeconds = kInf;
    // Searching for both keys side by side checks the two values and their order in one step.
    EXPECT_NE(serialize_scan_progress(p).find(R"("scannedSeconds":null,"durationSeconds":null)"),
              std::string::npos);
}

// The elapsed time is a 128-bit integer. The raw text is searched because nlohmann::json turns
// integers beyond 64 bits into doubles, which would lose the last digits.
TEST(RecordsJson, ElapsedMsIsWrittenInFullUpTo39Digits) {
    struct Case {
        u128 value;
        const char* digits;
    };
    // Inverting zero sets all 128 bits, which gives the largest value, 2^128 - 1, with 39 digits.
    const u128 max = ~u128{0};
    // 2^64 is 18446744073709551616, so this is that number plus 5. A writer that kept only the low
    // 64 bits would print 5.
    const u128 above_u64 = (u128{1} << 64) + 5;
    for (const Case c : {Case{0, "0"},
                         {9, "9"},
                         {10, "10"},
                         {above_u64, "18446744073709551621"},
                         {max, "340282366920938463463374607431768211455"}}) {
        ScanReport r;
        r.elapsedMs = c.value;
        const std::string json = serialize_scan_report(r);
        // The comma after the digits marks their end; without it, an expected "10" would also
        // match a longer number such as 100.
        EXPECT_NE(json.find(std::string("\"elapsedMs\":") + c.digits + ","), std::string::npos)
            << c.digits;
        expect_valid_json(json);
    }
}

// append_double adds to the end of the given string, so starting with an empty one yields just the
// number's text.
std::string number(double value) {
    std::string out;
    json::append_double(out, value);
    return out;
}

// JavaScript prints the shortest digits that still read back to the same double, and uses an
// exponent only for very large or very small values.
TEST(RecordsJson, DoublesAreWrittenAsJavaScriptWritesThem) {
    struct Case {
        double value;
        const char* text;
    };
    // The pairs sit on both sides of the format limits: 1e20 is written out in full but 1e21 gets
    // an exponent, and 1e-6 is written out but 1.5e-7 is not. Whole values lose their ".0". Minus
    // zero departs from JavaScript, which prints it as 0 and would lose the sign.
    const Case cases[] = {
        {2.0, "2"},
        {-0.5, "-0.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1.0 / 24.0, "0.041666666666666664"},
        {123456.789, "123456.789"},
        {100000, "100000"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {1e-6, "0.000001"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {0.0, "0"},
        {-0.0, "-0"}, // reads back to the same double
        {kNaN, "null"},
        {kInf, "null"},
        {-kInf, "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(number(c.value), c.text) << c.text;
}

TEST(RecordsJson, EveryFiniteDoubleReadsBackExactly) {
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns spread over the whole exponent range, including subnormal values,
        // whereas random numbers from a plain interval would mostly share a few exponents.
        std::uint64_t bits = random();
        double value;
        // Copying the bytes is the defined way to view an integer's bits as a double; a pointer
        // cast would break the aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        // NaN and infinity are written as null and cannot be read back, so these patterns are
        // skipped.
        if (!std::isfinite(value))
            continue;
        const std::string text = number(value);
        // ASSERT stops at the first bad value, so a broken writer does not print thousands of
        // failures.
        ASSERT_TRUE(nlohmann::json::accept(text)) << text;
        const double back = std::strtod(text.c_str(), nullptr);
        // Compares bits instead of using ==, because == would accept 0 where -0 was written.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

TEST(RecordsJson, StringsAreEscapedAndAlwaysValidUtf8) {
    struct Case {
        std::string text;
        const char* json;
    };
    // The text with a NUL needs its length, 6, or it would end after "a". In it, 0x7f passes
    // through unescaped, as does the slash in the case before. For bad UTF-8 the number of
    // replacements matters: E2 80 is the start of a valid character, so the pair gives one, but A0
    // may not follow ED, so ED A0 80 gives three.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\" \\ /", R"("say \"hi\" \\ /")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("a\0b\x01\x1f\x7f", 6), "\"a\\u0000b\\u0001\\u001f\x7f\""},
        {"Don’t × 4:2:2 … 🎬", "\"Don’t × 4:2:2 … 🎬\""},
        // Each ill-formed sequence (maximal subpart) becomes one U+FFFD; the rest is kept.
        {"bad \xff end", "\"bad \xEF\xBF\xBD end\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // overlong lead
        {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // overlong 3-byte
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // > U+10FFFF
        {"\xE2\x80x", "\"\xEF\xBF\xBDx\""},   // truncated: one replacement for the subpart
        {"\xF0\x9F\x8E", "\"\xEF\xBF\xBD\""}, // truncated at the end of the text
        {"\x80\"", "\"\xEF\xBF\xBD\\\"\""},   // stray continuation, then a quote
    };
    for (const Case& c : cases) {
        std::string out;
        // append_string adds the surrounding quotes itself, so its output is a complete JSON value
        // that accept() can check.
        json::append_string(out, c.text);
        EXPECT_EQ(out, c.json) << c.json;
        ASSERT_TRUE(nlohmann::json::accept(out)) << c.json;
    }

    // Repeats the hard cases through a whole record: an invalid byte, a quote and a newline in the
    // name, and a NUL inside the brand, which needs the explicit length 3.
    MovieInspection m;
    m.fileName = "\xff\"\n";
    m.brand = std::string("q\0t", 3);
    expect_valid_json(serialize_movie_inspection(m));
}

TEST(RecordsJson, ScanMethodIsReadExactly) {
    struct Case {
        nlohmann::json value;
        std::optional<ScanMethod> method;
    };
    // Only the three exact spellings count: other letter case, a leading space or an empty text is
    // refused. A number or null must also give an error result, not an exception.
    const Case cases[] = {
        {"automatic", ScanMethod::Automatic},
        {"builtIn", ScanMethod::BuiltIn},
        {"compatibility", ScanMethod::Compatibility},
        {"builtin", std::nullopt},
        {"BuiltIn", std::nullopt},
        {"Automatic", std::nullopt},
        {"", std::nullopt},
        {" builtIn", std::nullopt},
        {1, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        const Result<ScanMethod> read = deserialize_scan_method(c.value);
        // ASSERT, because the lines below take the value or the error according to the expected
        // case, and reading the wrong one would not be valid.
        ASSERT_EQ(read.has_value(), c.method.has_value()) << c.value.dump();
        // rfind with position 0 can match only at the very start, so a result of 0 means the
        // message begins with this prefix. The rest depends on the value and is not compared here.
        if (c.method)
            EXPECT_EQ(*read, *c.method);
        else
            EXPECT_EQ(read.error().rfind("invalid args `method` for command `scan_movie`: ", 0), 0u)
                << read.error();
    }
    // Checks one message in full: it quotes the refused text and lists the accepted spellings.
    EXPECT_EQ(deserialize_scan_method(std::string_view("builtin")).error(),
              "invalid args `method` for command `scan_movie`: unknown variant `builtin`, expected "
              "one of `automatic`, `builtIn`, `compatibility`.");
}

} // namespace
