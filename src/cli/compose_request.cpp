#include "compose_request.h"

#include <algorithm>
#include <optional>
#include <utf8.h>
#include <utility>

#include "composition_job.h"
#include "environment.h"
#include "form_fields.h"
#include "lengths.h"
#include "natural_order.h"
#include "text_file.h"
#include "voice_table.h"

namespace {

// A base name with a variant ("_2"), a piece's number, the extension and a hidden temporary's
// marks after it still fits the file system's 255 bytes; names taken from files are cut as long.
constexpr std::size_t longest_base_name = 200;

template <typename T>
T first_of(const std::optional<T>& given, const std::optional<T>& fallback, const T& otherwise)
{
    return given ? *given : fallback ? *fallback : otherwise;
}

// The form's defaults, and over them what the settings file offers that the form would take.
synthesis::FormValues settings_values(const synthesis::LastSettings& settings)
{
    synthesis::FormValues values{"",
                                 "",
                                 std::string(synthesis::default_speech_rate),
                                 std::string(synthesis::default_volume),
                                 "",
                                 std::string(synthesis::default_format),
                                 std::string(synthesis::default_voice_name)};
    values.appkey = settings.appkey.value_or("");
    values.token = settings.token.value_or("");
    values.speech_rate = settings.speech_rate.value_or(values.speech_rate);
    values.volume = settings.volume.value_or(values.volume);
    if (settings.format && synthesis::is_audio_format(*settings.format))
        values.format = *settings.format;
    if (settings.voice && !voice_id(*settings.voice).empty())
        values.voice_name = *settings.voice;
    return values;
}

std::string voice_names()
{
    std::string names;
    for (const VoiceEntry& voice : voice_json)
        names += (names.empty() ? "" : "、") + std::string(voice.name);
    return names;
}

// The form's message, and for the command line which value it refuses.
std::string with_its_source(const synthesis::Refusal& refusal, const synthesis::FormValues& values)
{
    if (refusal.field == "speech_rate")
        return "语音速率（--rate）" + values.speech_rate + "：" + refusal.shown();
    if (refusal.field == "volume")
        return "音量（--volume）" + values.volume + "：" + refusal.shown();
    return refusal.shown() + "\n（appkey 和 token 取自 --appkey/--token、环境变量 TALVENIR_APPKEY/TALVENIR_TOKEN"
                             " 或工作文件夹中的 voice_data.json）";
}

// The form's checks of the settings. An AccessKey's token comes only after them: until then they
// are given a stand-in, which the token from the AccessKey replaces.
std::optional<synthesis::Refusal> setting_refusal(synthesis::FormValues values, TokenOrigin token_origin)
{
    if (token_origin == TokenOrigin::access_key)
        values.token = "AccessKey";
    return synthesis::first_setting_refusal(values);
}

// A refusal of the settings, or nothing; fills `values` from the options.
std::string take_options(const ComposeRequest& request, synthesis::FormValues& values, TokenOrigin token_origin)
{
    values.appkey = first_of(request.appkey, environment_value("TALVENIR_APPKEY"), values.appkey);
    values.token = token_origin == TokenOrigin::access_key
                       ? std::string()
                       : first_of(request.token, environment_value("TALVENIR_TOKEN"), values.token);
    values.speech_rate = request.rate.value_or(values.speech_rate);
    values.volume = request.volume.value_or(values.volume);
    values.subtitles = request.subtitles;
    if (request.format && !synthesis::is_audio_format(*request.format))
        return "音频格式只能是 mp3、wav 或 pcm，不能是“" + *request.format + "”";
    values.format = request.format.value_or(values.format);
    if (request.voice) {
        values.voice_name = voice_name(*request.voice);
        if (values.voice_name.empty())
            return "未知的音色“" + *request.voice + "”。可用的音色：" + voice_names();
    }
    if (const auto refusal = setting_refusal(values, token_origin))
        return with_its_source(*refusal, values);
    return {};
}

bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::vector<std::string> in_reading_order(const ComposeRequest& request)
{
    std::vector<std::string> files = request.files;
    if (!request.keep_order)
        std::sort(files.begin(), files.end(), synthesis::natural_less);
    return files;
}

struct Texts {
    std::vector<synthesis::QueueItem> items;
    std::string refusal;
};

Texts read_texts(const ComposeRequest& request)
{
    Texts texts;
    if (request.text && !request.files.empty())
        return {{}, "--text 与文本文件只能选一种"};
    if (request.text) {
        if (const auto refusal = synthesis::check_text(*request.text))
            return {{}, refusal->shown()};
        texts.items.push_back({{}, *request.text, synthesis::get_now_time()});
        return texts;
    }
    if (request.files.empty())
        return {{}, "未填写文本！\n（用 --text 给出文本，或给出文本文件；- 读标准输入）"};
    bool standard_input_read = false;
    for (const std::string& file : in_reading_order(request)) {
        const bool standard_input = file == "-";
        if (standard_input && std::exchange(standard_input_read, true))
            return {{}, "标准输入（-）只能读一次"};
        const textfile::TextFile read = standard_input
                                            ? textfile::read_standard_input("标准输入")
                                            : textfile::read_text_file(from_start_folder(request, file).string());
        if (!read.text)
            return {{}, read.refusal};
        if (read.text->empty())
            return {{}, "文件“" + file + "”中没有文本"};
        texts.items.push_back(
            {file, *read.text, standard_input ? synthesis::get_now_time() : synthesis::base_name_of_source(file)});
    }
    return texts;
}

std::string apply_name(const ComposeRequest& request, std::vector<synthesis::QueueItem>& items)
{
    if (!request.name)
        return {};
    if (items.size() != 1)
        return "--name 只能用于一个文本";
    const tl::expected<std::string, std::string> name = safe_base_name(*request.name);
    if (!name)
        return name.error();
    items.front().file_name = *name;
    return {};
}

}  // namespace

