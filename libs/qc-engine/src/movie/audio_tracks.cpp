// The sound tracks of a movie: codec, rate, channels, layout name and, on request, the peaks of
// one PCM sample.
#include "decode/audio/audio_decoders.hpp"
#include "qc/inspection.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace qc {
namespace {

// A layout name with the channel count it stands for. The count is kept so that a name can be
// dropped when it disagrees with the track's own count.
struct NamedLayout {
    const char* name = nullptr; // null: no name
    std::uint32_t channels = 0;
};

// The reader's layout codes 0 to 14 with their names and channel counts.
constexpr std::array<NamedLayout, 15> kReaderLayouts{{
    {"mono", 1},
    {"stereo", 2},
    {"2.1", 3},
    {"3.0", 3},
    {"quad", 4},
    {"4.0", 4},
    {"4.1", 5},
    {"5.0", 5},
    {"5.1", 6},
    {"6.0", 6},
    {"6.1", 7},
    {"7.0", 7},
    {"7.1", 8},
    {"loro", 2},
    {"ltrt", 2},
}};

// The layout of PCM sound. Both orders of 7.1 share one name, since only the name and the count
// are reported; an unknown layout keeps its count but has no name.
NamedLayout named(const AudioLayout& layout) {
    using K = AudioLayout::Kind;
    const char* name = nullptr;
    switch (layout.kind()) {
    case K::Mono:
        name = "mono";
        break;
    case K::Stereo:
        name = "stereo";
        break;
    case K::Surround2_1:
        name = "2.1";
        break;
    case K::Surround3_0:
        name = "3.0";
        break;
    case K::Quad:
        name = "quad";
        break;
    case K::Surround4_0:
        name = "4.0";
        break;
    case K::Surround5_0:
        name = "5.0";
        break;
    case K::Surround5_1:
        name = "5.1";
        break;
    case K::Surround7_1:
    case K::Surround7_1SurroundFirst:
        name = "7.1";
        break;
    case K::Unknown:
        name = nullptr;
        break;
    }
    return {name, layout.channel_count()};
}

// The layout code is the index into the table, so the order of the entries matters: code 8 gives
// "5.1" with 6 channels.
NamedLayout named(std::uint32_t reader_code) {
    if (reader_code < kReaderLayouts.size())
        return kReaderLayouts[reader_code];
    return {}; // unknown (its own count, no name), unassigned codes and "no layout"
}

// A stated channel count wins over the one implied by the layout code, even when it is 0. A count
// of 0 or above 65,535 gives nothing instead of being cut down to 16 bits.
std::optional<std::uint16_t> channel_count(const isobmff::ChannelLayout& layout) {
    const std::uint32_t count =
        layout.channel_count ? *layout.channel_count : isobmff::layout_code_channels(layout.code);
    if (count == 0 || count > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(count);
}

// Both parts are optional. Code that has passed this test may dereference `sound` and `pcm`, as
// measure_pcm_sample does.
bool is_pcm(const isobmff::SampleEntry& entry) {
    return entry.sound && entry.sound->pcm;
}

// One PCM description anywhere in the track is enough for Pcm, whatever the codec name says; the
// name is compared only after that.
AudioReaderClass reader_class(const isobmff::Track& track) {
    if (std::any_of(track.sample_entries.begin(), track.sample_entries.end(), is_pcm))
        return AudioReaderClass::Pcm;
    if (track.stream.codec_name == "aac")
        return AudioReaderClass::Aac;
    if (track.stream.codec_name == "alac")
        return AudioReaderClass::Alac;
    return AudioReaderClass::Other;
}

// The sample formats accepted for measuring: 64-bit integers only when signed, floating point only
// with 32 or 64 bits.
bool supported(const isobmff::PcmFormat& format) {
    if (format.is_float)
        return format.bits == 32 || format.bits == 64;
    if (format.is_signed)
        return format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32 ||
               format.bits == 64;
    return format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32;
}

// With a time base of 1/48000, tick 96,000 lies at 2 seconds.
double seconds_per_tick(const isobmff::Track& track) {
    return double(track.stream.time_base.num) / double(track.stream.time_base.den);
}

} // namespace

// Finds the highest absolute value of each channel in one stored sample of interleaved PCM. The
// checks run from the description to the byte count, and each one makes the next step possible;
// any failure gives an error and no partial peaks.
Result<AudioSample> measure_pcm_sample(const isobmff::Track& track, const SampleLocation& sample,
                                       std::span<const std::uint8_t> bytes) {
    const std::uint32_t description = sample.descriptionIndex;
    // Description indexes count from 1, so 0 refers to no entry and index 1 is the first element.
    if (description == 0 || description > track.sample_entries.size())
        return fail("The audio sample description is missing.");
    const isobmff::SampleEntry& entry = track.sample_entries[description - 1];
    if (!is_pcm(entry))
        return fail("The selected audio sample is not PCM.");
    const std::uint32_t channels = entry.sound->channel_count;
    // Must come before the frame size is computed: with no channels it would be 0, and the
    // remainder below would divide by zero.
    if (channels == 0)
        return fail("The audio sample has no declared channel count.");
    const isobmff::PcmFormat& stored = *entry.sound->pcm;
    if (!supported(stored))
        return fail("Unsupported " + std::to_string(stored.bits) + "-bit PCM layout.");
    // Floating point is passed on as signed, whatever the stored flag says.
    const PcmFormat format{stored.bits, stored.is_float, stored.is_float || stored.is_signed,
                           stored.big_endian};
    // One frame holds one value per channel: two channels of 3 bytes make 6 bytes, so a packet of
    // 6,000 bytes has 1,000 frames and one of 6,001 is refused.
    const std::uint64_t frame_bytes = std::uint64_t{channels} * format.bytes_per_sample();
    if (bytes.empty() || bytes.size() % frame_bytes != 0)
        return fail("PCM packet does not contain complete audio frames.");

    AudioSample result;
    result.mediaSeconds = double(sample.presentation_time()) * seconds_per_tick(track);
    result.frames = bytes.size() / frame_bytes;
    result.peaks.assign(channels, 0.0);

    // Converted in blocks so a large sample needs no second full-size buffer.
    std::array<double, 4096> values{};
    const std::size_t width = format.bytes_per_sample();
    // Carried over from block to block, because a block need not end with a whole frame. With 6
    // channels, 4,096 values are 682 frames and 4 values, so the next block starts at channel
    // index 4.
    std::size_t channel = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        // Ends on a whole value each time: the packet is a multiple of the value width, and so is
        // a full block (12,288 bytes at 3 bytes each).
        const std::size_t take = std::min(bytes.size() - at, values.size() * width);
        const std::size_t count = convert_pcm_samples(bytes.subspan(at, take), format, values);
        for (std::size_t i = 0; i < count; ++i) {
            // Tested before the maximum is taken, since std::max would quietly skip a NaN here and
            // keep an infinity as the peak.
            if (!std::isfinite(values[i]))
                return fail("PCM packet contains a non-finite audio sample.");
            result.peaks[channel] = std::max(result.peaks[channel], std::fabs(values[i]));
            if (++channel == channels)
                channel = 0;
        }
        at += take;
    }
    return result;
}

