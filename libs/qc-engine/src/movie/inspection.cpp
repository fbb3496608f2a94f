// Reading a movie file into a MovieInspection.
#include "qc/inspection.hpp"

#include "decode/video/decoder.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace qc {
namespace {

using isobmff::FourCC;
using Clock = std::chrono::steady_clock;

// Seconds and remainder are converted separately and fractions are cut off: 1,234,567,890 ns gives
// 1,000 + 234 = 1,234 ms. Zero or negative time gives 0.
std::uint64_t whole_ms(Clock::duration elapsed) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (ns <= 0)
        return 0;
    return std::uint64_t(ns / 1'000'000'000) * 1000 + std::uint64_t(ns % 1'000'000'000) / 1'000'000;
}

// The end of the track that ends last, in whole microseconds.
u128 longest_track_micros(const isobmff::Movie& movie) {
    // Stays 0 when no track has a time scale; such tracks are skipped because their time scale is
    // the divisor.
    u128 longest = 0;
    for (const isobmff::Track& track : movie.tracks)
        if (track.media_time_scale != 0)
            longest = std::max(longest, u128{isobmff::samples_end_time(track)} * 1'000'000u /
                                            track.media_time_scale);
    return longest;
}

struct CodecName {
    FourCC code;
    const char* profile;
};

// The profiles' names, in the order of isobmff::kProResFormats.
constexpr std::array<const char*, isobmff::kProResFormats.size()> kProResProfiles = {
    "ProRes 422 Proxy", "ProRes 422 LT", "ProRes 422", "ProRes 422 HQ", "ProRes 4444",
    "ProRes 4444 XQ"};

// Both tables share one index, so a format added to one needs its name at the same place in the
// other. Null means the code is not ProRes, which describe_video_track uses as its test.
const char* prores_profile(FourCC code) {
    for (std::size_t i = 0; i < isobmff::kProResFormats.size(); ++i)
        if (isobmff::kProResFormats[i] == code)
            return kProResProfiles[i];
    return nullptr;
}

constexpr std::array<CodecName, 9> kOtherCodecs{{
    {"avc1", "H.264"},
    {"avc3", "H.264"},
    {"hev1", "HEVC"},
    {"hvc1", "HEVC"},
    {"av01", "AV1"},
    {"vp09", "VP9"},
    {"MJPG", "Motion JPEG"},
    {"jpeg", "Motion JPEG"},
    {"mjpg", "Motion JPEG"},
}};

