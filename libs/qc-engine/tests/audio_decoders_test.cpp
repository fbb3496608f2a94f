// Decoding real AAC and ALAC streams made by the ffmpeg program, compared with what the ffmpeg
// program decodes from the same file.
#include "decode/audio/audio_decoders.hpp"

#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qc::AudioLayout;
using K = AudioLayout::Kind;

// One channel per tone so that a channel in the wrong place shows.
std::vector<std::string> tones(int channels, const std::string& layout, int rate,
                               const std::string& seconds) {
    // Eight entries, so at most eight channels. The 60 Hz tone is fourth, where 5.1 and 7.1 have
    // their low-frequency channel.
    static const int frequencies[] = {220, 330, 440, 60, 550, 660, 770, 880};
    std::string graph;
    std::string inputs;
    for (int c = 0; c < channels; ++c) {
        // Levels differ as well as pitches: channel 0 plays at 0.9 and channel 7 at 0.2. For two
        // channels the graph becomes two sine chains labelled [c0] and [c1], then
        // [c0][c1]join=inputs=2:channel_layout=stereo[out].
        graph += "sine=f=" + std::to_string(frequencies[c]) + ":r=" + std::to_string(rate) +
                 ":d=" + seconds + ",volume=" + std::to_string(0.9 - 0.1 * c) + "[c" +
                 std::to_string(c) + "];";
        inputs += "[c" + std::to_string(c) + "]";
    }
    // With one channel there is nothing to join, so anull just renames the output and the layout
    // argument is unused.
    if (channels == 1)
        graph += inputs + "anull[out]";
    else
        graph += inputs + "join=inputs=" + std::to_string(channels) + ":channel_layout=" + layout +
                 "[out]";
    return {"-filter_complex", graph, "-map", "[out]"};
}

// Takes the first list by value, so the shared encoder argument lists are never modified.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The times are in the stream's time base. decode_all treats them as frame counts, so it relies on
// a time base of one over the sample rate. A negative pts marks encoder priming.
struct ContainerPacket {
    std::int64_t pts = 0;
    std::uint32_t duration = 0;
    std::vector<std::uint8_t> bytes;
};

// The configuration stays empty when ffprobe shows no extradata.
struct Stream {
    std::vector<std::uint8_t> config; // the codec configuration the container carries
    std::vector<ContainerPacket> packets;
};

