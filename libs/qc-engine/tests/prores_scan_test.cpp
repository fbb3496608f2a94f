/*
 * Checks the scan that reads ProRes samples from a movie, decodes them and hands the frames in
 * sample order to a callback. Some tests use real ffmpeg movies and the real decoder. Others write
 * small movies with placeholder samples and replace decoder and clock, which makes it visible
 * which thread decoded a sample and how the measurement turned out. With several workers the scan
 * goes batch by batch: the first full batch is decoded both ways and timed, and the faster way
 * serves the later full batches. Cancellation, edit lists and broken tables are tested on the same
 * built movies.
 */
#include "picture_scan/prores/scan_tools.hpp"
#include "prores_test_support.hpp"

#include "picture_scan/interframe/interframe.hpp"

#include "movie_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using isobmff_test::BoxWriter;
using isobmff_test::EditSpec;
using isobmff_test::TrackSpec;
using prores_test::Bytes;
using qc::AnalysisFrame;
using qc::ProResJob;
using qc::Result;

namespace {

// --- Movies -------------------------------------------------------------------------------

// 1.2 s at 10 frames per second; frames 4 to 7 (0.4 s to 0.7 s) are black.
fs::path movie_with_black_stretch() {
    // Frames lie 0.1 s apart, and the limits 0.35 and 0.75 fall halfway between two frames, so
    // rounding of the frame times cannot change which four are black.
    return qc_test::ffmpeg_movie(
        "proresscan-black.mov",
        {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=10:d=1.2", "-vf",
         "drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill:enable='between(t,0.35,0.75)'", "-c:v",
         "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le"});
}

// The format is a four-letter code plus the terminating zero, passed as an array so that its
// length is checked when compiling. With the default delta, 60 ticks at 600 per second make 0.1 s
// a sample.
TrackSpec video_track(const char (&format)[5], std::uint32_t samples, std::uint32_t delta = 60) {
    TrackSpec t;
    t.time_scale = 600;
    t.duration = std::uint64_t{samples} * delta;
    // The lambda keeps a reference to the format and runs later, when the movie is written. The
    // argument must therefore outlive the track, as a string literal does.
    t.entries = [&format](BoxWriter& w) { isobmff_test::write_visual_entry(w, format, 320, 180); };
    t.stts = {{samples, delta}};
    return t;
}

// A one-track movie whose samples follow 'moov' in an 'mdat', one sample per chunk. Without a
// movie header the 'moov' box holds the track alone. `adjust` may change the chunk offsets.
using OffsetChange = std::function<void(std::vector<std::uint64_t>&)>;
// The chunk offsets lie in 'moov', ahead of the data they point to, so their values depend on the
// size of the header that holds them. The header is written twice: once with placeholder offsets
// to learn its size, then with the real ones.
Bytes build_movie(TrackSpec track, const std::vector<Bytes>& samples, bool movie_header = true,
                  const OffsetChange& adjust = {}) {
    track.sizes.clear();
    for (const Bytes& s : samples)
        track.sizes.push_back(static_cast<std::uint32_t>(s.size()));
    // A single run from chunk 1 on: one sample per chunk, first sample description. Offset i is
    // thus the position of sample i.
    track.stsc = {{1, 1, 1}};
    auto write_header = [&](const std::vector<std::uint64_t>& offsets) {
        track.chunk_offsets = offsets;
        BoxWriter w;
        isobmff_test::write_ftyp(w, "qt  ");
        w.open("moov");
        if (movie_header)
            isobmff_test::write_mvhd(w, 600, track.duration);
        isobmff_test::write_trak(w, track);
        w.close();
        return w.take();
    };
    std::vector<std::uint64_t> placeholder(samples.size());
    // The change must be applied to the placeholders as well, since it may remove an entry. The
    // header would otherwise be measured with a larger table than the one finally written, and all
    // offsets would be off.
    if (adjust)
        adjust(placeholder);
    const std::size_t header_size = write_header(placeholder).size();
    std::vector<std::uint64_t> offsets;
    // The 8 bytes are the size and type of the 'mdat' box, which stand before the first sample.
    std::uint64_t at = header_size + 8;
    for (const Bytes& s : samples) {
        offsets.push_back(at);
        at += s.size();
    }
    if (adjust)
        adjust(offsets);
    // Has the measured size, because the offset table has the same number of entries in both
    // passes.
    Bytes file = write_header(offsets);
    BoxWriter mdat;
    mdat.open("mdat");
    for (const Bytes& s : samples)
        mdat.raw(s);
    mdat.close();
    const Bytes tail = mdat.take();
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// Sixteen bytes that repeat the sample's index. They are not ProRes, so these samples suit the
// fake decoder or a scan that fails before it decodes.
std::vector<Bytes> placeholder_samples(std::size_t count) {
    std::vector<Bytes> samples;
    for (std::size_t i = 0; i < count; ++i)
        samples.push_back(Bytes(16, static_cast<std::uint8_t>(i)));
    return samples;
}

// Moves one sample's chunk far past the end of the file.
OffsetChange move_outside(std::size_t sample) {
    // 1 << 30 is 1 GiB, while the built movies are a few kilobytes at most. The index is captured
    // by value because the lambda outlives this call.
    return [sample](std::vector<std::uint64_t>& offsets) { offsets[sample] = 1u << 30; };
}

// The file name is fixed, so a second movie in the same directory replaces the first.
fs::path write_movie(const qc_test::TempDir& dir, const Bytes& bytes) {
    const fs::path path = dir / "movie.mov";
    qc_test::write_file(path, bytes);
    return path;
}

// --- A decoder and a clock under the test's control ---------------------------------------

// Records every decode. The frame's 3-byte image is {sample index, 1 when decoded off the
// scan's thread, 0}, so the test can tell which decode a handed-over frame came from.
struct FakeDecoder {
    // Taken when the object is created, which must therefore happen on the thread that runs the
    // scan. Any other thread counts as a worker.
    std::thread::id scan_thread = std::this_thread::get_id();
    // Guards the four records below, which several workers may write at once.
    std::mutex mutex;
    std::map<std::uint32_t, int> on_scan_thread;
    std::map<std::uint32_t, int> on_workers;
    std::map<std::uint32_t, const qc::ProResDecoder*> worker_decoder; // by sample
    std::vector<const qc::ProResDecoder*> scan_thread_decoders;
    std::function<Result<void>(const ProResJob&)> hook; // may fail or throw

    // The returned function holds a pointer to this object, so the object must stay in place until
    // the scan ends.
    qc::prores_scan::DecodeFrame function() {
        return [this](qc::ProResDecoder& used, const ProResJob& job, std::uint64_t num,
                      std::uint64_t den, std::size_t, std::size_t) -> Result<AnalysisFrame> {
            const bool worker = std::this_thread::get_id() != scan_thread;
            {
                // The lock covers just the bookkeeping. The hook runs after it is released, so a
                // sleeping hook does not hold up the other workers, and a decode is counted even
                // if its hook then fails.
                std::lock_guard lock(mutex);
                ++(worker ? on_workers : on_scan_thread)[job.sample_index];
                if (worker)
                    worker_decoder[job.sample_index] = &used;
                else
                    scan_thread_decoders.push_back(&used);
            }
            if (hook)
                if (auto ok = hook(job); !ok)
                    return qc::fail(ok.error());
            AnalysisFrame frame;
            // Ticks times the unit num/den give seconds, as in the real decoder: 60 ticks at 1/600
            // give 0.1.
            frame.time = double(job.presentation_time) * double(num) / double(den);
            frame.duration = double(job.duration) * double(num) / double(den);
            frame.image = {static_cast<std::uint8_t>(job.sample_index), std::uint8_t(worker), 0};
            return frame;
        };
    }
};

// Answers the given instants, one per reading, then keeps answering the last one.
struct ScriptedClock {
    std::vector<std::chrono::milliseconds> readings;
    // Counts the readings even past the end of the script, so a test can tell how often the scan
    // looked at the clock.
    std::size_t next = 0;
    qc::prores_scan::Clock function() {
        return [this] {
            // Without a script the clock stands still at 0.
            const auto at = readings.empty() ? 0ms : readings[std::min(next, readings.size() - 1)];
            ++next;
            return std::chrono::steady_clock::time_point(at);
        };
    }
};

// Sequential 100 ms; parallel 50 ms wins, parallel 80 ms (1.25 × 80 = 100) does not.
const std::vector<std::chrono::milliseconds> kWorkersWin = {0ms, 100ms, 100ms, 150ms};
// The readings form pairs: 0 to 100 ms is the sequential half, and 100 to 180 ms the parallel one.
const std::vector<std::chrono::milliseconds> kWorkersLose = {0ms, 100ms, 100ms, 180ms};

// What the callback got: the time, and the first two bytes of the fake image read back as sample
// index and origin.
struct Handed {
    double time;
    int sample;
    bool from_worker;
};

struct ScanRun {
    Result<void> result;
    std::vector<Handed> frames;
};

// Runs the scan on the calling thread with the fake decoder and clock, and collects what it hands
// over. The fail_at_frame value counts from 1 and makes the callback refuse that frame.
ScanRun run_fake_scan(const fs::path& movie, unsigned workers, FakeDecoder& decoder,
                      ScriptedClock& clock, const qc::CancelFlag& cancel = {},
                      std::optional<int> fail_at_frame = {}) {
    ScanRun run{{}, {}};
    const std::thread::id scan_thread = std::this_thread::get_id();
    const qc::FrameCallback on_frame = [&](AnalysisFrame frame) -> Result<void> {
        // Frames may be decoded on workers, but the callback is entered on the scan's thread
        // alone, so it needs no lock.
        EXPECT_EQ(std::this_thread::get_id(), scan_thread);
        // Recorded before the refusal below, so a refused frame is part of the list.
        run.frames.push_back({frame.time, frame.image[0], frame.image[1] != 0});
        if (fail_at_frame && int(run.frames.size()) == *fail_at_frame)
            return qc::fail("The analysis refused this frame.");
        return {};
    };
    // Track 0 at 1 × 1, which matches the 3-byte image of the fake decoder.
    run.result = qc::prores_scan::scan_prores_video(movie, 0, 1, 1, workers, cancel, on_frame,
                                                    {decoder.function(), clock.function()});
    return run;
}

std::vector<int> handed_samples(const ScanRun& run) {
    std::vector<int> samples;
    for (const Handed& h : run.frames)
        samples.push_back(h.sample);
    return samples;
}

// The end is excluded: range(4, 8) is 4, 5, 6, 7.
std::vector<int> range(int first, int end) {
    std::vector<int> values;
    for (int i = first; i < end; ++i)
        values.push_back(i);
    return values;
}

// --- Real ProRes movies -------------------------------------------------------------------

struct RealScan {
    Result<void> result;
    std::vector<AnalysisFrame> frames;
};

// Runs the public entry point with the real decoder at 24 × 14. The track argument is an index
// counted from 0.
RealScan scan_real(const fs::path& movie, unsigned workers, std::uint64_t track = 0) {
    RealScan run{{}, {}};
    run.result = qc::scan_prores_video(movie, track, 24, 14, workers, qc::CancelFlag{},
                                       [&](AnalysisFrame frame) -> Result<void> {
                                           run.frames.push_back(std::move(frame));
                                           return {};
                                       });
    return run;
}

TEST(ProResScan, DecodesEveryFrameAtItsSampleTableTime) {
    const fs::path movie = movie_with_black_stretch();
    const RealScan one = scan_real(movie, 1);
    ASSERT_TRUE(one.result) << one.result.error();
    // 1.2 s at 10 frames per second.
    ASSERT_EQ(one.frames.size(), 12u);
    for (std::size_t i = 0; i < one.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(one.frames[i].time, 0.1 * double(i), 1e-9);
        ASSERT_TRUE(one.frames[i].duration);
        EXPECT_NEAR(*one.frames[i].duration, 0.1, 1e-9);
        EXPECT_EQ(one.frames[i].image.size(), 24u * 14u * 3u);
    }

    // Four workers on the real decoder hand over the very same frames, whichever way won.
    const RealScan four = scan_real(movie, 4);
    ASSERT_TRUE(four.result) << four.result.error();
    ASSERT_EQ(four.frames.size(), one.frames.size());
    for (std::size_t i = 0; i < one.frames.size(); ++i) {
        // Times are compared exactly, since both runs compute them from the same table entries by
        // the same steps.
        EXPECT_EQ(four.frames[i].time, one.frames[i].time);
        EXPECT_EQ(four.frames[i].image, one.frames[i].image);
    }
}

TEST(ProResScan, FramesFeedTheAnalysisWhichFindsTheBlackStretch) {
    // The analysis is told the frame rate and the length up front; the callback then feeds it
    // frame by frame and passes its errors back to the scan.
    qc::FrameAnalysis analysis = qc::new_frame_analysis(10.0, 1.2);
    const auto done = qc::scan_prores_video(
        movie_with_black_stretch(), 0, 24, 14, 2, qc::CancelFlag{},
        [&](AnalysisFrame frame) { return qc::push_analysis_frame(analysis, std::move(frame)); });
    ASSERT_TRUE(done) << done.error();
    const auto result = qc::finish_frame_analysis(std::move(analysis));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->frames, 12u);
    ASSERT_EQ(result->findings.size(), 1u);
    EXPECT_EQ(result->findings[0].kind, qc::VideoFindingKind::BlackPicture);
    // Findings count frames from 1, so this is the frame with index 4, at 0.4 s.
    EXPECT_EQ(result->findings[0].firstFrame, 5u);
    EXPECT_EQ(result->findings[0].frameCount, 4u);
    EXPECT_NEAR(result->findings[0].startSeconds, 0.4, 1e-9);
}

TEST(ProResScan, ReorderedFramesFailInTheAnalysis) {
    // Real frames in a track whose composition offsets swap the first two.
    const auto samples = prores_test::prores_samples(movie_with_black_stretch());
    ASSERT_GE(samples.size(), 3u);
    TrackSpec track = video_track("apcn", 3);
    // Decoding times 0, 60 and 120 plus the offsets 60, −60 and 0 give 60, 0 and 120, so the
    // second frame handed over is earlier than the first.
    track.ctts = {{1, 60}, {1, -60}, {1, 0}};
    qc_test::TempDir dir;
    const fs::path movie =
        write_movie(dir, build_movie(track, {samples[0], samples[1], samples[2]}));

    qc::FrameAnalysis analysis = qc::new_frame_analysis(10.0, 0.3);
    const auto done =
        qc::scan_prores_video(movie, 0, 24, 14, 1, qc::CancelFlag{}, [&](AnalysisFrame frame) {
            return qc::push_analysis_frame(analysis, std::move(frame));
        });
    // The scan itself hands the frames over in stored order. The refusal comes from the analysis
    // and reaches the caller unchanged through the callback.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "The decoder changed frame size or returned frames out of order.");
}

TEST(ProResScan, OpeningFailures) {
    qc_test::TempDir dir;
    const fs::path garbage = dir / "garbage.mov";
    // A 'moov' box of 16 bytes whose 'mvhd' child claims 4, less than the 8 bytes of its own size
    // and type.
    qc_test::write_file(garbage,
                        Bytes{0, 0, 0, 16, 'm', 'o', 'o', 'v', 0, 0, 0, 4, 'm', 'v', 'h', 'd'});
    const fs::path h264 = dir / "h264.mov";
    qc_test::write_file(h264, build_movie(video_track("avc1", 2), placeholder_samples(2)));
    // A sample description box without entries names no format at all, which must be refused like
    // a wrong format.
    TrackSpec no_description = video_track("apcn", 2);
    no_description.entries = {};
    no_description.entry_count = 0;
    const fs::path empty_stsd = dir / "empty-stsd.mov";
    qc_test::write_file(empty_stsd, build_movie(no_description, placeholder_samples(2)));
    // The movie is valid, but its case below asks for track index 1, where only index 0 exists.
    const fs::path prores = dir / "prores.mov";
    qc_test::write_file(prores, build_movie(video_track("apch", 2), placeholder_samples(2)));

    struct Case {
        fs::path movie;
        std::uint64_t track;
        // Only the beginning is compared, so the real message may go on after it.
        std::string error_start;
    };
    const Case cases[] = {
        {dir / "absent.mov", 0, "Opening the file: No such file or directory"},
        {garbage, 0,
         "Reading the QuickTime container: The 'mvhd' box has an invalid size of 4 bytes."},
        {prores, 1, "The video track is missing."},
        {h264, 0, "NativeAV scanning requires a ProRes video track."},
        {empty_stsd, 0, "NativeAV scanning requires a ProRes video track."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie.filename().string());
        const RealScan run = scan_real(c.movie, 1, c.track);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().substr(0, c.error_start.size()), c.error_start);
        // All of these are found before the first frame. The placeholder samples would not decode.
        EXPECT_TRUE(run.frames.empty());
    }
}

