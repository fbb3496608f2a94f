/*
 * Turns single log lines of FFmpeg's showinfo and ashowinfo filters into typed values: an audio
 * block's position, format and byte count, or a video frame's time in seconds. Fields are looked
 * up by key and must parse as a whole word; a required field that is missing or malformed makes
 * the whole line yield nothing. No state is kept between lines, so the caller takes the time base
 * from the showinfo configuration line and passes it in with the frame lines.
 */
#include "ffmpeg/log_text.hpp"
#include "qc/decimal.hpp"
#include "qc/ffmpeg_log.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace qc {
namespace {

using ffmpeg_log::field_word;

// An optional "+", then decimal digits; fails on anything else or past the type's range.
template <class T> std::optional<T> parse_unsigned(std::string_view word) {
    // The limit handed to parse_decimal is the type's own maximum, so the cast below loses
    // nothing: 65535 fits a 16-bit channel count, 65536 yields nothing.
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    const auto value = parse_decimal(word, std::numeric_limits<T>::max());
    if (!value)
        return std::nullopt;
    return static_cast<T>(*value);
}

// An optional "+" or "-", then decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view word) {
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    // The negative side reaches one further: 9223372036854775808 is accepted only after a "-".
    // Negating in unsigned arithmetic wraps instead of overflowing, so a magnitude of 5 becomes
    // 2^64 - 5 and the cast gives -5.
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto magnitude = parse_decimal(word, negative ? max + 1 : max);
    if (!magnitude)
        return std::nullopt;
    if (negative)
        return static_cast<std::int64_t>(0 - *magnitude); // two's complement, covers the minimum
    return static_cast<std::int64_t>(*magnitude);
}

