// The libavcodec decoders behind the built-in H.264, H.265 and Motion JPEG scan.
#pragma once

#include "decode/libav/handles.hpp"
#include "qc/expected.hpp"

#include <isobmff/isobmff.hpp>

#include <optional>

namespace qc::video {

enum class DecoderKind { H264, H265, MotionJpeg };

// The decoder for a sample description's four-character code; none for any other codec.
std::optional<DecoderKind> decoder_kind(isobmff::FourCC format);

// A decoder opened with the track's configuration and `thread_count` threads. Fails with
// "Opening the built-in decoder: " and libavcodec's text.
Result<av::CodecContextPtr> open_builtin_decoder(DecoderKind kind,
                                                 const isobmff::StreamParameters& stream,
                                                 unsigned thread_count);

} // namespace qc::video