TEST(ProResScan, DecodingErrorNamesTheFrame) {
    // The second sample is not a ProRes frame.
    const auto samples = prores_test::prores_samples(movie_with_black_stretch());
    qc_test::TempDir dir;
    // The middle sample is 64 bytes of the value 7, placed between two real frames.
    const fs::path movie = write_movie(
        dir, build_movie(video_track("apcn", 3), {samples[0], Bytes(64, 7), samples[2]}));
    // With two workers the bad sample falls into the first batch, the one that is measured, so
    // both ways of scanning must report it alike.
    for (unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        const RealScan run = scan_real(movie, workers);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().rfind("Frame 2 at 0.100 s: Reading the ProRes header: ", 0),
                  0u)
            << run.result.error();
    }
}

// --- Batches and the measurement ----------------------------------------------------------

TEST(ProResScan, BatchesAndMeasurement) {
    // A sample's expected fate is given by three lists. One that is in neither "twice" nor
    // "on_workers" is decoded once, on the scan's thread.
    struct Case {
        const char* name;
        unsigned workers;
        std::size_t samples;
        std::vector<std::chrono::milliseconds> clock;
        std::vector<int> twice;        // decoded on the scan's thread and on a worker
        std::vector<int> on_workers;   // decoded once, on a worker
        std::vector<int> from_workers; // handed over from a worker's decode
        std::size_t clock_readings;
    };
    // With 10 samples and 4 workers that win, samples 0 to 3 are decoded both ways, 4 to 7 on
    // workers alone, and 8 and 9 on the scan's thread because they do not fill a batch. If the
    // workers lose, 4 to 9 all stay on the scan's thread, and the measured batch is handed over
    // from its sequential decode.
    const Case cases[] = {
        {"one worker decodes on the scan's thread", 1, 10, kWorkersWin, {}, {}, {}, 0},
        {"fewer samples than workers are never measured", 4, 3, kWorkersWin, {}, {}, {}, 0},
        {"workers that win keep the batches", 4, 10, kWorkersWin, range(0, 4), range(4, 8),
         range(0, 8), 4},
        {"workers that lose leave one frame at a time",
         4,
         10,
         kWorkersLose,
         range(0, 4),
         {},
         {},
         4},
        {"two workers, odd count", 2, 5, kWorkersWin, range(0, 2), range(2, 4), range(0, 4), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qc_test::TempDir dir;
        const fs::path movie =
            write_movie(dir, build_movie(video_track("apcn", std::uint32_t(c.samples)),
                                         placeholder_samples(c.samples)));
        FakeDecoder decoder;
        ScriptedClock clock{c.clock};
        const ScanRun run = run_fake_scan(movie, c.workers, decoder, clock);
        ASSERT_TRUE(run.result) << run.result.error();

        EXPECT_EQ(handed_samples(run), range(0, int(c.samples)));
        for (int i = 0; i < int(c.samples); ++i) {
            SCOPED_TRACE(i);
            const bool twice = std::ranges::count(c.twice, i) > 0;
            const bool worker_only = std::ranges::count(c.on_workers, i) > 0;
            // Reading a map by index adds a missing sample with count 0, so undecoded samples need
            // no special case.
            EXPECT_EQ(decoder.on_scan_thread[i], worker_only ? 0 : 1);
            EXPECT_EQ(decoder.on_workers[i], twice || worker_only ? 1 : 0);
            EXPECT_EQ(run.frames[i].from_worker, std::ranges::count(c.from_workers, i) > 0);
            EXPECT_NEAR(run.frames[i].time, 0.1 * i, 1e-9);
        }
        // Either four readings, two around each half of the measurement, or none when nothing is
        // measured.
        EXPECT_EQ(clock.next, c.clock_readings);
    }
}

// The worker threads last one batch; each slot's decoder, with its kept working memory, lasts the
// scan and is never in two threads at once.
TEST(ProResScan, EachWorkerSlotKeepsItsDecoderFromBatchToBatch) {
    qc_test::TempDir dir;
    const fs::path movie =
        write_movie(dir, build_movie(video_track("apcn", 14), placeholder_samples(14)));
    FakeDecoder decoder;
    ScriptedClock clock{kWorkersWin};
    const ScanRun run = run_fake_scan(movie, 4, decoder, clock);
    ASSERT_TRUE(run.result) << run.result.error();
    // Samples 0 to 3, 4 to 7 and 8 to 11 pass through the workers; samples 12 and 13 are too few
    // for a batch.
    ASSERT_EQ(decoder.worker_decoder.size(), 12u); // three batches; the last two on the scan's thread
    std::set<const qc::ProResDecoder*> slots;
    // Sample i belongs to slot i % 4, so samples 1, 5 and 9 must all have met the same decoder.
    // The stored pointers serve only for comparison, since the decoders are gone once the scan
    // returns.
    for (std::uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(decoder.worker_decoder[i], decoder.worker_decoder[i % 4]) << i;
        slots.insert(decoder.worker_decoder[i]);
    }
    EXPECT_EQ(slots.size(), 4u);
    // The measurement's and the last batch's frames on the scan's thread take the first slot's.
    EXPECT_EQ(decoder.scan_thread_decoders.size(), 6u);
    // Six decodes: four from the sequential half of the measurement and two from the remainder.
    for (const qc::ProResDecoder* used : decoder.scan_thread_decoders)
        EXPECT_EQ(used, decoder.worker_decoder[0]);
}

TEST(ProResScan, ParallelWinsOnlyByMoreThanAQuarter) {
    using qc::prores_scan::parallel_wins;
    // The parallel time times 1.25 must stay below the sequential one: 79 ms gives 98.75 and wins,
    // while 80 ms gives exactly 100 and does not.
    EXPECT_TRUE(parallel_wins(100ms, 79ms));
    EXPECT_FALSE(parallel_wins(100ms, 80ms));
    EXPECT_FALSE(parallel_wins(100ms, 100ms));
    EXPECT_TRUE(parallel_wins(3s, 2399ms));
    // Two times of zero, as a coarse clock might give, count as no win.
    EXPECT_FALSE(parallel_wins(0ns, 0ns));
}

TEST(ProResScan, CallbackErrorEndsTheScan) {
    qc_test::TempDir dir;
    const fs::path movie =
        write_movie(dir, build_movie(video_track("apcn", 10), placeholder_samples(10)));
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        FakeDecoder decoder;
        ScriptedClock clock{kWorkersWin};
        // The callback refuses the second frame, in the sequential scan as well as in the middle
        // of a batch.
        const ScanRun run = run_fake_scan(movie, workers, decoder, clock, {}, 2);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), "The analysis refused this frame.");
        EXPECT_EQ(run.frames.size(), 2u);
        // Sample 4 opens the second batch. With four workers, samples 0 to 3 are already decoded
        // when the callback fails, but nothing after them may be. The count method is used because
        // it adds no entries to the maps.
        EXPECT_EQ(decoder.on_scan_thread.count(4) + decoder.on_workers.count(4), 0u);
    }
}

