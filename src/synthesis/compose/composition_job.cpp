#include "composition_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "bounded_read.h"
#include "form_fields.h"
#include "lengths.h"
#include "run_log.h"
#include "safe_file.h"
#include "voice_table.h"

namespace synthesis {
namespace {

using nlohmann::json;

constexpr std::string_view job_kind = "talvenir-composition-job";
constexpr std::string_view job_suffix = ".job";
// A name of the job file, with its dot and suffix, still within the file system's 255 bytes.
constexpr std::size_t longest_base = 250;
constexpr std::size_t sha256_hex_size = 64;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string hex(const unsigned char* bytes, unsigned size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned at = 0; at < size; ++at) {
        text += digits[bytes[at] >> 4];
        text += digits[bytes[at] & 0x0F];
    }
    return text;
}

std::string finished_digest(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context, digest, &size) != 1)
        return {};
    return hex(digest, size);
}

std::string text_sha256(std::string_view text)
{
    const DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1)
        return {};
    return finished_digest(context.get());
}

// The content as the checksum covers it: every member but the checksum, in one fixed form.
std::string checked_form(const json& content)
{
    return content.dump(-1, ' ', false, json::error_handler_t::replace);
}

json content_of(const CompositionJob& job)
{
    json saved = json::array();
    for (const SavedPiece& piece : job.saved)
        saved.push_back({{"piece", piece.index}, {"sha256", piece.sha256}});
    return {{"kind", job_kind},         {"version", job_file_version}, {"base", job.base},
            {"format", job.format},     {"voice", job.voice},          {"speech_rate", job.speech_rate},
            {"volume", job.volume},     {"subtitles", job.subtitles},  {"chunks", job.chunks},
            {"saved", std::move(saved)}};
}

bool is_lower_hex(const std::string& text)
{
    return text.size() == sha256_hex_size && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool usable_base(const std::string& base)
{
    return !base.empty() && base.size() <= longest_base && base.front() != '.' && base.find('/') == std::string::npos &&
           base.find('\0') == std::string::npos;
}

bool is_ordinary_voice(const std::string& voice)
{
    return !voice_name(voice).empty() && voice_id(voice_name(voice)) == voice && !is_commercial(voice);
}

template <typename T>
bool take(const json& content, const char* key, T& value)
{
    const auto member = content.find(key);
    if (member == content.end())
        return false;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!member->is_string())
            return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!member->is_boolean())
            return false;
    } else {
        if (!member->is_number_integer() || *member < std::numeric_limits<T>::min() ||
            *member > std::numeric_limits<T>::max())
            return false;
    }
    value = member->get<T>();
    return true;
}

// Chunk texts: at least one, none empty.
bool take_chunks(const json& content, std::vector<std::string>& chunks)
{
    const auto member = content.find("chunks");
    if (member == content.end() || !member->is_array() || member->empty())
        return false;
    for (const json& chunk : *member) {
        if (!chunk.is_string() || chunk.get_ref<const std::string&>().empty())
            return false;
        chunks.push_back(chunk.get<std::string>());
    }
    return true;
}

// Saved pieces: each a piece of the job, in rising order, with its checksum.
bool take_saved(const json& content, std::size_t chunks, std::vector<SavedPiece>& saved)
{
    const auto member = content.find("saved");
    if (member == content.end() || !member->is_array())
        return false;
    for (const json& entry : *member) {
        SavedPiece piece;
        if (!entry.is_object() || entry.size() != 2 || !take(entry, "piece", piece.index) ||
            !take(entry, "sha256", piece.sha256) || !is_lower_hex(piece.sha256) || piece.index >= chunks ||
            (!saved.empty() && piece.index <= saved.back().index))
            return false;
        saved.push_back(std::move(piece));
    }
    return true;
}