// The result points into the table, so the table must outlive it; null when the code is not
// listed.
const CodecName* find_codec(const auto& table, FourCC code) {
    for (const CodecName& entry : table)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// The built-in scan decodes ProRes itself and the rest through the built-in decoders.
bool built_in_decodable(FourCC code) {
    return isobmff::is_prores_format(code) || video::decoder_kind(code).has_value();
}

// With a time base of 1/600, tick 300 lies at half a second.
double seconds_per_tick(const isobmff::Track& track) {
    return double(track.stream.time_base.num) / double(track.stream.time_base.den);
}

// Adds the samples from the sample tables to those from movie fragments. The sum is made in 64
// bits and held at the largest 32-bit value, where a plain cast would wrap round to a small count.
std::uint32_t frame_count(const isobmff::Track& track) {
    const std::uint64_t total =
        std::uint64_t{track.tables.sample_count} + track.fragment_samples.size();
    return total > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : std::uint32_t(total);
}

// Frames divided by the track's length: 240 frames over 6,000 ticks of 1/600 second last 10
// seconds, which gives 24.
std::optional<double> average_fps(const isobmff::Track& track, std::uint32_t frames) {
    const auto& duration = track.stream.duration;
    if (!duration || *duration == 0 || frames == 0)
        return std::nullopt;
    // A track without a time scale cannot be timed: no rate rather than a rate of 0.
    const double seconds = seconds_per_tick(track) * double(*duration);
    // A zero denominator in the time base makes this infinite or NaN, and both are caught here.
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return double(frames) / seconds;
}

// Joins four bytes with the most significant first: 00 00 01 00 gives 256.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The frame header of the first sample, read with only the bytes it needs. Any doubt about the
// sample gives no header, never an error: the picture description then does without it.
std::optional<ProResFrameHeader> first_prores_header(const isobmff::Track& track,
                                                     const platform::ReadOnlyFile& file,
                                                     std::uint64_t file_bytes) {
    // The sample's place is checked against the file before anything is read from it, and 8 bytes
    // are needed for the frame size and tag.
    const auto sample = find_sample_at(track, 0);
    if (!sample || !check_sample_bounds(track, *sample, file_bytes) || sample->size < 8)
        return std::nullopt;
    // Room for the frame size (4 bytes), the tag (4) and the header size (2).
    std::array<std::uint8_t, 10> start{};
    if (!file.read_at(sample->offset, std::span(start).first(8)))
        return std::nullopt;
    const std::uint32_t frame_size = be32(start.data());
    // The smallest frame accepted is 28 bytes, which is these 8 and a header of 20. This also
    // keeps the subtraction of 8 below from wrapping.
    if (frame_size <= 27 || std::memcmp(start.data() + 4, "icpf", 4) != 0 ||
        frame_size > sample->size)
        return std::nullopt;
    if (!file.read_at(sample->offset + 8, std::span(start).subspan(8, 2)))
        return std::nullopt;
    const std::uint32_t header_size = std::uint32_t(start[8]) << 8 | start[9];
    // The header has to fit into what the frame holds after its first 8 bytes, which limits both
    // the buffer and the read.
    if (header_size <= 19 || header_size > frame_size - 8)
        return std::nullopt;
    std::vector<std::uint8_t> header(header_size);
    // The parser expects the header from its size field on. Those two bytes have been read
    // already, so they are put back in front and the file is read from the byte after them.
    header[0] = start[8];
    header[1] = start[9];
    if (!file.read_at(sample->offset + 10, std::span(header).subspan(2)))
        return std::nullopt;
    auto parsed = parse_prores_frame_header(header);
    if (!parsed)
        return std::nullopt;
    return *parsed;
}

// Values too large for a signed tick are held at its maximum, so that none turns negative in the
// cast.
std::int64_t as_ticks(std::uint64_t ticks) {
    return std::int64_t(std::min<std::uint64_t>(ticks, std::numeric_limits<std::int64_t>::max()));
}

// Decodes one sample and builds its preview picture. Either step can fail, and the error then
// replaces the whole frame.
Result<InspectedFrame> decode_still(ProResDecoder& decoder, const TrackSample& sample,
                                    double tick_seconds) {
    const auto started = Clock::now();
    auto decoded = decode_prores_sample(decoder, sample.bytes, sample.location.presentation_time());
    // Taken before the preview is made, so decodeMs covers decoding alone.
    const auto decode_time = Clock::now() - started;
    if (!decoded)
        return fail(decoded.error());
    auto preview = make_frame_preview(decoded->planes, decoded->header, decoded->bit_depth);
    if (!preview)
        return fail(preview.error());

    const ProResFrameHeader& header = decoded->header;
    InspectedFrame frame;
    // The sample index counts from 0, the reported frame number from 1.
    frame.frameNumber = sample.location.index + 1;
    frame.mediaSeconds = double(sample.location.presentation_time()) * tick_seconds;
    frame.width = header.width;
    frame.height = header.height;
    frame.chroma = header.chroma_444 ? "4:4:4" : "4:2:2";
    frame.outputBits = std::uint8_t(decoded->bit_depth);
    frame.colorCodes = {header.color_primaries, header.transfer_characteristic,
                        header.matrix_coefficients};
    frame.lumaMin = preview->luma_min;
    frame.lumaMax = preview->luma_max;
    frame.decodeMs = whole_ms(decode_time);
    frame.preview = std::move(preview->data_url);
    return frame;
}

// Up to three stills, at the start, the middle and nine tenths of the track; a sample that two
// targets share is decoded once.
std::vector<SampleInspection> inspect_stills(const isobmff::Track& track,
                                             const platform::ReadOnlyFile& file) {
    const auto& duration = track.stream.duration;
    // A missing or zero duration becomes 0. All three targets are then 0 and a single still
    // remains.
    const std::uint64_t d = duration && *duration > 0 ? *duration : 0;
    std::vector<std::uint64_t> targets;
    // For 600 ticks the targets are 0, 300 and 540. They never decrease, so comparing with the
    // last one kept is enough to drop repeats.
    for (std::uint64_t t : {std::uint64_t{0}, d / 2, d - d / 10})
        if (targets.empty() || targets.back() != t)
            targets.push_back(t);

    const double tick_seconds = seconds_per_tick(track);
    ProResDecoder decoder;
    std::vector<SampleInspection> stills;
    std::vector<std::uint32_t> seen;
    for (std::uint64_t t : targets) {
        SampleInspection still;
        // The time asked for; the frame carries the time of the sample actually found, which may
        // differ.
        still.targetSeconds = double(t) * tick_seconds;
        auto sample = read_track_sample(track, file, as_ticks(t));
        // A failed read takes up one entry with its error, and the remaining targets are still
        // tried.
        if (!sample) {
            still.outcome = unexpected(sample.error());
            stills.push_back(std::move(still));
            continue;
        }
        if (std::find(seen.begin(), seen.end(), sample->location.index) != seen.end())
            continue;
        // Noted before decoding, so a sample that fails to decode is not tried again for a later
        // target.
        seen.push_back(sample->location.index);
        auto frame = decode_still(decoder, *sample, tick_seconds);
        if (frame)
            still.outcome = std::move(*frame);
        else
            still.outcome = unexpected(frame.error());
        stills.push_back(std::move(still));
    }
    return stills;
}

// Describes the track at `position`, which must be a valid index into the movie's tracks. The file
// is read only for ProRes: for the first frame header, and for the stills when `samples` is set.
VideoTrack describe_video_track(const isobmff::Movie& movie, std::size_t position,
                                const platform::ReadOnlyFile& file, std::uint64_t file_bytes,
                                bool samples) {
    const isobmff::Track& track = movie.tracks[position];
    VideoTrack video;
    const isobmff::SampleEntry* entry = track.first_sample_entry();
    if (entry) {
        const char* prores = prores_profile(entry->format);
        const CodecName* other = find_codec(kOtherCodecs, entry->format);
        // True for ProRes codes only; it decides below whether the frame header and the stills are
        // read.
        video.nativeAv = prores != nullptr;
        video.builtInScan = built_in_decodable(entry->format);
        video.fourcc = fourcc_text(entry->format);
        if (prores)
            video.profile = prores;
        else if (other)
            video.profile = other->profile;
    }
    video.width = track.stream.width;
    video.height = track.stream.height;
    video.frameCount = frame_count(track);
    video.averageFps = average_fps(track, video.frameCount);
    video.hasTimecode = isobmff::references_timecode_track(movie, track);
    // The picture is described only when the track has a single sample description, since with
    // several the first need not hold for all frames.
    if (track.sample_entries.size() == 1) {
        std::optional<ProResFrameHeader> header;
        if (video.nativeAv)
            header = first_prores_header(track, file, file_bytes);
        video.picture = describe_picture(*entry, track.stream.codec_config, header);
    }
    // Counts all tracks from 0. The playback copy puts this number into FFmpeg's -map argument, so
    // it must not be a count of video tracks alone.
    video.trackIndex = position;
    // Passed on even when it is 0; run_ffmpeg_playback_copy refuses that value itself.
    video.timeScale = track.media_time_scale;
    if (samples && video.nativeAv)
        video.samples = inspect_stills(track, file);
    return video;
}

// A path that ends in a separator has no file name, so the whole path is used. The text is made
// valid UTF-8 either way.
std::string file_name(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    return text::to_valid_utf8(name.empty() ? path.native() : name.native());
}

} // namespace

