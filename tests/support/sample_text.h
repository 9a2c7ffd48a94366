// Chinese text for the tests and the benchmarks: sentences, each ending in "。".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

// Exactly `code_points` code points of sentences from 4 to 120 code points, "。" included,
// some with a "，" inside. The same length always gives the same text.
std::string chinese_text(std::size_t code_points);

// `count` sentences of `length` characters and "。", from eight characters in turn: with the
// length of 200, no two of them fit in one piece of the chunk route.
std::string sentences(std::size_t count, std::size_t length = 200);

// `piece` `times` over.
std::string repeated(std::string_view piece, std::size_t times);

}  // namespace test_support