TEST(ProResScan, FailingJobEarliestInTheBatchWins) {
    qc_test::TempDir dir;
    const fs::path movie =
        write_movie(dir, build_movie(video_track("apcn", 10), placeholder_samples(10)));
    FakeDecoder decoder;
    decoder.hook = [](const ProResJob& job) -> Result<void> {
        // Only the workers of the second batch fail, the later job first.
        if (job.sample_index == 7)
            return qc::fail("job 8 failed");
        // The sleep lets sample 7 fail first in time, so the test tells the order of jobs from the
        // order of events.
        if (job.sample_index == 5) {
            std::this_thread::sleep_for(20ms);
            return qc::fail("job 6 failed");
        }
        return {};
    };
    ScriptedClock clock{kWorkersWin};
    // The workers win the measurement on samples 0 to 3, so samples 4 to 7 run on workers only.
    const ScanRun run = run_fake_scan(movie, 4, decoder, clock);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "job 6 failed");
    EXPECT_EQ(handed_samples(run), range(0, 4)); // the failed batch hands nothing over
    // The neighbours of the failed job were each decoded once: a failure does not call off the
    // rest of its batch.
    EXPECT_EQ(decoder.on_workers[4] + decoder.on_workers[6] + decoder.on_workers[7], 3);
}

TEST(ProResScan, WorkerThatThrowsFailsTheBatchAfterAllWorkersFinish) {
    std::vector<ProResJob> jobs(4);
    for (std::uint32_t i = 0; i < 4; ++i)
        jobs[i].sample_index = i;
    std::atomic<int> finished{0};
    const qc::prores_scan::DecodeFrame decode = [&](qc::ProResDecoder&, const ProResJob& job,
                                                    std::uint64_t, std::uint64_t, std::size_t,
                                                    std::size_t) -> Result<AnalysisFrame> {
        // An ordinary error in the same batch, which must not replace the report of the exception.
        if (job.sample_index == 3)
            return qc::fail("a decoding error of a later job");
        // An exception that leaves a thread's function ends the whole program, so run_workers has
        // to catch it and turn it into an error.
        if (job.sample_index == 1)
            throw std::runtime_error("decoder broke");
        std::this_thread::sleep_for(10ms);
        ++finished;
        return AnalysisFrame{};
    };
    std::vector<qc::prores_scan::WorkerResult> results;
    // One decoder for each job, as each worker needs its own.
    std::vector<qc::ProResDecoder> decoders(jobs.size());
    const auto ran = qc::prores_scan::run_workers(jobs, 1, 10, 1, 1, decode, decoders, results);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "A scan worker stopped unexpectedly.");
    // Jobs 0 and 2 sleep before they count, so a value of 2 shows that run_workers waited for
    // them. They use variables of this function by reference, which a thread left running would
    // outlive.
    EXPECT_EQ(finished.load(), 2);
}

