// The job file of a long text that did not finish: what composing the rest needs, hidden beside
// its pieces. It holds the composition's settings, its chunk texts and a checksum of each piece
// it saved, never a credential: going on takes the appkey and token the user gives then.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synthesis {

struct SavedPiece {
    std::size_t index = 0;
    std::string sha256;  // of the piece file's bytes, in lower-case hexadecimal
    bool operator==(const SavedPiece&) const = default;
};

struct CompositionJob {
    std::string base;  // the pieces' base name, as the files carry it
    std::string format;
    std::string voice;  // the service's voice id
    int speech_rate = 0;
    int volume = 50;
    bool subtitles = false;
    std::vector<std::string> chunks;  // in text order; chunk k is piece k
    std::vector<SavedPiece> saved;    // by piece number, each once
    bool operator==(const CompositionJob&) const = default;
};

// What this version writes and the only one it reads.
inline constexpr int job_file_version = 1;
// Far more than the chunk texts of the longest text a user composes.
inline constexpr std::size_t largest_job_file = std::size_t{64} << 20;

// ".<base>.job" in `folder`.
std::filesystem::path job_file_path(const std::filesystem::path& folder, const std::string& base);

// The job files in `folder`, by name.
std::vector<std::filesystem::path> find_job_files(const std::filesystem::path& folder);

// The file's text, with a checksum over its content, so that an edit shows.
std::string job_text(const CompositionJob& job);

struct JobRead {
    std::optional<CompositionJob> job;
    std::string problem;  // why there is none, in the user's words
};

// The job in `text`, strictly checked: its kind, version, checksum and every member. `base` is the
// one its file name gives, so that a job file renamed beside other pieces is never taken for theirs.
JobRead job_from_text(std::string_view text, const std::string& base);

// Writes the job file owner-only, in place of an earlier one in one step; the reason when it cannot.
std::optional<std::string> write_job_file(const std::filesystem::path& folder, const CompositionJob& job);

// Reads the job file at `path`; when it cannot be used, a WARNING record and a problem naming the file.
JobRead read_job_file(const std::filesystem::path& path);

// The SHA-256 of the regular file at `path`, in lower-case hexadecimal; nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace synthesis
