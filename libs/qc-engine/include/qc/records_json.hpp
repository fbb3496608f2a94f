// The JSON form of the engine's records, as the back end hands them to the page.
//
// One form for every record: no white space; every key every time, in the order of the record's
// fields; an absent optional is null. The only keys that may be missing are `detail` (written only
// with "readFailed") and `lufs` (written only with "measured"). Finite doubles are written in their
// shortest form that reads back to the same double (the digits JavaScript's JSON.stringify would
// give); NaN and ±inf are written as null. Text never makes a writer fail: invalid UTF-8 becomes
// U+FFFD, so the output is always valid JSON in valid UTF-8. Per-item results are {"Ok":…} or
// {"Err":"…"}; findings carry no tag (an audio finding is the one with `trackNumber`).
// VideoTrack::trackIndex, VideoTrack::timeScale and AudioTrack::readerClass are never written.
#pragma once

#include "qc/expected.hpp"
#include "qc/records.hpp"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qc {

std::string serialize_movie_inspection(const MovieInspection& inspection);
std::string serialize_scan_report(const ScanReport& report);
// One progress-channel message: one JSON object, nothing around it.
std::string serialize_scan_progress(const ScanProgress& progress);

// The `method` argument of `scan_movie`: exactly "automatic", "builtIn" or "compatibility", case
// included. Anything else gives the shell's argument error for that command.
Result<ScanMethod> deserialize_scan_method(const nlohmann::json& value);
Result<ScanMethod> deserialize_scan_method(std::string_view text);

} // namespace qc