TEST(ProResScan, RunScanWorkersDecodesRealJobsInJobOrder) {
    const auto samples = prores_test::prores_samples(movie_with_black_stretch());
    // Each job lasts 512 ticks at 5120 per second, again 0.1 s.
    std::vector<ProResJob> jobs;
    for (std::uint32_t i = 0; i < 4; ++i)
        jobs.push_back({samples[i], std::int64_t(i) * 512, 512, i});
    // Two jobs are broken, and the earlier must be the one reported: index 2 is frame 3, at 2 ×
    // 512 ÷ 5120 = 0.2 s.
    jobs[2].bytes = Bytes(64, 1);
    jobs[3].bytes = Bytes(64, 1);
    const auto failed = qc::run_scan_workers(jobs, 1, 5120, 24, 14);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("Frame 3 at 0.200 s: ", 0), 0u) << failed.error();

    // Keeps the two intact jobs.
    jobs.resize(2);
    const auto frames = qc::run_scan_workers(jobs, 1, 5120, 24, 14);
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // A fresh decoder for each frame gives a reference that owes nothing to earlier frames.
        qc::ProResDecoder decoder;
        const auto alone = qc::decode_prores_frame(decoder, jobs[i], 1, 5120, 24, 14);
        ASSERT_TRUE(alone);
        EXPECT_EQ((*frames)[i].time, alone->time);
        EXPECT_EQ((*frames)[i].image, alone->image);
    }
}

