// The built-in picture scan for H.264 (avc1, avc3), H.265 (hev1, hvc1) and Motion JPEG (MJPG,
// jpeg, mjpg) tracks, decoded with libavcodec, without the ffmpeg program.
//
//     auto done = scan_video_builtin(path, track_index, 240, 135, cancel, on_frame);
//
// Samples go to the decoder in decode order; every picture it returns is matched to its sample,
// placed on the movie timeline (through the track's one plain edit, if any), reduced to the
// analysis size and handed to `on_frame` in the order the decoder returns them. Track layouts
// that cannot be placed safely (other edit lists, a second sample description, duplicate or
// negative timestamps) are refused with a message that points to the compatibility scanner.
#pragma once

#include "qc/analysis_frame.hpp"
#include "qc/cancel.hpp"
#include "qc/expected.hpp"

#include <cstdint>
#include <filesystem>

namespace qc {

// Scans the video track at `track_index` (its position among all tracks, from 0), reducing each
// picture to analysis_width × analysis_height. Answers done also when it stops because `cancel`
// is set; errors are texts for the user, including the callback's own errors unchanged.
Result<void> scan_video_builtin(const std::filesystem::path& movie, std::uint64_t track_index,
                                std::uint64_t analysis_width, std::uint64_t analysis_height,
                                const CancelFlag& cancel, const FrameCallback& on_frame);

} // namespace qc