std::vector<std::uint8_t> parse_hex_dump(const std::string& dump) {
    // Lines of "00000000: 1210 56e5 ...  ascii": up to 16 bytes in groups of two.
    std::vector<std::uint8_t> bytes;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(": ");
        // The offset has eight digits, so the first line without ": " at position 8, including one
        // that has none at all, ends the dump. This stops the parser from running into the stream
        // fields that follow.
        if (colon != 8)
            break;
        // Eight groups of four digits, each with a space, fill 40 columns; the cut keeps the ASCII
        // column from being read as hex.
        const std::string hex = line.substr(colon + 2, 40);
        std::string digits;
        for (char ch : hex)
            if (ch != ' ')
                digits += ch;
        // Two digits form one byte, so "1210" gives 0x12 and 0x10.
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The first audio stream's configuration and raw packets, read with ffprobe and ffmpeg.
Stream extract_stream(const std::filesystem::path& movie) {
    Stream stream;
    auto probe = qc_test::run_command({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                       "-show_streams", "-show_data", movie.string()});
    EXPECT_EQ(probe.exit_code, 0) << probe.errors;
    const auto at = probe.output.find("extradata=\n");
    // 11 is the length of "extradata=\n", so the dump starts at its first offset.
    if (at != std::string::npos)
        stream.config = parse_hex_dump(probe.output.substr(at + 11));

    auto list =
        qc_test::run_command({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "packet=pts,duration,size", "-of", "csv=p=0", movie.string()});
    EXPECT_EQ(list.exit_code, 0) << list.errors;
    // The data muxer writes the packets back to back without any boundaries; the sizes listed by
    // ffprobe are what splits them again. Both commands must therefore select the same stream.
    auto data = qc_test::run_command({"ffmpeg", "-v", "error", "-i", movie.string(), "-map",
                                      "0:a:0", "-c", "copy", "-f", "data", "-"});
    EXPECT_EQ(data.exit_code, 0) << data.errors;
    std::istringstream lines(list.output);
    std::string line;
    std::size_t offset = 0;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        ContainerPacket p;
        std::size_t size = 0;
        char comma = 0;
        std::istringstream fields(line);
        // If a field is not a number, the extraction stops and size stays 0. The packet then gets
        // no bytes, and the total compared after the loop no longer fits.
        fields >> p.pts >> comma >> p.duration >> comma >> size;
        // Without this check a size that is too large would form iterators past the end of the
        // data.
        if (offset + size > data.output.size()) {
            ADD_FAILURE() << "packet list and data disagree";
            break;
        }
        p.bytes.assign(data.output.begin() + static_cast<std::ptrdiff_t>(offset),
                       data.output.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;
        stream.packets.push_back(std::move(p));
    }
    // Bytes left over mean that the list was too short or a size was wrong, even if no packet ran
    // past the end.
    EXPECT_EQ(offset, data.output.size());
    return stream;
}

// What the ffmpeg program decodes, as interleaved doubles in its channel order.
std::vector<double> ffmpeg_decode(const std::filesystem::path& movie) {
    auto r = qc_test::run_command(
        {"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:a:0", "-f", "f64le", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    // The division drops an incomplete sample at the end, and the copy below takes just the whole
    // ones. Copying f64le straight into doubles assumes a little-endian host.
    std::vector<double> samples(r.output.size() / sizeof(double));
    std::memcpy(samples.data(), r.output.data(), samples.size() * sizeof(double));
    return samples;
}

// Reads every packet and keeps what lies on the presentation timeline from 0: the frames before
// pts 0 (encoder priming) are dropped and each decoded packet is cut to its container duration.
struct Decoded {
    std::vector<double> samples;
    // From here on, apart from frames_per_packet, the fields hold the values of the last packet
    // read, so a change in mid-stream would not show.
    std::uint32_t rate = 0;
    AudioLayout layout;
    // Counted before any trimming, so a packet that the decoder holds back shows as 0.
    std::vector<std::size_t> frames_per_packet;
    qc::PcmFormat format;
    bool decoded = false;
    bool check_clipping = false;
};

// Packets must be fed in stream order, since the decoder keeps state from one to the next. On a
// read error the function records a failure and returns what it has so far.
Decoded decode_all(qc::BuiltInAudioReader& reader, const Stream& stream) {
    Decoded out;
    for (const auto& p : stream.packets) {
        // The reader takes an unsigned decode time and a signed offset whose sum is the pts: -1024
        // becomes 0 and -1024, while 2048 becomes 2048 and 0.
        const std::uint64_t decode_time = p.pts < 0 ? 0 : static_cast<std::uint64_t>(p.pts);
        const std::int32_t offset = p.pts < 0 ? static_cast<std::int32_t>(p.pts) : 0;
        auto packet = qc::read_audio_packet(reader, decode_time, offset, p.duration, p.bytes);
        if (!packet) {
            ADD_FAILURE() << packet.error();
            return out;
        }
        out.rate = packet->rate;
        out.layout = packet->layout;
        out.format = packet->format;
        out.decoded = packet->decoded;
        out.check_clipping = packet->check_clipping;
        const std::size_t channels = packet->layout.channel_count();
        const std::size_t bytes_per_sample = packet->format.bytes_per_sample();
        std::vector<double> values(packet->samples.size() / bytes_per_sample);
        qc::convert_pcm_samples(packet->samples, packet->format, values);
        std::size_t frames = values.size() / channels;
        out.frames_per_packet.push_back(frames);
        // The container duration limits decoded packets alone; stored samples are taken whole.
        if (packet->decoded)
            frames = std::min<std::size_t>(frames, p.duration);
        // Frames before time 0 are skipped, but never more than the packet has: with pts -1024 and
        // 1024 frames nothing is left, and with no frames the skip is 0 as well. Without the limit
        // the start of the inserted range would lie behind its end.
        std::size_t skip = 0;
        if (p.pts < 0)
            skip = std::min<std::size_t>(frames, static_cast<std::size_t>(-p.pts));
        out.samples.insert(out.samples.end(),
                           values.begin() + static_cast<std::ptrdiff_t>(skip * channels),
                           values.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    }
    return out;
}

// Compares the common length and ignores the rest; two empty lists give 0. Callers must check the
// lengths first, or a decoder that returned nothing would pass.
double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// The name becomes part of both the file name and the test name. GoogleTest allows letters, digits
// and underscores there, hence "3_0" instead of "3.0".
struct AacCase {
    const char* name;
    int channels;
    const char* ffmpeg_layout;
    K layout;
};

class AacLcStreams : public testing::TestWithParam<AacCase> {};

TEST_P(AacLcStreams, DecodeLikeTheFfmpegProgramInLayoutOrder) {
    const AacCase& c = GetParam();
    const auto movie = qc_test::ffmpeg_movie(
        std::string("audiodec-aac-") + c.name + ".m4a",
        concat(tones(c.channels, c.ffmpeg_layout, 48000, "0.5"), {"-c:a", "aac", "-b:a", "256k"}));
    ASSERT_FALSE(movie.empty());
    const Stream stream = extract_stream(movie);
    ASSERT_FALSE(stream.packets.empty());

    auto reader = qc::make_aac_lc_reader(stream.config);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->kind(), qc::BuiltInAudioReader::Kind::AacLc);
    const Decoded ours = decode_all(*reader, stream);
    EXPECT_EQ(ours.rate, 48000u);
    EXPECT_EQ(ours.layout, AudioLayout(c.layout));
    // This reader gives 16-bit samples and asks for a clipping check, whereas the NativeAudio
    // reader gives doubles and does not.
    EXPECT_EQ(ours.format, qc::kPcmS16Le);
    EXPECT_TRUE(ours.decoded);
    EXPECT_TRUE(ours.check_clipping);
    // FAAD2 holds back its start-up frame, which lies in the encoder priming anyway.
    EXPECT_EQ(ours.frames_per_packet.front(), 0u);
    // The decoder returns the last frame at full length; it is decode_all that shortens it. Of the
    // 24000 frames, 23 full packets cover 23552, which leaves 448 from the last one.
    EXPECT_EQ(ours.frames_per_packet.back(), 1024u);

    // Priming dropped and the last packet cut to its duration: exactly the 0.5 s encoded. The
    // ffmpeg program keeps the last packet whole, so it may give more.
    ASSERT_EQ(ours.samples.size(), 24000u * c.channels);
    const std::vector<double> reference = ffmpeg_decode(movie);
    // The reference may be longer, never shorter, because the comparison below ends with the
    // shorter list.
    ASSERT_GE(reference.size(), ours.samples.size());
    // FAAD2 and libavcodec round differently to 16 bits; a swapped channel differs by far more.
    EXPECT_LT(max_difference(ours.samples, reference), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AacLcStreams,
                         testing::Values(AacCase{"mono", 1, "mono", K::Mono},
                                         AacCase{"stereo", 2, "stereo", K::Stereo},
                                         AacCase{"3_0", 3, "3.0", K::Surround3_0},
                                         AacCase{"4_0", 4, "4.0", K::Surround4_0},
                                         AacCase{"5_0", 5, "FL+FR+FC+BL+BR", K::Surround5_0},
                                         AacCase{"5_1", 6, "5.1", K::Surround5_1}),
                         [](const auto& info) { return std::string(info.param.name); });

const std::vector<std::string> kAac = {"-c:a", "aac", "-b:a", "192k"};
const std::vector<std::string> kAlac16 = {"-c:a", "alac", "-sample_fmt", "s16p"};
const std::vector<std::string> kAlac24 = {"-c:a", "alac", "-sample_fmt", "s32p"};

// Unlike in AacCase, the name carries the file extension and so selects the container too, MP4 or
// QuickTime.
struct NativeCase {
    const char* name;
    const char* fourcc;
    int channels;
    const char* ffmpeg_layout;
    std::vector<std::string> encoder;
    std::uint32_t rate;
    AudioLayout layout;
    // The largest absolute difference allowed for a sample; 0 demands identical values.
    double tolerance;
};

class NativeAudioStreams : public testing::TestWithParam<NativeCase> {};

TEST_P(NativeAudioStreams, DecodeLikeTheFfmpegProgram) {
    const NativeCase& c = GetParam();
    const auto movie = qc_test::ffmpeg_movie(
        std::string("audiodec-native-") + c.name,
        concat(tones(c.channels, c.ffmpeg_layout, static_cast<int>(c.rate), "0.5"), c.encoder));
    ASSERT_FALSE(movie.empty());
    const Stream stream = extract_stream(movie);
    ASSERT_FALSE(stream.packets.empty());

    auto reader = qc::make_native_audio_reader(c.fourcc, stream.config);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->kind(), qc::BuiltInAudioReader::Kind::NativeAudio);
    const Decoded ours = decode_all(*reader, stream);
    EXPECT_EQ(ours.rate, c.rate);
    EXPECT_EQ(ours.layout, c.layout);
    EXPECT_EQ(ours.format, qc::kPcmF64Le);
    EXPECT_TRUE(ours.decoded);
    EXPECT_FALSE(ours.check_clipping);
    // Half a second in samples of all channels: 44100 / 2 = 22050 frames, times 2 channels, is
    // 44100.
    ASSERT_EQ(ours.samples.size(), c.rate / 2 * static_cast<std::size_t>(c.channels));
    const std::vector<double> reference = ffmpeg_decode(movie);
    ASSERT_GE(reference.size(), ours.samples.size());
    EXPECT_LE(max_difference(ours.samples, reference), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, NativeAudioStreams,
    testing::Values(
        NativeCase{"aac_stereo.m4a", "mp4a", 2, "stereo", kAac, 44100, K::Stereo, 0},
        NativeCase{"aac_5_1.mov", "mp4a", 6, "5.1", kAac, 48000, K::Surround5_1, 0},
        // 7.1 is beyond the AAC-LC reader but not beyond NativeAudio.
        NativeCase{"aac_7_1.m4a", "mp4a", 8, "7.1", kAac, 48000, K::Surround7_1, 0},
        NativeCase{"alac_stereo.m4a", "alac", 2, "stereo", kAlac16, 44100, K::Stereo, 0},
        NativeCase{"alac_5_1_24bit.mov", "alac", 6, "5.1", kAlac24, 48000, K::Surround5_1, 0}),
    [](const auto& info) {
        // The dot of the file extension is not allowed in a GoogleTest name, so "aac_7_1.m4a"
        // becomes "aac_7_1_m4a".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// Must stay below kAlac16: globals of one source file are initialised in the order of their
// definition, and this one copies that list.
const std::vector<std::string> kStereoAlacArgs = concat(tones(2, "stereo", 44100, "0.5"), kAlac16);

// Uses the same file name and arguments as the aac_7_1.m4a case above. Change both together, or
// one name would stand for two different movies.
std::filesystem::path aac_7_1_movie() {
    return qc_test::ffmpeg_movie("audiodec-native-aac_7_1.m4a",
                                 concat(tones(8, "7.1", 48000, "0.5"), kAac));
}

TEST(AacLcReader, Refuses71FromTheFfmpegEncoder) {
    const Stream stream = extract_stream(aac_7_1_movie());
    // The refusal comes from the configuration alone, before any packet is read.
    auto reader = qc::make_aac_lc_reader(stream.config);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(),
              "The built-in reader supports AAC-LC with standard channel layouts up to 5.1.");
}

TEST(AacLcReader, ReportsDecoderErrorsWithTheirCause) {
    // The name and arguments match the stereo case of AacLcStreams and have to stay equal to it.
    const Stream stream = extract_stream(
        qc_test::ffmpeg_movie("audiodec-aac-stereo.m4a", concat(tones(2, "stereo", 48000, "0.5"),
                                                                {"-c:a", "aac", "-b:a", "256k"})));
    auto reader = qc::make_aac_lc_reader(stream.config);
    ASSERT_TRUE(reader) << reader.error();
    const std::vector<std::uint8_t> garbage(200, 0xff);
    auto packet = qc::read_audio_packet(*reader, 0, 0, 1024, garbage);
    ASSERT_FALSE(packet);
    EXPECT_EQ(packet.error().rfind("Decoding AAC audio: ", 0), 0u) << packet.error();
    // The prefix alone is not enough: some cause from the decoder must follow it.
    EXPECT_GT(packet.error().size(), std::string("Decoding AAC audio: ").size());
    // An empty access unit has a fixed message of its own, so it can be compared in full.
    auto empty = qc::read_audio_packet(*reader, 0, 0, 1024, {});
    EXPECT_EQ(empty ? std::string("read") : empty.error(),
              "Decoding AAC audio: the access unit is empty.");
}

TEST(NativeAudioReader, ReportsDecoderErrorsAndEmptyOutput) {
    const Stream stream =
        extract_stream(qc_test::ffmpeg_movie("audiodec-native-alac_stereo.m4a", kStereoAlacArgs));
    auto reader = qc::make_native_audio_reader("alac", stream.config);
    ASSERT_TRUE(reader) << reader.error();

    // Empty input is reported as empty output, in contrast to the AAC-LC reader, which names the
    // access unit.
    auto empty = qc::read_audio_packet(*reader, 0, 0, 4096, {});
    EXPECT_EQ(empty ? std::string("read") : empty.error(),
              "The audio decoder returned an empty packet.");

    // All-zero bytes are no valid ALAC frame.
    const std::vector<std::uint8_t> garbage(64, 0x00);
    auto broken = qc::read_audio_packet(*reader, 0, 0, 4096, garbage);
    EXPECT_EQ(broken ? std::string("read") : broken.error(),
              "Decoding audio with NativeAudio: Invalid data found when processing input");

    // The decoder goes on with good packets after a bad one.
    auto good =
        qc::read_audio_packet(*reader, 0, 0, stream.packets[0].duration, stream.packets[0].bytes);
    ASSERT_TRUE(good) << good.error();
    // One full ALAC packet of 4096 frames, with 2 channels and 8 bytes per double, is 65536 bytes.
    // The full size shows that the failed packet before it cost the reader nothing.
    EXPECT_EQ(good->samples.size(), 4096u * 2 * sizeof(double));
}

TEST(NativeAudioReader, OpensHeAacThatTheAacLcReaderRefuses) {
    // Object type 5 (SBR), 24 kHz core, stereo, 48 kHz output, AAC-LC core.
    const std::vector<std::uint8_t> he_aac = {0x2b, 0x11, 0x88, 0x00};
    // Split into fields the bits read 00101 0110 0010 0011 00010. The core is AAC-LC, but the
    // explicit SBR signalling in front of it is enough for a refusal.
    EXPECT_EQ(qc::make_aac_lc_reader(he_aac).error(),
              "The built-in reader supports AAC-LC with standard channel layouts up to 5.1.");
    auto reader = qc::make_native_audio_reader("mp4a", he_aac);
    EXPECT_TRUE(reader) << reader.error();
}

} // namespace