std::filesystem::path from_start_folder(const ComposeRequest& request, const std::string& named)
{
    std::filesystem::path path(named);
    if (!request.start_folder || path.is_absolute())
        return path;
    return *request.start_folder / path;
}

tl::expected<std::string, std::string> safe_base_name(std::string name)
{
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos)
        return tl::unexpected(std::string("--name 不能为空，不能含有“/”，也不能以“.”开头"));
    if (!utf8::is_valid(name))
        return tl::unexpected(std::string("--name 含有不是 UTF-8 的字节，不能用作文件名"));
    std::replace_if(name.begin(), name.end(), is_control, '_');
    // Cut at a character's start, so that the name stays UTF-8.
    return synthesis::shortened(std::move(name), longest_base_name, synthesis::Counting::bytes, "");
}

PreparedCompose prepare_compose(const ComposeRequest& request, const synthesis::LastSettings& settings,
                                TokenOrigin token_origin)
{
    PreparedCompose prepared;
    prepared.values = settings_values(settings);
    prepared.refusal = take_options(request, prepared.values, token_origin);
    if (!prepared.refusal.empty())
        return prepared;
    Texts texts = read_texts(request);
    prepared.refusal = texts.refusal;
    if (prepared.refusal.empty())
        prepared.refusal = apply_name(request, texts.items);
    prepared.items = std::move(texts.items);
    return prepared;
}

PreparedResume prepare_resume(const ComposeRequest& request, const synthesis::LastSettings& settings,
                              const std::filesystem::path& audio_folder, TokenOrigin token_origin)
{
    PreparedResume prepared;
    if (request.text || request.voice || request.format || request.rate || request.volume || request.name ||
        request.subtitles) {
        prepared.refusal = "--resume 用记录中的设置继续，不能与 --text、--voice、--format、--rate、--volume、--name、"
                           "--subtitles 同用";
        return prepared;
    }
    prepared.values = settings_values(settings);
    prepared.refusal = take_options(request, prepared.values, token_origin);
    if (!prepared.refusal.empty())
        return prepared;
    for (const std::string& file : request.files)
        prepared.job_files.push_back(from_start_folder(request, file));
    if (request.files.empty())
        prepared.job_files = synthesis::find_job_files(audio_folder);
    return prepared;
}
