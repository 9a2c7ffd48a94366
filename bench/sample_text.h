// Chinese text for the benchmarks: sentences of varied length, each ending in "。".
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// Exactly `code_points` code points of sentences from 4 to 120 code points, "。" included,
// some with a "，" inside. The same length always gives the same text.
std::string chinese_text(std::size_t code_points);

}  // namespace bench
