// Reading H.264 / H.265 RBSP bits from untrusted bytes without ever passing their end.
#pragma once

#include "qc/bit_reader.hpp"
#include "qc/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qc::parameter_sets {

// The NAL payload with its emulation-prevention bytes (0x03 after two zero bytes) removed.
std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> payload);

// The RBSP is read with the project's bit reader.
using qc::BitReader;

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
