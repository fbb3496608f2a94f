// Big-endian reads from a box payload held in memory. A read past the end yields 0 and marks the
// reader as failed; callers check ok() once after a group of reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace isobmff::detail {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool ok() const { return ok_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    bool has(std::size_t n) const { return ok_ && remaining() >= n; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint32_t u24() { return static_cast<std::uint32_t>(take(3)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    void skip(std::size_t n) {
        if (!has(n)) {
            ok_ = false;
            pos_ = data_.size();
            return;
        }
        pos_ += n;
    }
    // The next n bytes (empty and failed when fewer remain).
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (!has(n)) {
            ok_ = false;
            pos_ = data_.size();
            return {};
        }
        auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    std::span<const std::uint8_t> rest() { return bytes(remaining()); }

private:
    std::uint64_t take(std::size_t n) {
        if (!has(n)) {
            ok_ = false;
            pos_ = data_.size();
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | data_[pos_ + i];
        pos_ += n;
        return v;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

inline std::uint32_t load_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

inline std::uint64_t load_u64(const std::uint8_t* p) {
    return std::uint64_t(load_u32(p)) << 32 | load_u32(p + 4);
}

} // namespace isobmff::detail
