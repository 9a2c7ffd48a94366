#include "mp3_decoder.h"

#include <sys/types.h>

namespace synthesis {
namespace {

constexpr std::size_t read_buffer_bytes = 64 * 1024;

mpg123_ssize_t read_from(void* file, void* into, std::size_t bytes)
{
    auto* stream = static_cast<std::FILE*>(file);
    const std::size_t got = std::fread(into, 1, bytes, stream);
    return got == 0 && std::ferror(stream) ? -1 : static_cast<mpg123_ssize_t>(got);
}

off_t seek_in(void* file, off_t offset, int whence)
{
    auto* stream = static_cast<std::FILE*>(file);
    return fseeko(stream, offset, whence) == 0 ? ftello(stream) : -1;
}

}  // namespace

Mp3Decoder Mp3Decoder::open(const std::filesystem::path& file, const Options& options)
{
    Mp3Decoder opened;
    opened.file_.reset(std::fopen(file.c_str(), "rb"));
    if (!opened.file_ || std::setvbuf(opened.file_.get(), nullptr, _IOFBF, read_buffer_bytes) != 0)
        return {};
    opened.decoder_.reset(mpg123_new(nullptr, nullptr));
    mpg123_handle* decoder = opened.decoder_.get();
    // The file is closed by its holder, after the decoder: the library is given no cleanup.
    if (!decoder || mpg123_param(decoder, MPG123_ADD_FLAGS, options.added_flags, 0) != MPG123_OK ||
        (options.resync_limit && mpg123_param(decoder, MPG123_RESYNC_LIMIT, *options.resync_limit, 0) != MPG123_OK) ||
        mpg123_replace_reader_handle(decoder, read_from, seek_in, nullptr) != MPG123_OK ||
        mpg123_open_handle(decoder, opened.file_.get()) != MPG123_OK)
        return {};
    return opened;
}

}  // namespace synthesis