// Decimal floating point with an optional sign; a value that is not finite counts as absent.
std::optional<double> parse_finite(std::string_view word) {
    // std::from_chars accepts a leading "-" but no "+", so the plus is taken off here. Refusing a
    // second sign keeps "+-5" from being read as -5.
    if (!word.empty() && word.front() == '+') {
        word.remove_prefix(1);
        if (!word.empty() && (word.front() == '+' || word.front() == '-'))
            return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
    // from_chars stops at the first character that does not fit, so "12abc" is caught only by
    // comparing the end. It also accepts "inf" and "nan", which the last test drops.
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> finite_field(std::string_view line, std::string_view key) {
    const auto word = field_word(line, key);
    return word ? parse_finite(*word) : std::nullopt;
}

// A time field: the tick count times the time base when one is known and the tick field reads,
// else the field that FFmpeg already gave in seconds.
std::optional<double> seconds_field(std::string_view line, std::optional<double> time_base,
                                    std::string_view ticks_key, std::string_view seconds_key) {
    // Ticks come first because the seconds that FFmpeg prints are rounded text. With a time base
    // of 1/12800, 512 ticks give 0.04 s. A tick field that is not a number, or a product that is
    // not finite, falls through to the printed seconds.
    if (time_base) {
        if (const auto ticks = finite_field(line, ticks_key)) {
            const double seconds = *ticks * *time_base;
            if (std::isfinite(seconds))
                return seconds;
        }
    }
    return finite_field(line, seconds_key);
}

struct NamedLayout {
    std::string_view name;
    std::uint16_t channels;
    AudioLayout::Kind kind;
};

// FFmpeg's name for each layout the engine knows, with the channel count it must come with.
// FFmpeg's "7.1" puts the back pair before the side pair, which is our Surround7_1.
constexpr NamedLayout ffmpeg_layout_names[] = {
    {"mono", 1, AudioLayout::Kind::Mono},
    {"stereo", 2, AudioLayout::Kind::Stereo},
    {"2.1", 3, AudioLayout::Kind::Surround2_1},
    {"3.0", 3, AudioLayout::Kind::Surround3_0},
    {"quad", 4, AudioLayout::Kind::Quad},
    {"quad(side)", 4, AudioLayout::Kind::Quad},
    {"4.0", 4, AudioLayout::Kind::Surround4_0},
    {"5.0", 5, AudioLayout::Kind::Surround5_0},
    {"5.0(side)", 5, AudioLayout::Kind::Surround5_0},
    {"5.1", 6, AudioLayout::Kind::Surround5_1},
    {"5.1(side)", 6, AudioLayout::Kind::Surround5_1},
    {"7.1", 8, AudioLayout::Kind::Surround7_1},
};

// Name and count must both agree. "5.1" with 6 channels gives Surround5_1; the same name with 8
// channels, an unlisted name or no name gives an unknown layout that still carries the channel
// count.
AudioLayout layout_from_name(std::optional<std::string_view> name, std::uint16_t channels) {
    if (name) {
        for (const auto& known : ffmpeg_layout_names) {
            if (known.name == *name && known.channels == channels)
                return AudioLayout(known.kind);
        }
    }
    return AudioLayout::unknown(channels);
}

} // namespace

std::optional<AudioFrameInfo> parse_ashowinfo_line(std::string_view line) {
    const auto word = [&](std::string_view key) { return field_word(line, key); };
    const auto pts_word = word(" pts:");
    const auto pts = pts_word ? parse_i64(*pts_word) : std::nullopt;
    if (!pts)
        return std::nullopt;
    const auto rate_word = word(" rate:");
    const auto rate = rate_word ? parse_unsigned<std::uint32_t>(*rate_word) : std::nullopt;
    if (!rate)
        return std::nullopt;
    const auto channels_word = word(" channels:");
    const auto channels =
        channels_word ? parse_unsigned<std::uint16_t>(*channels_word) : std::nullopt;
    if (!channels)
        return std::nullopt;
    const auto samples_word = word(" nb_samples:");
    const auto samples = samples_word ? parse_unsigned<std::uint64_t>(*samples_word) : std::nullopt;
    if (!samples)
        return std::nullopt;

    std::uint64_t values = 0;
    // Keeping the value count below 2^62 means that the multiplication by 4 below cannot overflow
    // 64 bits.
    if (__builtin_mul_overflow(*samples, std::uint64_t{*channels}, &values) ||
        values >= (std::uint64_t{1} << 62))
        return std::nullopt;
    // Four bytes for each 32-bit float, the sample format that the audio run asks for. 1024
    // samples in 2 channels make 2048 values, so 8192 bytes.
    const std::uint64_t bytes = values * 4;
    // The audio run sizes its buffer and its read by this number, so the upper bound also limits
    // the memory a log line can ask for. Zero samples or zero channels end here too.
    if (bytes == 0 || bytes > max_audio_frame_bytes)
        return std::nullopt;

    AudioFrameInfo info;
    info.pts = *pts;
    info.byteCount = bytes;
    info.sampleRate = *rate;
    info.layout = layout_from_name(word(" chlayout:"), *channels);
    info.channels = *channels;
    return info;
}

// Reads the fraction between the key and the next comma: "config in time_base: 1/12800, ..." gives
// 0.000078125. Without the comma the line counts as incomplete and yields nothing.
std::optional<double> parse_showinfo_time_base(std::string_view line) {
    constexpr std::string_view key = "config in time_base: ";
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const std::string_view fraction = ffmpeg_log::trim_white_space(rest.substr(0, comma));
    const std::size_t slash = fraction.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto numerator = parse_unsigned<std::uint32_t>(fraction.substr(0, slash));
    const auto denominator = parse_unsigned<std::uint32_t>(fraction.substr(slash + 1));
    // A zero denominator would make the quotient infinite, and a zero numerator would put every
    // frame at 0 s.
    if (!numerator || !denominator || *numerator == 0 || *denominator == 0)
        return std::nullopt;
    return static_cast<double>(*numerator) / static_cast<double>(*denominator);
}

std::optional<FrameTime> parse_showinfo_line(std::string_view line,
                                             std::optional<double> time_base) {
    // The time is required, the duration is not: a frame whose duration is absent, zero or
    // negative is still returned, with no duration stored.
    const auto seconds = seconds_field(line, time_base, " pts:", " pts_time:");
    if (!seconds)
        return std::nullopt;
    FrameTime time;
    time.seconds = *seconds;
    const auto duration = seconds_field(line, time_base, " duration:", " duration_time:");
    if (duration && *duration > 0)
        time.duration = duration;
    return time;
}

} // namespace qc
