// The built-in scan with the decoder's thread count given, for measuring the path at a known
// thread count; scan_video_builtin uses decode_worker_count.
#pragma once

#include "picture_scan/video/video_scan.hpp"

namespace qc::video {

Result<void> scan_with_thread_count(const std::filesystem::path& movie, std::uint64_t track_index,
                                    std::uint64_t analysis_width, std::uint64_t analysis_height,
                                    const CancelFlag& cancel, const FrameCallback& on_frame,
                                    unsigned thread_count);

} // namespace qc::video
