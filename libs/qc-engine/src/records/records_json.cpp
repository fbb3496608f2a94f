/*
 * Turns movie inspections, scan reports and scan progress into JSON text, and reads a scan method
 * back from text or from a parsed JSON value. Each serialize function reserves a rough size, then
 * hands one string down through the append helpers, which write keys and punctuation as literals
 * and leave the values to the json writer. The output stays valid because each helper appends
 * exactly one complete value and its caller supplies the key and the comma before it. Field order
 * in the output is therefore the order of the statements. The deserialize overloads share their
 * message pieces, so both kinds of bad input are reported in the same form.
 */
#include "qc/records_json.hpp"

#include "records/json_writer.hpp"

#include <nlohmann/json.hpp>

namespace qc {
namespace {

using namespace json;

// Keys and punctuation are written as literals in field order, so each writer reads like the
// record's table.

const char* scan_type_name(ScanType type) {
    // The literal carries its own JSON quotes, so callers add it with += as a finished value.
    // Passing it through append_string would quote it a second time and escape the inner quotes.
    // The other name functions follow the same rule.
    return type == ScanType::Interlaced ? "\"interlaced\"" : "\"progressive\"";
}

const char* decoder_name(ScanDecoder decoder) {
    return decoder == ScanDecoder::Ffmpeg ? "\"ffmpeg\"" : "\"nativeAv\"";
}

const char* video_kind_name(VideoFindingKind kind) {
    // A kind other than PossibleGlitch comes out as blackPicture, so a new enumerator needs its
    // own branch here.
    return kind == VideoFindingKind::PossibleGlitch ? "\"possibleGlitch\"" : "\"blackPicture\"";
}

const char* audio_kind_name(AudioFindingKind kind) {
    return kind == AudioFindingKind::SilentChannel ? "\"silentChannel\"" : "\"audioDropout\"";
}

const char* loudness_state_name(LoudnessState state) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a state is added. Unavailable leaves the switch and shares the final return, which also
    // gives a value outside the enumerators a valid JSON string.
    switch (state) {
    case LoudnessState::Measured:
        return "\"measured\"";
    case LoudnessState::BelowGate:
        return "\"belowGate\"";
    case LoudnessState::TooShort:
        return "\"tooShort\"";
    case LoudnessState::UnknownLayout:
        return "\"unknownLayout\"";
    case LoudnessState::Clipped:
        return "\"clipped\"";
    case LoudnessState::Unavailable:
        break;
    }
    return "\"unavailable\"";
}

// Writes a result as an object with a single key that tells success from failure: an error text of
// "no frame" becomes {"Err":"no frame"}. The write_ok callable receives the string and the held
// value and must append one complete JSON value, because the closing brace follows directly.
template <class T, class WriteOk>
void append_outcome(std::string& out, const ItemOutcome<T>& outcome, WriteOk write_ok) {
    if (outcome) {
        out += "{\"Ok\":";
        write_ok(out, *outcome);
    } else {
        out += "{\"Err\":";
        append_string(out, outcome.error());
    }
    out += '}';
}

void append_unsigned_list(std::string& out, const std::vector<std::uint64_t>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The comma goes before each element except the first, so no trailing comma has to be
        // removed: an empty list gives [] and the values 1 and 3 give [1,3]. The array loops
        // further down work the same way.
        if (i != 0)
            out += ',';
        append_unsigned(out, values[i]);
    }
    out += ']';
}

// ---- Movie inspection

void append_picture(std::string& out, const PictureFacts& p) {
    // An absent fact keeps its key and is written as null, so the object has the same six keys for
    // every movie.
    out += "{\"bitDepth\":";
    append_optional_unsigned(out, p.bitDepth);
    out += ",\"scanType\":";
    if (p.scanType)
        out += scan_type_name(*p.scanType);
    else
        append_null(out);
    out += ",\"colorPrimaries\":";
    append_optional_unsigned(out, p.colorPrimaries);
    out += ",\"colorTransfer\":";
    append_optional_unsigned(out, p.colorTransfer);
    out += ",\"colorMatrix\":";
    append_optional_unsigned(out, p.colorMatrix);
    out += ",\"fullRange\":";
    if (p.fullRange)
        append_bool(out, *p.fullRange);
    else
        append_null(out);
    out += '}';
}