// Computed in 128 bits so that no header value can overflow; null past what a signed 64-bit
// microsecond count holds.
std::optional<double> movie_duration_seconds(const isobmff::Movie& movie) {
    // The time scale is the divisor below, so 0 has to leave here.
    if (!movie.duration || movie.time_scale == 0)
        return std::nullopt;
    // 90,000 units at 600 per second give 150,000,000 microseconds, which is returned as 150
    // seconds.
    u128 micros = u128{*movie.duration} * 1'000'000u / movie.time_scale;
    // A fragmented movie may state a duration of 0. The fragments' own total is used then, or
    // failing that the end of the longest track.
    if (*movie.duration == 0 && isobmff::is_fragmented(movie))
        micros = movie.fragment_duration
                     ? u128{*movie.fragment_duration} * 1'000'000u / movie.time_scale
                     : longest_track_micros(movie);
    // Has to come before the cast to 64 bits, which would drop the upper half of a larger value.
    if (micros >= (u128{1} << 63))
        return std::nullopt;
    return double(std::uint64_t(micros)) / 1'000'000.0;
}

// Leaves out the stills and sound peaks; the playback copy uses this form, as it needs only the
// track's index and time scale.
Result<MovieInspection> inspect_movie(const std::filesystem::path& path) {
    return inspect_movie_file(path, false);
}

