// libmpg123 on an mp3 file read through a buffer. Left to itself the library reads each frame's
// header and then its body straight from the file, two system calls for every few hundred
// bytes: walking the frames of a long text's pieces cost more CPU than receiving them.
#pragma once

#include <mpg123.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace synthesis {

class Mp3Decoder {
public:
    struct Options {
        long added_flags = MPG123_QUIET;
        std::optional<long> resync_limit;  // the library's own when not given
    };

    // Empty when the file cannot be opened or the library cannot be set up.
    static Mp3Decoder open(const std::filesystem::path& file, const Options& options);

    mpg123_handle* get() const { return decoder_.get(); }
    explicit operator bool() const { return decoder_ != nullptr; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    struct DecoderDeleter {
        void operator()(mpg123_handle* decoder) const
        {
            mpg123_close(decoder);
            mpg123_delete(decoder);
        }
    };

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<mpg123_handle, DecoderDeleter> decoder_;  // after the file: it goes first
};

}  // namespace synthesis
