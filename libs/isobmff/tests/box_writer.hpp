// Writes QuickTime / ISO base media boxes for tests: nested boxes, full-box headers and
// big-endian integers. Sizes are filled in when a box is closed.
//
//     BoxWriter w;
//     w.open("moov");
//       w.full_box("mvhd", 0, 0).u32(0).u32(0).u32(600).u32(1200).zeros(80).close();
//     w.close();
//     std::vector<std::uint8_t> bytes = w.take();
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace isobmff_test {

class BoxWriter {
public:
    // Starts a box; its size is patched by close(). large = 64-bit size form.
    BoxWriter& open(const char (&type)[5], bool large = false) {
        open_.push_back(bytes_.size());
        large_.push_back(large);
        u32(large ? 1 : 0);
        fourcc(type);
        if (large)
            u64(0);
        return *this;
    }
    // A box with a version and 24 bits of flags.
    BoxWriter& full_box(const char (&type)[5], std::uint8_t version, std::uint32_t flags) {
        open(type);
        return u8(version).u24(flags);
    }
    BoxWriter& close() {
        assert(!open_.empty());
        std::size_t start = open_.back();
        bool large = large_.back();
        open_.pop_back();
        large_.pop_back();
        std::uint64_t size = bytes_.size() - start;
        if (large)
            put_at(start + 8, size, 8);
        else
            put_at(start, size, 4);
        return *this;
    }

    BoxWriter& u8(std::uint64_t v) { return put(v, 1); }
    BoxWriter& u16(std::uint64_t v) { return put(v, 2); }
    BoxWriter& u24(std::uint64_t v) { return put(v, 3); }
    BoxWriter& u32(std::uint64_t v) { return put(v, 4); }
    BoxWriter& u64(std::uint64_t v) { return put(v, 8); }
    BoxWriter& i16(std::int64_t v) { return put(std::uint64_t(v), 2); }
    BoxWriter& i32(std::int64_t v) { return put(std::uint64_t(v), 4); }
    BoxWriter& i64(std::int64_t v) { return put(std::uint64_t(v), 8); }
    BoxWriter& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return u64(bits);
    }
    BoxWriter& fourcc(const char (&code)[5]) {
        bytes_.insert(bytes_.end(), code, code + 4);
        return *this;
    }
    BoxWriter& zeros(std::size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    BoxWriter& raw(const std::vector<std::uint8_t>& data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    BoxWriter& raw(std::initializer_list<std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }

    std::size_t size() const { return bytes_.size(); }
    // Overwrites a big-endian value written earlier (for offsets known only later).
    void put_at(std::size_t at, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes_[at + i] = std::uint8_t(v >> (8 * (n - 1 - i)));
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    std::vector<std::uint8_t> take() {
        assert(open_.empty());
        return std::move(bytes_);
    }

private:
    BoxWriter& put(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bytes_.push_back(std::uint8_t(v >> (8 * i)));
        return *this;
    }

    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> open_;
    std::vector<bool> large_;
};

} // namespace isobmff_test
