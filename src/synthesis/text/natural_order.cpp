#include "natural_order.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace synthesis {
namespace {

struct Numeral {
    std::string_view text;
    int digit;           // 0 to 9, or -1 for a unit
    std::uint64_t unit;  // 10, 100, 1000 or 10000 for a unit
};

constexpr std::array<Numeral, 16> numerals{{
    {"零", 0, 0},
    {"〇", 0, 0},
    {"一", 1, 0},
    {"二", 2, 0},
    {"两", 2, 0},
    {"三", 3, 0},
    {"四", 4, 0},
    {"五", 5, 0},
    {"六", 6, 0},
    {"七", 7, 0},
    {"八", 8, 0},
    {"九", 9, 0},
    {"十", -1, 10},
    {"百", -1, 100},
    {"千", -1, 1000},
    {"万", -1, 10000},
}};

// A number is ranked among the other characters where the digit 0 stands: after blanks and
// punctuation, before letters and ideographs.
constexpr unsigned char number_rank = '0';

const Numeral* numeral_at(std::string_view text)
{
    for (const Numeral& numeral : numerals)
        if (text.starts_with(numeral.text))
            return &numeral;
    return nullptr;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A number's value as decimal digits without leading zeros (none for zero), so that a run of any
// length compares, and how many bytes of the name it takes.
struct Number {
    std::string digits;
    std::size_t length;
};

std::string without_leading_zeros(std::string_view digits)
{
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    return std::string(digits);
}

Number digits_at(std::string_view text)
{
    const std::size_t length =
        static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), is_digit) - text.begin());
    return {without_leading_zeros(text.substr(0, length)), length};
}

// 二十三 and 一万零五 count with their units (a unit with no digit before it counts once: 十二);
// 二〇二四, with no unit, is read digit by digit.
Number numerals_at(std::string_view text)
{
    std::string written;
    std::uint64_t total = 0, section = 0, digit = 0;
    bool counted = false;
    std::size_t length = 0;
    while (const Numeral* numeral = numeral_at(text.substr(length))) {
        length += numeral->text.size();
        if (numeral->digit >= 0) {
            digit = static_cast<std::uint64_t>(numeral->digit);
            written += static_cast<char>('0' + numeral->digit);
            continue;
        }
        counted = true;
        if (numeral->unit == 10000) {
            total += std::max<std::uint64_t>(section + digit, 1) * numeral->unit;
            section = 0;
        } else {
            section += std::max<std::uint64_t>(digit, 1) * numeral->unit;
        }
        digit = 0;
    }
    return {counted ? without_leading_zeros(std::to_string(total + section + digit)) : without_leading_zeros(written),
            length};
}

std::optional<Number> number_at(std::string_view text)
{
    if (is_digit(text.front()))
        return digits_at(text);
    if (numeral_at(text))
        return numerals_at(text);
    return std::nullopt;
}

int compare_values(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Negative, zero or positive as `a` reads before, as or after `b`. Each name is taken as numbers
// and single bytes; for UTF-8 the bytes order the characters as their code points do.
int natural_compare(std::string_view a, std::string_view b)
{
    while (!a.empty() && !b.empty()) {
        const std::optional<Number> x = number_at(a), y = number_at(b);
        if (x && y) {
            if (const int by_value = compare_values(x->digits, y->digits); by_value != 0)
                return by_value;
            a.remove_prefix(x->length);
            b.remove_prefix(y->length);
            continue;
        }
        const auto p = x ? number_rank : static_cast<unsigned char>(a.front());
        const auto q = y ? number_rank : static_cast<unsigned char>(b.front());
        if (p != q)
            return p < q ? -1 : 1;
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    return a.empty() ? (b.empty() ? 0 : -1) : 1;
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b)
{
    const int order = natural_compare(a, b);
    return order != 0 ? order < 0 : a < b;
}

}  // namespace synthesis
