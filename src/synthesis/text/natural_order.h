// The order in which a reader expects chapters, the same in every locale: 第2章 before 第10章,
// 第二章 before 第十章 before 第十一章.
#pragma once

#include <string_view>

namespace synthesis {

// Whether the UTF-8 name `a` comes before `b`. A run of ASCII digits, or of Chinese numerals
// (零〇一二两三四五六七八九十百千万, counted as 二十三 or written digit by digit as 二〇二四), is one
// number and compares by its value, among the other characters where the digit 0 stands; the
// rest compares by code point. Names that read the same (第01章, 第1章, 第一章) keep the plain
// byte order among themselves, so that no two different names ever tie.
bool natural_less(std::string_view a, std::string_view b);

}  // namespace synthesis
