// The sizes no answer of the service may pass, in one place. Real answers stay far below them;
// a hostile or broken server reaches them and the transfer stops there.
#pragma once

#include <cstddef>

namespace synthesis {

// Any answer read into memory: status checks, error bodies, submission and poll answers.
inline constexpr std::size_t largest_answer = std::size_t{1} << 20;
// The audio of one short text or one chunk.
inline constexpr std::size_t largest_chunk_audio = std::size_t{64} << 20;
// The audio of one long-text task.
inline constexpr std::size_t largest_task_audio = std::size_t{2} << 30;
// A request address; a common server's limit for the request line.
inline constexpr std::size_t longest_url = 8 * 1024;

}  // namespace synthesis