void append_inspected_frame(std::string& out, const InspectedFrame& f) {
    out += "{\"frameNumber\":";
    append_unsigned(out, f.frameNumber);
    out += ",\"mediaSeconds\":";
    append_double(out, f.mediaSeconds);
    out += ",\"width\":";
    append_unsigned(out, f.width);
    out += ",\"height\":";
    append_unsigned(out, f.height);
    out += ",\"chroma\":";
    append_string(out, f.chroma);
    out += ",\"outputBits\":";
    append_unsigned(out, f.outputBits);
    // The three codes are written as a fixed array without names, so a reader can tell them apart
    // only by their index.
    out += ",\"colorCodes\":[";
    append_unsigned(out, f.colorCodes[0]);
    out += ',';
    append_unsigned(out, f.colorCodes[1]);
    out += ',';
    append_unsigned(out, f.colorCodes[2]);
    out += "],\"lumaMin\":";
    append_unsigned(out, f.lumaMin);
    out += ",\"lumaMax\":";
    append_unsigned(out, f.lumaMax);
    out += ",\"decodeMs\":";
    append_unsigned(out, f.decodeMs);
    out += ",\"preview\":";
    append_string(out, f.preview);
    out += '}';
}

// Writes the track's facts, then the nested picture object, then one array entry per sample in the
// order of v.samples.
void append_video(std::string& out, const VideoTrack& v) {
    out += "{\"nativeAv\":";
    append_bool(out, v.nativeAv);
    out += ",\"builtInScan\":";
    append_bool(out, v.builtInScan);
    out += ",\"fourcc\":";
    append_optional_string(out, v.fourcc);
    out += ",\"profile\":";
    append_optional_string(out, v.profile);
    out += ",\"width\":";
    append_optional_unsigned(out, v.width);
    out += ",\"height\":";
    append_optional_unsigned(out, v.height);
    out += ",\"frameCount\":";
    append_unsigned(out, v.frameCount);
    out += ",\"averageFps\":";
    append_optional_double(out, v.averageFps);
    out += ",\"hasTimecode\":";
    append_bool(out, v.hasTimecode);
    out += ",\"picture\":";
    append_picture(out, v.picture);
    out += ",\"samples\":[";
    for (std::size_t i = 0; i < v.samples.size(); ++i) {
        if (i != 0)
            out += ',';
        out += "{\"targetSeconds\":";
        append_double(out, v.samples[i].targetSeconds);
        out += ",\"outcome\":";
        // append_inspected_frame runs only if the sample succeeded. A failed sample still gets its
        // entry, with targetSeconds and the error text, so the array is as long as v.samples.
        append_outcome(out, v.samples[i].outcome, append_inspected_frame);
        out += '}';
    }
    out += "]}";
}

void append_audio_sample(std::string& out, const AudioSample& s) {
    out += "{\"mediaSeconds\":";
    append_double(out, s.mediaSeconds);
    out += ",\"frames\":";
    append_unsigned(out, s.frames);
    out += ",\"peaks\":[";
    for (std::size_t i = 0; i < s.peaks.size(); ++i) {
        if (i != 0)
            out += ',';
        // A peak that is NaN or infinite is written as null by append_double and not left out, so
        // the index of each later peak stays the same.
        append_double(out, s.peaks[i]);
    }
    out += "]}";
}

void append_audio_track(std::string& out, const AudioTrack& a) {
    out += "{\"trackNumber\":";
    append_unsigned(out, a.trackNumber);
    out += ",\"codec\":";
    append_optional_string(out, a.codec);
    out += ",\"sampleRate\":";
    append_optional_unsigned(out, a.sampleRate);
    out += ",\"channels\":";
    append_optional_unsigned(out, a.channels);
    out += ",\"layout\":";
    append_optional_string(out, a.layout);
    // This key has three forms: null when there is no sample, an object with Ok when one was read,
    // and an object with Err when reading it failed.
    out += ",\"sample\":";
    if (a.sample)
        append_outcome(out, *a.sample, append_audio_sample);
    else
        append_null(out);
    out += '}';
}

// ---- Scan report

void append_video_finding(std::string& out, const VideoFinding& f) {
    out += "{\"kind\":";
    out += video_kind_name(f.kind);
    out += ",\"startSeconds\":";
    append_double(out, f.startSeconds);
    out += ",\"endSeconds\":";
    append_double(out, f.endSeconds);
    out += ",\"firstFrame\":";
    append_unsigned(out, f.firstFrame);
    out += ",\"frameCount\":";
    append_unsigned(out, f.frameCount);
    out += ",\"atBoundary\":";
    append_bool(out, f.atBoundary);
    out += '}';
}

