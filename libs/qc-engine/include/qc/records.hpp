// The engine's records: what it reads from a movie, what a scan finds, and the progress it
// reports. Plain values; fields are in wire order (see qc/records_json.hpp for the JSON form).
#pragma once

#include "qc/expected.hpp"
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qc {

// elapsedMs of a scan report is an unsigned 128-bit count.
__extension__ typedef unsigned __int128 u128;

// ---- Movie inspection -------------------------------------------------------------------------

enum class ScanType : std::uint8_t { Progressive = 0, Interlaced = 1 };

struct PictureFacts {
    std::optional<std::uint8_t> bitDepth;
    std::optional<ScanType> scanType;
    std::optional<std::uint16_t> colorPrimaries; // ITU-T H.273 code points
    std::optional<std::uint16_t> colorTransfer;
    std::optional<std::uint16_t> colorMatrix;
    std::optional<bool> fullRange;

    bool operator==(const PictureFacts&) const = default;
};

// One decoded ProRes still.
struct InspectedFrame {
    std::uint32_t frameNumber = 0; // from 1
    double mediaSeconds = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::string chroma;                       // "4:2:2" or "4:4:4"
    std::uint8_t outputBits = 0;              // 10 or 12
    std::array<std::uint8_t, 3> colorCodes{}; // primaries, transfer, matrix
    std::uint16_t lumaMin = 0;
    std::uint16_t lumaMax = 0;
    std::uint64_t decodeMs = 0;
    std::string preview; // "data:image/png;base64,…"
};

// A per-item outcome: written as {"Ok": value} or {"Err": text}.
template <class T> using ItemOutcome = qc::expected<T, std::string>;

struct SampleInspection {
    double targetSeconds = 0;
    ItemOutcome<InspectedFrame> outcome;
};

struct VideoTrack {
    bool nativeAv = false;
    bool builtInScan = false;
    std::optional<std::string> fourcc;
    std::optional<std::string> profile;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::uint32_t frameCount = 0;
    std::optional<double> averageFps;
    bool hasTimecode = false;
    PictureFacts picture;
    std::vector<SampleInspection> samples;
    // Kept for the engine, never written:
    std::uint64_t trackIndex = 0; // 0-based position among all tracks of the movie
    std::uint32_t timeScale = 0;  // media ticks per second; 0 when the container gives none
};

// Loudspeaker positions used by channel orders.
enum class SpeakerPosition : std::uint8_t {
    FrontLeft,
    FrontRight,
    FrontCenter,
    Lfe,
    BackLeft,
    BackRight,
    BackCenter,
    SideLeft,
    SideRight,
};

// The channel layout of an audio track or a decoded packet. Each named layout fixes the channel
// count and the order of interleaved samples; Unknown carries a count only.
class AudioLayout {
public:
    enum class Kind : std::uint8_t {
        Mono,
        Stereo,
        Surround2_1,
        Surround3_0,
        Quad,
        Surround4_0,
        Surround5_0,
        Surround5_1,
        Surround7_1,
        Surround7_1SurroundFirst,
        Unknown,
    };

    constexpr AudioLayout(Kind kind = Kind::Unknown) : kind_(kind) {}
    static constexpr AudioLayout unknown(std::uint16_t channels) {
        AudioLayout l(Kind::Unknown);
        l.unknown_channels_ = channels;
        return l;
    }

    constexpr Kind kind() const { return kind_; }
    std::uint16_t channel_count() const;
    // Empty for Unknown.
    std::span<const SpeakerPosition> channel_order() const;

    // Same member and, for Unknown, the same count.
    friend bool operator==(const AudioLayout& a, const AudioLayout& b) {
        return a.kind_ == b.kind_ &&
               (a.kind_ != Kind::Unknown || a.unknown_channels_ == b.unknown_channels_);
    }

private:
    Kind kind_ = Kind::Unknown;
    std::uint16_t unknown_channels_ = 0;
};

// Which built-in reader suits an audio track.
enum class AudioReaderClass : std::uint8_t { Pcm = 0, Aac = 1, Alac = 2, Other = 255 };

struct AudioSample {
    double mediaSeconds = 0;
    std::uint64_t frames = 0;
    std::vector<double> peaks; // per channel, full scale 1.0
};

struct AudioTrack {
    std::uint64_t trackNumber = 0; // from 1, among all tracks
    std::optional<std::string> codec;
    std::optional<std::uint32_t> sampleRate;
    std::optional<std::uint16_t> channels;
    std::optional<std::string> layout;
    std::optional<ItemOutcome<AudioSample>> sample; // nullopt: not inspected
    // Kept for the engine, never written:
    AudioReaderClass readerClass = AudioReaderClass::Other;
};

struct MovieInspection {
    std::string fileName;
    std::uint64_t fileBytes = 0;
    std::optional<double> durationSeconds;
    std::optional<std::string> brand;
    std::uint64_t elapsedMs = 0;
    std::optional<VideoTrack> video;
    bool requiresPlaybackCopy = false;
    std::vector<AudioTrack> audio;
};

// ---- Scan report ------------------------------------------------------------------------------

enum class ScanDecoder : std::uint8_t { NativeAv = 0, Ffmpeg = 1 };

enum class VideoFindingKind : std::uint8_t { BlackPicture = 0, PossibleGlitch = 1 };

struct VideoFinding {
    VideoFindingKind kind = VideoFindingKind::BlackPicture;
    double startSeconds = 0;
    double endSeconds = 0;        // first instant after the finding
    std::uint64_t firstFrame = 0; // from 1
    std::uint64_t frameCount = 0;
    bool atBoundary = false;

    bool operator==(const VideoFinding&) const = default;
};

enum class AudioFindingKind : std::uint8_t { AudioDropout = 0, SilentChannel = 1 };

struct AudioFinding {
    AudioFindingKind kind = AudioFindingKind::AudioDropout;
    double startSeconds = 0;
    double endSeconds = 0;
    std::uint64_t trackNumber = 0;
    std::vector<std::uint64_t> channels; // from 1

    bool operator==(const AudioFinding&) const = default;
};

// Written untagged; readers tell the two apart by trackNumber.
using Finding = std::variant<VideoFinding, AudioFinding>;

enum class SkipReason : std::uint8_t { RequiresFfmpeg = 0, ReadFailed = 1 };

struct SkippedTrack {
    std::uint64_t trackNumber = 0;
    SkipReason reason = SkipReason::RequiresFfmpeg;
    std::string detail; // written only with ReadFailed

    bool operator==(const SkippedTrack&) const = default;
};

enum class LoudnessState : std::uint8_t {
    Measured = 0,
    BelowGate = 1,
    TooShort = 2,
    UnknownLayout = 3,
    Clipped = 4,
    Unavailable = 5,
};

struct LoudnessStatus {
    LoudnessState status = LoudnessState::Unavailable;
    double lufs = 0; // meaningful and written only with Measured

    static LoudnessStatus measured(double lufs) { return {LoudnessState::Measured, lufs}; }
    bool operator==(const LoudnessStatus&) const = default;
};

struct LoudnessMeasurement {
    std::uint64_t trackNumber = 0;
    LoudnessStatus integratedLoudness;
    std::optional<double> truePeakDbtp;

    bool operator==(const LoudnessMeasurement&) const = default;
};

struct AudioSummary {
    std::vector<std::uint64_t> checkedTracks;
    std::vector<std::uint64_t> ffmpegTracks;
    std::vector<std::uint64_t> nativeAudioTracks;
    std::vector<SkippedTrack> skippedTracks;
    std::vector<LoudnessMeasurement> measurements;

    bool operator==(const AudioSummary&) const = default;
};

struct ScanReport {
    ScanDecoder decoder = ScanDecoder::NativeAv;
    bool videoToolbox = false;
    std::uint64_t frames = 0;
    double durationSeconds = 0;
    u128 elapsedMs = 0;
    std::vector<Finding> findings;
    AudioSummary audio;
};

// ---- Progress and arguments -------------------------------------------------------------------

struct ScanProgress {
    ScanDecoder decoder = ScanDecoder::NativeAv;
    bool videoToolbox = false;
    std::uint64_t frames = 0;
    double scannedSeconds = 0;
    std::optional<double> durationSeconds;
    bool retrying = false;
    bool optimizing = false;
    std::optional<std::uint64_t> audioTrack;
    std::optional<std::uint64_t> audioTrackIndex; // from 1
    std::uint64_t audioTrackCount = 0;

    bool operator==(const ScanProgress&) const = default;
};

enum class ScanMethod : std::uint8_t { Automatic = 0, BuiltIn = 1, Compatibility = 2 };

} // namespace qc
