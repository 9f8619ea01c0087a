// The signal processor's reciprocal and inverse square-root tables.
#include <gtest/gtest.h>

#include "vireomodern/rsp.hpp"

TEST(RspTables, KnownEntries) {
    tavrin::rsp::init_tables();
    const struct {
        const uint16_t* table;
        int index;
        uint16_t value;
    } cases[] = {
        {tavrin_rsp_reciprocal_table, 0, 0xFFFF},   {tavrin_rsp_reciprocal_table, 1, 0xFF00},
        {tavrin_rsp_reciprocal_table, 2, 0xFE01},   {tavrin_rsp_reciprocal_table, 3, 0xFD04},
        {tavrin_rsp_reciprocal_table, 511, 0x0040}, {tavrin_rsp_inverse_sqrt_table, 0, 0x6A09},
        {tavrin_rsp_inverse_sqrt_table, 1, 0xFFFF}, {tavrin_rsp_inverse_sqrt_table, 2, 0x6955},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.table[c.index], c.value)
            << (c.table == tavrin_rsp_reciprocal_table ? "rcp " : "rsq ") << c.index;
    }
}

// Every inverse square-root entry against a search that shares nothing with the table
// set-up: the least x >= 0x20001 with a * x * x >= 2^44, found by bisection in 128 bits.
TEST(RspTables, InverseSquareRootMatchesAnExactSearch) {
    tavrin::rsp::init_tables();
    for (unsigned i = 0; i < 512; i++) {
        const unsigned __int128 a = (i | 512u) >> (i & 1u);
        uint64_t lo = 0x20001, hi = uint64_t{1} << 32;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (a * mid * mid >= (static_cast<unsigned __int128>(1) << 44)) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        ASSERT_EQ(tavrin_rsp_inverse_sqrt_table[i], static_cast<uint16_t>((lo - 1) >> 1)) << i;
    }
    // The reciprocals fall as the index grows.
    for (int k = 2; k < 512; k++)
        ASSERT_LT(tavrin_rsp_reciprocal_table[k], tavrin_rsp_reciprocal_table[k - 1]) << k;
}
