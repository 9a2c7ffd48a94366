// The audio files of one composition: its numbered pieces and its one whole file share a base
// name, the one asked for or, when a file in the audio folder already uses it, the first free
// variant of it. A file of another composition is never replaced: when one turns up under a name
// this composition is about to take, the composition moves on to the next free variant, with the
// files it has placed so far.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "safe_file.h"

namespace synthesis {

// Variant 1 is `base` itself; variant n > 1 puts "_n" before the closing "__" of the form
// "AUDIO_<date>_<time>__" (or after a base of another form), so the prefix and the digits stay.
std::string base_name_variant(const std::string& base, unsigned variant);

// Whether a file in `folder` belongs to the files named by `base`: base.<ext>, base<number>.<ext>,
// or the hidden temporary of one of them.
bool base_name_taken(const std::filesystem::path& folder, const std::string& base);

// How a composition takes its base name.
enum class BaseChoice {
    first_free,  // the first free variant of the one asked for
    as_given,    // the one asked for, as a composition that goes on with its own pieces does
};

class CompositionFiles {
public:
    // Chooses the base in `folder` (which may not exist yet).
    CompositionFiles(std::filesystem::path folder, std::string requested, std::string format,
                     BaseChoice choice = BaseChoice::first_free);
    CompositionFiles(const CompositionFiles&) = delete;
    CompositionFiles& operator=(const CompositionFiles&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& format() const { return format_; }
    std::string base() const;

    // A piece's name without the extension (base and number), or, without a number, the whole file's.
    std::string name(std::optional<std::size_t> piece) const;
    std::filesystem::path path(std::optional<std::size_t> piece) const;

    // Renames `file` to the piece's or the whole file's path, never over another file. From any thread.
    std::error_code place(PendingFile& file, std::optional<std::size_t> piece);
    // Counts a piece already in the folder as one of this composition's, so that it follows a move.
    void adopt(std::size_t piece);

private:
    struct Placed {
        std::optional<std::size_t> piece;
        std::string base;  // where it is now
    };

    std::filesystem::path path_under(const std::string& base, std::optional<std::size_t> piece) const;
    std::error_code move_to_next_free_variant();

    const std::filesystem::path folder_;
    const std::string requested_;
    const std::string format_;
    mutable std::mutex mutex_;
    unsigned variant_ = 1;
    std::string base_;
    std::vector<Placed> placed_;
};

}  // namespace synthesis
