#include "qc/backend/http_range.hpp"

#include <gtest/gtest.h>

namespace {

using qc::backend::ByteRange;
using qc::backend::parse_http_range;
using qc::backend::RangeError;

TEST(HttpRange, ReadsSatisfiableRangesClippedToTheSize) {
    struct Case {
        const char* header;
        std::uint64_t size;
        std::vector<ByteRange> ranges;
    };
    const Case cases[] = {
        {"bytes=100-199", 1000, {{100, 100}}},
        {"bytes=0-", 10485760, {{0, 10485760}}},
        {"bytes=990-", 1000, {{990, 10}}},
        {"bytes=0-5000", 1000, {{0, 1000}}}, // last clipped to the size
        {"bytes=999-999", 1000, {{999, 1}}},
        {"bytes=-100", 1000, {{900, 100}}},               // suffix
        {"bytes=-5000", 1000, {{0, 1000}}},               // suffix longer than the file
        {"bytes=-5", 0, {{0, 0}}},                        // suffix of an empty file
        {"bytes=0-1,5-6", 1000, {{0, 2}, {5, 2}}},        // kept apart, not merged
        {"bytes=5-6,0-1", 1000, {{5, 2}, {0, 2}}},        // header order
        {"bytes= 1 - 2 ,\t-3", 1000, {{1, 2}, {997, 3}}}, // optional white space
        {"bytes=0-1,2000-3000", 1000, {{0, 2}}},          // the unsatisfiable one left out
        {"", 1000, {}},                                   // empty header: no range
        {"bytes=", 1000, {}},
        {"bytes=,,", 1000, {}},
        {"bytes=0-18446744073709551615", 10, {{0, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const auto ranges = parse_http_range(c.header, c.size);
        ASSERT_TRUE(ranges.has_value());
        EXPECT_EQ(*ranges, c.ranges);
    }
}

TEST(HttpRange, RefusesMalformedAndUnsatisfiableHeaders) {
    struct Case {
        const char* header;
        std::uint64_t size;
        RangeError error;
    };
    const Case cases[] = {
        {"bytes=1000-", 1000, RangeError::NoOverlap}, // starts at the size
        {"bytes=5000-6000", 1000, RangeError::NoOverlap},
        {"bytes=-0", 1000, RangeError::NoOverlap},
        {"bytes=0-", 0, RangeError::NoOverlap}, // nothing to give from an empty file
        {"bytes=1000-,2000-", 1000, RangeError::NoOverlap},
        {"bytes=200-100", 1000, RangeError::Invalid}, // last before first
        {"bytes=abc", 1000, RangeError::Invalid},
        {"bytes=1", 1000, RangeError::Invalid}, // no "-"
        {"bytes=-", 1000, RangeError::Invalid},
        {"bytes=--1", 1000, RangeError::Invalid},
        {"bytes=+1-2", 1000, RangeError::Invalid},
        {"bytes=0x10-", 1000, RangeError::Invalid},
        {"bytes=1-2-3", 1000, RangeError::Invalid},
        {"bytes=18446744073709551616-", 1000, RangeError::Invalid}, // past 64 bits
        {"items=0-1", 1000, RangeError::Invalid},
        {"Bytes=0-1", 1000, RangeError::Invalid},
        {" bytes=0-1", 1000, RangeError::Invalid},
        {"bytes=0-1,x", 1000, RangeError::Invalid}, // one bad element spoils the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const auto ranges = parse_http_range(c.header, c.size);
        ASSERT_FALSE(ranges.has_value());
        EXPECT_EQ(ranges.error(), c.error);
    }
}

} // namespace
