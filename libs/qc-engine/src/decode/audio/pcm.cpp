// Stored sample values as doubles. The bulk converter picks one specialised loop per packet so
// that hundreds of millions of samples convert without a per-sample format test; both paths
// compute each value the same way, so they agree bit for bit.
#include "decode/audio/audio_decoders.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qc {
namespace {

enum class Encoding { Signed, Unsigned, Float };

template <unsigned N, bool BigEndian> inline std::uint64_t load(const std::uint8_t* p) {
    std::uint64_t v = 0;
    if constexpr (BigEndian) {
        for (unsigned i = 0; i < N; ++i)
            v = (v << 8) | p[i];
    } else {
        for (unsigned i = 0; i < N; ++i)
            v |= std::uint64_t{p[i]} << (8 * i);
    }
    return v;
}

// Integers of b bits: sign-extend (unsigned ones after moving the midpoint to 0, which is
// v - 2^(b-1) exactly), then scale by 2^-(b-1); a power-of-two scale is exact, like the division.
template <unsigned N, Encoding E> inline double value_of(std::uint64_t v) {
    if constexpr (E == Encoding::Float) {
        if constexpr (N == 4)
            return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(v)));
        else
            return std::bit_cast<double>(v);
    } else {
        constexpr unsigned bits = 8 * N;
        if constexpr (E == Encoding::Unsigned)
            v ^= std::uint64_t{1} << (bits - 1);
        const std::int64_t s =
            static_cast<std::int64_t>(v << (64 - bits)) >> (64 - bits); // arithmetic shift
        constexpr double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (bits - 1));
        return static_cast<double>(s) * scale;
    }
}

template <unsigned N, bool BigEndian, Encoding E>
void convert_loop(const std::uint8_t* p, std::size_t count, double* out) {
    for (std::size_t i = 0; i < count; ++i, p += N)
        out[i] = value_of<N, E>(load<N, BigEndian>(p));
}

using Loop = void (*)(const std::uint8_t*, std::size_t, double*);

template <unsigned N, Encoding E> Loop pick_endian(bool big_endian) {
    return big_endian ? &convert_loop<N, true, E> : &convert_loop<N, false, E>;
}

template <unsigned N> Loop pick_integer(const PcmFormat& f) {
    return f.is_signed ? pick_endian<N, Encoding::Signed>(f.big_endian)
                       : pick_endian<N, Encoding::Unsigned>(f.big_endian);
}

// The specialised loop for a format, or null for the ones only the general path reads.
Loop pick_loop(const PcmFormat& f) {
    const unsigned n = f.bytes_per_sample();
    if (f.is_float) {
        if (n == 4)
            return pick_endian<4, Encoding::Float>(f.big_endian);
        if (n == 8)
            return pick_endian<8, Encoding::Float>(f.big_endian);
        return nullptr;
    }
    switch (n) {
    case 1:
        return pick_integer<1>(f);
    case 2:
        return pick_integer<2>(f);
    case 3:
        return pick_integer<3>(f);
    case 4:
        return pick_integer<4>(f);
    case 8:
        return pick_integer<8>(f);
    default:
        return nullptr;
    }
}

[[noreturn]] void broken(const char* expectation) {
    std::fprintf(stderr, "%s\n", expectation);
    std::abort();
}

} // namespace

double pcm_sample_value(std::span<const std::uint8_t> bytes, PcmFormat format) {
    const unsigned n = format.bytes_per_sample();
    if (n < 1 || n > 8 || bytes.size() < n)
        broken("a PCM sample of 1 to 8 bytes");
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned shift = format.big_endian ? 8 * (n - 1 - i) : 8 * i;
        v |= std::uint64_t{bytes[i]} << shift;
    }
    if (format.is_float) {
        if (n == 4)
            return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(v)));
        return std::bit_cast<double>(v);
    }
    const unsigned bits = 8 * n;
    if (!format.is_signed)
        v ^= std::uint64_t{1} << (bits - 1);
    const std::int64_t s = static_cast<std::int64_t>(v << (64 - bits)) >> (64 - bits);
    return static_cast<double>(s) * (1.0 / static_cast<double>(std::uint64_t{1} << (bits - 1)));
}

std::size_t convert_pcm_samples(std::span<const std::uint8_t> bytes, PcmFormat format,
                                std::span<double> out) {
    const unsigned n = format.bytes_per_sample();
    if (n < 1 || n > 8)
        broken("a PCM sample of 1 to 8 bytes");
    const std::size_t count = bytes.size() / n;
    if (out.size() < count)
        broken("room for every converted PCM sample");
    if (const Loop loop = pick_loop(format)) {
        loop(bytes.data(), count, out.data());
    } else {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = pcm_sample_value(bytes.subspan(i * n, n), format);
    }
    return count;
}

} // namespace qc