void append_audio_finding(std::string& out, const AudioFinding& f) {
    out += "{\"kind\":";
    out += audio_kind_name(f.kind);
    out += ",\"startSeconds\":";
    append_double(out, f.startSeconds);
    out += ",\"endSeconds\":";
    append_double(out, f.endSeconds);
    out += ",\"trackNumber\":";
    append_unsigned(out, f.trackNumber);
    out += ",\"channels\":";
    // Channel numbers are passed on unchanged. Those built by silence_findings count from 1.
    append_unsigned_list(out, f.channels);
    out += '}';
}

void append_audio_summary(std::string& out, const AudioSummary& a) {
    out += "{\"checkedTracks\":";
    append_unsigned_list(out, a.checkedTracks);
    out += ",\"ffmpegTracks\":";
    append_unsigned_list(out, a.ffmpegTracks);
    out += ",\"nativeAudioTracks\":";
    append_unsigned_list(out, a.nativeAudioTracks);
    out += ",\"skippedTracks\":[";
    for (std::size_t i = 0; i < a.skippedTracks.size(); ++i) {
        const SkippedTrack& s = a.skippedTracks[i];
        if (i != 0)
            out += ',';
        out += "{\"trackNumber\":";
        append_unsigned(out, s.trackNumber);
        // Only ReadFailed carries a detail key. Any other reason is written as requiresFfmpeg and
        // s.detail is not used. Each branch closes the object itself, so a new branch must add its
        // own brace.
        if (s.reason == SkipReason::ReadFailed) {
            out += ",\"reason\":\"readFailed\",\"detail\":";
            append_string(out, s.detail);
            out += '}';
        } else {
            out += ",\"reason\":\"requiresFfmpeg\"}";
        }
    }
    out += "],\"measurements\":[";
    for (std::size_t i = 0; i < a.measurements.size(); ++i) {
        const LoudnessMeasurement& m = a.measurements[i];
        if (i != 0)
            out += ',';
        out += "{\"trackNumber\":";
        append_unsigned(out, m.trackNumber);
        out += ",\"integratedLoudness\":{\"status\":";
        out += loudness_state_name(m.integratedLoudness.status);
        // The lufs key exists only beside the measured status. A short track gives
        // {"status":"tooShort"}, so a reader has to look at the status before asking for the
        // number.
        if (m.integratedLoudness.status == LoudnessState::Measured) {
            out += ",\"lufs\":";
            append_double(out, m.integratedLoudness.lufs);
        }
        // This brace ends the integratedLoudness object, which makes truePeakDbtp its sibling. The
        // peak is therefore written, or null, whatever the loudness status is.
        out += "},\"truePeakDbtp\":";
        append_optional_double(out, m.truePeakDbtp);
        out += '}';
    }
    out += "]}";
}

// This prefix and the list of choices enclose the specific complaint. The text "fast" gives:
// invalid args `method` for command `scan_movie`: unknown variant `fast`, expected one of
// `automatic`, `builtIn`, `compatibility`. The names in the list must match the comparisons in
// deserialize_scan_method.
constexpr std::string_view kMethodError = "invalid args `method` for command `scan_movie`: ";
constexpr std::string_view kMethodChoices =
    ", expected one of `automatic`, `builtIn`, `compatibility`";

} // namespace

std::string serialize_movie_inspection(const MovieInspection& m) {
    // The capacity is an estimate that avoids repeated regrowth while previews are copied; a low
    // guess costs a reallocation and loses no text. Two audio tracks and one sample with a
    // 50000-byte preview give 1024 + 320 + 400 + 50000 = 51744. An outcome holds either a frame or
    // an error, so the size is taken from whichever is present.
    std::size_t capacity = 1024 + m.audio.size() * 160;
    if (m.video)
        for (const SampleInspection& s : m.video->samples)
            capacity += 400 + (s.outcome ? s.outcome->preview.size() : s.outcome.error().size());
    std::string out;
    out.reserve(capacity);

    out += "{\"fileName\":";
    append_string(out, m.fileName);
    out += ",\"fileBytes\":";
    append_unsigned(out, m.fileBytes);
    out += ",\"durationSeconds\":";
    append_optional_double(out, m.durationSeconds);
    out += ",\"brand\":";
    append_optional_string(out, m.brand);
    out += ",\"elapsedMs\":";
    append_unsigned(out, m.elapsedMs);
    out += ",\"video\":";
    if (m.video)
        append_video(out, *m.video);
    else
        append_null(out);
    out += ",\"requiresPlaybackCopy\":";
    append_bool(out, m.requiresPlaybackCopy);
    out += ",\"audio\":[";
    for (std::size_t i = 0; i < m.audio.size(); ++i) {
        if (i != 0)
            out += ',';
        append_audio_track(out, m.audio[i]);
    }
    out += "]}";
    return out;
}