Result<MovieInspection> inspect_movie_samples(const std::filesystem::path& path) {
    return inspect_movie_file(path, true);
}

// Failing to open, size or parse the file ends the inspection with an error. Trouble with single
// samples does not: it is kept in the still or sound track concerned.
Result<MovieInspection> inspect_movie_file(const std::filesystem::path& path, bool samples) {
    const auto started = Clock::now();
    auto file = platform::ReadOnlyFile::open(path);
    if (!file)
        return fail("Opening the file: " + file.error());
    const auto file_bytes = file->size();
    if (!file_bytes)
        return fail("Reading file metadata: " + file_bytes.error());
    // The container reader gets its own handle; sample reads use the first one.
    auto movie = [&]() -> Result<isobmff::Movie> {
        auto duplicate = file->duplicate();
        if (!duplicate)
            return fail(duplicate.error());
        auto parsed = isobmff::parse_fd(duplicate->descriptor());
        if (!parsed)
            return fail("Reading the QuickTime or MP4 container: " + parsed.error());
        return parsed;
    }();
    if (!movie)
        return fail(movie.error());

    MovieInspection inspection;
    inspection.fileBytes = *file_bytes;
    inspection.durationSeconds = movie_duration_seconds(*movie);
    if (movie->brand)
        inspection.brand = fourcc_text(*movie->brand);

    // Counts disabled video tracks too, unlike the choice of the track to describe.
    std::size_t video_tracks = 0;
    for (std::size_t position = 0; position < movie->tracks.size(); ++position) {
        const isobmff::Track& track = movie->tracks[position];
        if (track.handler_type != FourCC("vide"))
            continue;
        ++video_tracks;
        // The first video track that is enabled and in the movie is described; later ones only add
        // to the count. With none, `video` stays empty and prepare_playback_copy_with reports that
        // no video track was found.
        if (!inspection.video && track.enabled() && track.in_movie())
            inspection.video = describe_video_track(*movie, position, *file, *file_bytes, samples);
    }
    inspection.requiresPlaybackCopy = video_tracks >= 2;
    inspection.audio = describe_audio_tracks(*movie, *file, samples);
    inspection.fileName = file_name(path);
    // Taken last, so that it includes the time spent on stills and sound samples.
    inspection.elapsedMs = whole_ms(Clock::now() - started);
    return inspection;
}

} // namespace qc