// The members of a job of this version; the name of the first that is missing or wrong.
std::optional<std::string> take_job(const json& content, CompositionJob& job)
{
    if (!take(content, "base", job.base) || !usable_base(job.base))
        return "base";
    if (!take(content, "format", job.format) || !is_audio_format(job.format))
        return "format";
    if (!take(content, "voice", job.voice) || !is_ordinary_voice(job.voice))
        return "voice";
    if (!take(content, "speech_rate", job.speech_rate) || !speech_rate_range.contains(job.speech_rate))
        return "speech_rate";
    if (!take(content, "volume", job.volume) || !volume_range.contains(job.volume))
        return "volume";
    if (!take(content, "subtitles", job.subtitles))
        return "subtitles";
    if (!take_chunks(content, job.chunks))
        return "chunks";
    if (!take_saved(content, job.chunks.size(), job.saved))
        return "saved";
    return std::nullopt;
}

JobRead refused(std::string problem)
{
    return {std::nullopt, std::move(problem)};
}

// The base that the name ".<base>.job" gives; empty for a name of another form.
std::string base_of_job_file(const std::string& name)
{
    if (name.size() <= 1 + job_suffix.size() || name.front() != '.' || !name.ends_with(job_suffix))
        return {};
    return name.substr(1, name.size() - 1 - job_suffix.size());
}

}  // namespace

std::filesystem::path job_file_path(const std::filesystem::path& folder, const std::string& base)
{
    return folder / ("." + base + std::string(job_suffix));
}

std::vector<std::filesystem::path> find_job_files(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (!base_of_job_file(entry.path().filename().string()).empty() &&
            entry.symlink_status(error).type() == std::filesystem::file_type::regular)
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

std::string job_text(const CompositionJob& job)
{
    json content = content_of(job);
    const std::string checksum = text_sha256(checked_form(content));
    content["checksum"] = checksum;
    return content.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

JobRead job_from_text(std::string_view text, const std::string& base)
{
    json content = json::parse(text, nullptr, false);
    if (content.is_discarded())
        return refused("不是完整的 JSON 文本");
    if (!content.is_object() || content.value("kind", json()) != job_kind)
        return refused("不是 Talvenir 未完成合成的记录");
    if (content.value("version", json()) != job_file_version)
        return refused("由另一版本的 Talvenir 写成，本版本无法读取");
    const auto checksum = content.find("checksum");
    if (checksum == content.end() || !checksum->is_string())
        return refused("缺少校验和");
    const std::string expected = checksum->get<std::string>();
    content.erase("checksum");
    if (text_sha256(checked_form(content)) != expected)
        return refused("内容被改动过（校验和不符）");
    if (content.size() != content_of(CompositionJob{}).size())
        return refused("含有本版本不认识的项");
    CompositionJob job;
    if (const std::optional<std::string> wrong = take_job(content, job))
        return refused("项“" + *wrong + "”缺失或无效");
    if (job.base != base)
        return refused("记录的文件名 " + job.base + " 与记录文件的名字不符");
    return {std::move(job), {}};
}

std::optional<std::string> write_job_file(const std::filesystem::path& folder, const CompositionJob& job)
{
    const std::string text = job_text(job);
    // The reader would refuse it.
    if (text.size() > largest_job_file)
        return "文本太长，记录将大于" + size_text(largest_job_file);
    if (const std::error_code error = write_whole_file(job_file_path(folder, job.base), text, 0600, Placement::replace))
        return error.message();
    return std::nullopt;
}

JobRead read_job_file(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    const FileText file = read_bounded(path, largest_job_file);
    JobRead read = !file.exists            ? refused("文件已不在")
                   : !file.problem.empty() ? refused(file.problem)
                                           : job_from_text(file.text, base_of_job_file(name));
    if (!read.job) {
        read.problem = "未完成合成的记录 " + name + " 无法使用：" + read.problem;
        run_log::warning(read.problem);
    }
    return read;
}

std::optional<std::string> file_sha256(const std::filesystem::path& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    for (;;) {
        char buffer[1 << 16];
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got)) != 1)
            return std::nullopt;
    }
    std::string digest = finished_digest(context.get());
    if (digest.empty())
        return std::nullopt;
    return digest;
}

}  // namespace synthesis
