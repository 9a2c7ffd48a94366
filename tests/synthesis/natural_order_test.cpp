// The order of chapters as a reader expects them, whatever the locale: numbers in ASCII digits and
// in Chinese numerals by their value, the rest by code point, names that read the same by their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "natural_order.h"

namespace {

using synthesis::natural_less;

// Each list is in the order expected; every pair of it must compare so, both ways round.
void expect_in_order(const std::vector<std::string>& names)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < names.size(); ++j)
            EXPECT_EQ(natural_less(names[i], names[j]), i < j) << names[i] << " / " << names[j];
}

TEST(NaturalOrder, NamesComeInTheOrderAReaderExpects)
{
    const struct {
        const char* what;
        std::vector<std::string> names;
    } cases[] = {
        {"ASCII digits", {"1", "2", "10", "11", "100"}},
        {"digits in a heading", {"第1章", "第2章", "第10章", "第11章"}},
        {"digits far past 64 bits", {"9999999999999999999", "99999999999999999999999", "100000000000000000000000"}},
        {"leading zeros: the value decides, the fewer zeros after the more",
         {"第001章", "第01章", "第1章", "第02章", "第2章", "第010章", "第10章"}},
        {"Chinese numerals to ten and past it",
         {"第一章", "第二章", "第九章", "第十章", "第十一章", "第十九章", "第二十章"}},
        {"hundreds with 零", {"第九十九章", "第一百章", "第一百零一章", "第一百一十章", "第一百九十九章", "第两百章"}},
        {"thousands and ten thousands", {"第九千九百九十九章", "第一万章", "第一万零五章", "第九万九千章", "第十万章"}},
        {"零 and 〇 are zero", {"第零章", "第〇一章", "第一章"}},
        {"two as 两 and as 二: one value, then their bytes", {"两", "二", "三"}},
        {"numerals written digit by digit", {"二〇二三年", "二〇二四年", "二〇二五年"}},
        {"digits and numerals side by side", {"第1章", "第一章", "第二章", "第3章", "第十章", "第11章", "第十二章"}},
        {"a number stands where 0 does", {"第-章", "第1章", "第二章", "第A章", "第a章", "第上章"}},
        {"the rest by code point, a longer name after its start", {"", "上", "上册", "下", "下册2", "下册10"}},
        {"numbers inside longer names", {"卷2第3节", "卷2第10节", "卷10第1节", "卷十第2节"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_in_order(c.names);
    }
}

// The order is a strict total one, so sorting gives the same list from any start.
TEST(NaturalOrder, SortingAnyShuffleGivesOneOrder)
{
    const std::vector<std::string> ordered = {"序.txt",     "第01章.txt",   "第1章.txt",    "第一章.txt",
                                              "第2章.txt",  "第二章.txt",   "第3章.txt",    "第10章.txt",
                                              "第十章.txt", "第十一章.txt", "第一百章.txt", "附录.txt"};
    std::vector<std::string> shuffled = ordered;
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::sort(shuffled.begin(), shuffled.end(), natural_less);
        EXPECT_EQ(shuffled, ordered);
    }
}

// Bytes that are no UTF-8, and runs of numerals that mean nothing, still give an order.
TEST(NaturalOrder, AnyBytesCompare)
{
    const std::vector<std::string> names = {std::string("\0", 1), "\x7f", "\x80", "\xe4\xb8", "\xe5", "\xff"};
    expect_in_order(names);
    EXPECT_TRUE(natural_less("万万万", "万万万万"));
    EXPECT_FALSE(natural_less("十十", "十十"));
}

}  // namespace