// Describes the sound tracks in file order. The file is read only when `samples` is set and the
// track has a PCM description.
std::vector<AudioTrack> describe_audio_tracks(const isobmff::Movie& movie,
                                              const platform::ReadOnlyFile& file, bool samples) {
    std::vector<AudioTrack> tracks;
    for (std::size_t position = 0; position < movie.tracks.size(); ++position) {
        const isobmff::Track& track = movie.tracks[position];
        if (track.handler_type != isobmff::FourCC("soun"))
            continue;
        AudioTrack audio;
        // Counts all tracks from 1, not just the sound tracks: sound stored after one video track
        // is number 2.
        audio.trackNumber = position + 1;
        const isobmff::SampleEntry* first = track.first_sample_entry();
        if (track.stream.codec_name != "unknown")
            audio.codec = track.stream.codec_name;
        else if (first)
            audio.codec = fourcc_text(first->format);
        // A rate of 0 is treated like a missing one.
        if (track.stream.sample_rate && *track.stream.sample_rate != 0)
            audio.sampleRate = track.stream.sample_rate;
        audio.channels = channel_count(track.stream.channel_layout);

        // PCM takes its layout from the sample description itself, other codecs from the reader's
        // layout code.
        const NamedLayout layout = first && is_pcm(*first)
                                       ? named(pcm_channel_layout(*first->sound))
                                       : named(track.stream.channel_layout.code);
        // The name is given only when its count agrees with the track's: "5.1" on a track with 2
        // channels is left out.
        if (layout.name && audio.channels && *audio.channels == layout.channels)
            audio.layout = layout.name;

        audio.readerClass = reader_class(track);
        // Says only that some description is PCM. The sample read below may use another one, in
        // which case measure_pcm_sample reports that as the outcome.
        const bool has_pcm =
            std::any_of(track.sample_entries.begin(), track.sample_entries.end(), is_pcm);
        if (samples && has_pcm) {
            // The middle of the track, or its start when the duration is not known.
            const std::uint64_t target = track.stream.duration ? *track.stream.duration / 2 : 0;
            const auto read =
                read_track_sample(track, file,
                                  std::int64_t(std::min<std::uint64_t>(
                                      target, std::numeric_limits<std::int64_t>::max())));
            // A failed read or measurement is stored as this track's outcome, so the track and
            // those after it are still described.
            if (!read)
                audio.sample = ItemOutcome<AudioSample>(unexpected(read.error()));
            else if (auto measured = measure_pcm_sample(track, read->location, read->bytes))
                audio.sample = ItemOutcome<AudioSample>(std::move(*measured));
            else
                audio.sample = ItemOutcome<AudioSample>(unexpected(measured.error()));
        }
        tracks.push_back(std::move(audio));
    }
    return tracks;
}

} // namespace qc
