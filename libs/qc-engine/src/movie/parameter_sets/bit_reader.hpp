// Reading H.264 / H.265 RBSP bits from untrusted bytes without ever passing their end.
#pragma once

#include "qc/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qc::parameter_sets {

// The NAL payload with its emulation-prevention bytes (0x03 after two zero bytes) removed.
std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> payload);

// A big-endian bit cursor. Every read fails, rather than reading on, at the end of the data;
// once a read has failed the reader stays failed.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Up to 32 bits, most significant first.
    Result<std::uint32_t> bits(unsigned count);
    Result<bool> flag();
    Result<void> skip(std::size_t count);
    // Exp-Golomb ue(v), up to 2^32 − 2; longer codes are refused.
    Result<std::uint32_t> ue();
    // Exp-Golomb se(v).
    Result<std::int64_t> se();

    std::size_t bits_left() const { return bytes_.size() * 8 - position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0; // in bits
};

// The reader's failure, named by the field that could not be read.
std::string truncated(const char* field);

} // namespace qc::parameter_sets

// Reads one syntax element into `target`, returning the reader's error named after it.
#define QC_READ(target, expr, field)                                                               \
    do {                                                                                           \
        auto qc_read_result_ = (expr);                                                             \
        if (!qc_read_result_)                                                                      \
            return ::qc::fail(::qc::parameter_sets::truncated(field));                             \
        target = *qc_read_result_;                                                                 \
    } while (0)

#define QC_SKIP(expr, field)                                                                       \
    do {                                                                                           \
        if (!(expr))                                                                               \
            return ::qc::fail(::qc::parameter_sets::truncated(field));                             \
    } while (0)