// --- Cancellation -------------------------------------------------------------------------

TEST(ProResScan, CancellationStopsBeforeTheNextSample) {
    struct Case {
        const char* name;
        std::uint32_t set_while_decoding; // sample index whose decode sets the flag
        std::vector<int> handed;
        std::vector<int> decoded; // every sample decoded at least once
    };
    // Four workers and ten samples: 0 to 3 are measured, 4 to 7 form the parallel batch, and 8 and
    // 9 come one at a time. A flag set during the measurement drops that whole batch after its
    // four sequential decodes, whereas one set at sample 8 still lets 8 through and stops before
    // 9.
    const Case cases[] = {
        // Set on a worker of the second batch: that batch still finishes and is handed over.
        {"during a parallel batch", 5, range(0, 8), range(0, 8)},
        // Set during the sequential half of the measurement: the workers never run.
        {"during the measurement", 1, {}, range(0, 4)},
        // Set while the last, unfinished batch is decoded on the scan's thread.
        {"during the last batch", 8, range(0, 9), range(0, 9)},
    };
    qc_test::TempDir dir;
    const fs::path movie =
        write_movie(dir, build_movie(video_track("apcn", 10), placeholder_samples(10)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qc::CancelFlag cancel;
        FakeDecoder decoder;
        decoder.hook = [&](const ProResJob& job) -> Result<void> {
            if (job.sample_index == c.set_while_decoding)
                cancel.set();
            return {};
        };
        ScriptedClock clock{kWorkersWin};
        const ScanRun run = run_fake_scan(movie, 4, decoder, clock, cancel);
        // Cancelling is not an error: the scan ends normally with fewer frames.
        ASSERT_TRUE(run.result) << run.result.error();
        EXPECT_EQ(handed_samples(run), c.handed);
        std::vector<int> decoded;
        for (int i = 0; i < 10; ++i)
            if (decoder.on_scan_thread[i] + decoder.on_workers[i] > 0)
                decoded.push_back(i);
        EXPECT_EQ(decoded, c.decoded);
        if (std::string(c.name) == "during the measurement") {
            // The loop above looked up all ten samples by index and so added them with count 0,
            // which is why the counts are checked and not whether the map is empty.
            for (const auto& [sample, count] : decoder.on_workers)
                EXPECT_EQ(count, 0) << sample;
        }
    }
}

// --- Placement on the timeline ------------------------------------------------------------

TEST(ProResScan, EditListPlacesSkipsAndRefuses) {
    // Ten samples of 0.1 s (60 ticks at 600 per second).
    struct Case {
        const char* name;
        // Each edit gives a duration, a start in the media and a rate. Both times count 600 ticks
        // per second here, a start of −1 marks an empty edit, and 0x10000 is a rate of 1.0 in
        // 16.16 fixed point.
        std::vector<EditSpec> edits;
        std::vector<int> handed;
        std::vector<double> times;
        std::string error;
    };
    // In the first case 120 ticks are 0.2 s and 300 are 0.5 s, which covers samples 2 to 6. In the
    // last, the first edit shows samples 0 to 4 and the second starts at tick 240, which is sample
    // 4 again; the scan stops on reaching it, after handing over 0 to 3.
    const Case cases[] = {
        {"an edit from 0.2 s for 0.5 s shows samples 2 to 6 from 0 s",
         {{300, 120, 0x10000}},
         range(2, 7),
         {0.0, 0.1, 0.2, 0.3, 0.4},
         ""},
        {"an empty edit delays the picture",
         {{60, -1, 0x10000}, {600, 0, 0x10000}},
         range(0, 10),
         {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0},
         ""},
        // Only a movie with fragments may leave the length of its last edit open.
        {"an edit of duration 0 in a movie without fragments shows nothing",
         {{60, -1, 0x10000}, {0, 0, 0x10000}},
         {},
         {},
         ""},
        {"two edits that both show the first sample",
         {{600, 0, 0x10000}, {600, 0, 0x10000}},
         {},
         {},
         "The built-in scan cannot review a source frame shown by multiple edits."},
        {"a later edit that shows an earlier sample again",
         {{300, 0, 0x10000}, {60, 240, 0x10000}},
         range(0, 4),
         {0.0, 0.1, 0.2, 0.3},
         "The built-in scan cannot review a source frame shown by multiple edits."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSpec track = video_track("apcn", 10);
        track.edits = c.edits;
        // The first sample points far outside the file: reading it would fail the scan.
        const bool first_shown = std::ranges::count(c.handed, 0) > 0 || !c.error.empty();
        qc_test::TempDir dir;
        const fs::path movie =
            write_movie(dir, build_movie(track, placeholder_samples(10), true,
                                         first_shown ? OffsetChange{} : move_outside(0)));
        FakeDecoder decoder;
        ScriptedClock clock;
        // With one worker the samples are taken one by one, so the frames handed over before an
        // error can be listed exactly.
        const ScanRun run = run_fake_scan(movie, 1, decoder, clock);
        if (c.error.empty())
            ASSERT_TRUE(run.result) << run.result.error();
        else
            EXPECT_EQ(run.result ? std::string() : run.result.error(), c.error);
        EXPECT_EQ(handed_samples(run), c.handed);
        // Must end the test on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(run.frames.size(), c.times.size());
        for (std::size_t i = 0; i < c.times.size(); ++i)
            EXPECT_NEAR(run.frames[i].time, c.times[i], 1e-9);
    }
}

TEST(ProResScan, WithoutMovieHeaderSamplesKeepTheirOwnTimes) {
    TrackSpec track = video_track("apcn", 3);
    track.edits = std::vector<EditSpec>{{60, 60, 0x10000}}; // would show only the second sample
    // Decoding times 0, 60 and 120 plus the offsets 120, 0 and 0 give 120, 60 and 120, that is
    // 0.2, 0.1 and 0.2 s. The scan passes on times that go back or repeat.
    track.ctts = {{1, 120}, {2, 0}};
    qc_test::TempDir dir;
    // The last argument leaves out the movie header, which holds the time scale that edit
    // durations are counted in. The edit list then has no effect, and all three samples appear.
    const fs::path movie = write_movie(dir, build_movie(track, placeholder_samples(3), false));
    FakeDecoder decoder;
    ScriptedClock clock;
    const ScanRun run = run_fake_scan(movie, 1, decoder, clock);
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(run.frames.size(), 3u);
    EXPECT_NEAR(run.frames[0].time, 0.2, 1e-9);
    EXPECT_NEAR(run.frames[1].time, 0.1, 1e-9);
    EXPECT_NEAR(run.frames[2].time, 0.2, 1e-9);
}

TEST(ProResScan, BrokenSampleTableOrSampleEndsTheScan) {
    struct Case {
        const char* name;
        OffsetChange change;
        std::string error;
        int handed; // frames handed over before the error
    };
    // The tables are read as the scan goes along, so the samples before the fault are still handed
    // over. Two offsets for three samples fail at the third, after two frames; an offset past the
    // end of the file at index 1 is reported as sample 2, after one.
    const Case cases[] = {
        {"the chunk table places two of three samples",
         [](std::vector<std::uint64_t>& offsets) { offsets.pop_back(); },
         "Reading the video sample table: The sample table places a sample in a chunk that the "
         "chunk offset box does not list.",
         2},
        {"the second sample lies past the end of the file", move_outside(1),
         "Sample 2 points outside the movie or exceeds the packet size limit.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qc_test::TempDir dir;
        const fs::path movie = write_movie(
            dir, build_movie(video_track("apcn", 3), placeholder_samples(3), true, c.change));
        FakeDecoder decoder;
        ScriptedClock clock;
        // A single worker reads one sample at a time, so the fault does not take the frames before
        // it along.
        const ScanRun run = run_fake_scan(movie, 1, decoder, clock);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), c.error);
        EXPECT_EQ(handed_samples(run), range(0, c.handed));
    }
}

} // namespace
