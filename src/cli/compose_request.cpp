#include "compose_request.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "composition_job.h"
#include "form_fields.h"
#include "text_file.h"
#include "voice_table.h"

namespace {

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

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

// A refusal of the settings, or nothing; fills `values` from the options.
std::string take_options(const ComposeRequest& request, synthesis::FormValues& values)
{
    values.appkey = first_of(request.appkey, environment("TALVENIR_APPKEY"), values.appkey);
    values.token = first_of(request.token, environment("TALVENIR_TOKEN"), values.token);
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
    if (const auto refusal = synthesis::first_setting_refusal(values))
        return with_its_source(*refusal, values);
    return {};
}

bool usable_base_name(const std::string& name)
{
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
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
    for (const std::string& file : request.files) {
        const bool standard_input = file == "-";
        if (standard_input && std::exchange(standard_input_read, true))
            return {{}, "标准输入（-）只能读一次"};
        const textfile::TextFile read =
            standard_input ? textfile::read_standard_input("标准输入") : textfile::read_text_file(file);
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
    if (!usable_base_name(*request.name))
        return "--name 不能为空，不能含有“/”，也不能以“.”开头";
    items.front().file_name = *request.name;
    return {};
}

}  // namespace

PreparedCompose prepare_compose(const ComposeRequest& request, const synthesis::LastSettings& settings)
{
    PreparedCompose prepared;
    prepared.values = settings_values(settings);
    prepared.refusal = take_options(request, prepared.values);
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
                              const std::filesystem::path& audio_folder)
{
    PreparedResume prepared;
    if (request.text || request.voice || request.format || request.rate || request.volume || request.name ||
        request.subtitles) {
        prepared.refusal = "--resume 用记录中的设置继续，不能与 --text、--voice、--format、--rate、--volume、--name、"
                           "--subtitles 同用";
        return prepared;
    }
    prepared.values = settings_values(settings);
    prepared.refusal = take_options(request, prepared.values);
    if (!prepared.refusal.empty())
        return prepared;
    for (const std::string& file : request.files)
        prepared.job_files.emplace_back(file);
    if (request.files.empty())
        prepared.job_files = synthesis::find_job_files(audio_folder);
    return prepared;
}