std::string serialize_scan_report(const ScanReport& r) {
    std::string out;
    // Three findings, one skipped track and two measurements reserve 512 + 480 + 360 = 1352 bytes.
    // The string still grows if long details or channel lists need more.
    out.reserve(512 + r.findings.size() * 160 +
                (r.audio.skippedTracks.size() + r.audio.measurements.size()) * 120);

    out += "{\"decoder\":";
    out += decoder_name(r.decoder);
    out += ",\"videoToolbox\":";
    append_bool(out, r.videoToolbox);
    out += ",\"frames\":";
    append_unsigned(out, r.frames);
    out += ",\"durationSeconds\":";
    append_double(out, r.durationSeconds);
    out += ",\"elapsedMs\":";
    // The elapsed time of a report is a 128-bit count, so it needs append_u128; append_unsigned
    // would cut it to 64 bits.
    append_u128(out, r.elapsedMs);
    out += ",\"findings\":[";
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
        if (i != 0)
            out += ',';
        // get_if returns null when the finding is not a video one. std::get then throws if the
        // variant holds something other than an AudioFinding, so an added alternative would not be
        // written under a wrong kind.
        if (const auto* video = std::get_if<VideoFinding>(&r.findings[i]))
            append_video_finding(out, *video);
        else
            append_audio_finding(out, std::get<AudioFinding>(r.findings[i]));
    }
    out += "],\"audio\":";
    append_audio_summary(out, r.audio);
    out += '}';
    return out;
}

std::string serialize_scan_progress(const ScanProgress& p) {
    std::string out;
    out.reserve(256); // one message with every key filled fits
    out += "{\"decoder\":";
    out += decoder_name(p.decoder);
    out += ",\"videoToolbox\":";
    append_bool(out, p.videoToolbox);
    out += ",\"frames\":";
    append_unsigned(out, p.frames);
    out += ",\"scannedSeconds\":";
    append_double(out, p.scannedSeconds);
    // The duration is optional here, unlike in the report, and is written as null while it is
    // unknown.
    out += ",\"durationSeconds\":";
    append_optional_double(out, p.durationSeconds);
    out += ",\"retrying\":";
    append_bool(out, p.retrying);
    out += ",\"optimizing\":";
    append_bool(out, p.optimizing);
    out += ",\"audioTrack\":";
    append_optional_unsigned(out, p.audioTrack);
    out += ",\"audioTrackIndex\":";
    append_optional_unsigned(out, p.audioTrackIndex);
    out += ",\"audioTrackCount\":";
    append_unsigned(out, p.audioTrackCount);
    out += '}';
    return out;
}

// Matching is exact and case-sensitive: "builtIn" is accepted, while "builtin" is reported as an
// unknown variant. The rejected text is copied into the message, so the error does not depend on
// the caller's buffer.
Result<ScanMethod> deserialize_scan_method(std::string_view text) {
    if (text == "automatic")
        return ScanMethod::Automatic;
    if (text == "builtIn")
        return ScanMethod::BuiltIn;
    if (text == "compatibility")
        return ScanMethod::Compatibility;
    std::string message(kMethodError);
    message += "unknown variant `";
    message += text;
    message += '`';
    message += kMethodChoices;
    message += '.';
    return fail(std::move(message));
}

Result<ScanMethod> deserialize_scan_method(const nlohmann::json& value) {
    // get_ptr gives null for a value that is not a string and does not throw, so wrong types reach
    // the message below as an ordinary failure.
    if (const auto* text = value.get_ptr<const std::string*>())
        return deserialize_scan_method(std::string_view(*text));
    std::string message(kMethodError);
    message += "invalid type: ";
    // type_name gives the JSON type and not the value, so the number 5 is reported as "invalid
    // type: number".
    message += value.type_name();
    message += kMethodChoices;
    message += '.';
    return fail(std::move(message));
}

} // namespace qc
