#include "voice_table.h"

#include <algorithm>

const std::array<VoiceEntry, 42> voice_json{{
    {"小云", "Xiaoyun"},      {"小刚", "Xiaogang"},      {"若兮", "Ruoxi"},      {"思琪", "Siqi"},
    {"思佳", "Sijia"},        {"思诚", "Sicheng"},       {"艾夏", "Aixia"},      {"艾琪", "Aiqi"},
    {"艾佳", "Aijia"},        {"艾诚", "Aicheng"},       {"艾达", "Aida"},       {"宁儿", "Ninger"},
    {"瑞琳", "Ruilin"},       {"思悦", "Siyue"},         {"艾雅", "Aiya"},       {"艾美", "Aimei"},
    {"艾雨", "Aiyu"},         {"艾悦", "Aiyue"},         {"艾婧", "Aijing"},     {"小美", "Xiaomei"},
    {"艾娜", "Aina"},         {"伊娜", "Yina"},          {"思婧", "Sijing"},     {"思彤", "Sitong"},
    {"小北", "Xiaobei"},      {"艾彤", "Aitong"},        {"艾薇", "Aiwei"},      {"艾宝", "Aibao"},
    {"姗姗", "Shanshan"},     {"小玥", "Xiaoyue"},       {"Lydia", "Lydia"},     {"艾硕", "Aishuo"},
    {"青青", "Qingqing"},     {"翠姐", "Cuijie"},        {"小泽", "Xiaoze"},     {"艾媛(商用)", "Aiyuan"},
    {"艾颖(商用)", "Aiying"}, {"艾祥(商用)", "Aixiang"}, {"艾墨(商用)", "Aimo"}, {"艾晔(商用)", "Aiye"},
    {"艾婷(商用)", "Aiting"}, {"艾凡(商用)", "Aifan"},
}};

std::string voice_id(std::string_view name)
{
    const auto entry = std::find_if(voice_json.begin(), voice_json.end(),
                                    [name](const VoiceEntry& voice) { return voice.name == name; });
    return entry == voice_json.end() ? std::string() : std::string(entry->id);
}

std::string voice_name(std::string_view name_or_id)
{
    const auto entry = std::find_if(voice_json.begin(), voice_json.end(), [name_or_id](const VoiceEntry& voice) {
        return voice.name == name_or_id || voice.id == name_or_id;
    });
    return entry == voice_json.end() ? std::string() : std::string(entry->name);
}

namespace synthesis {

const std::vector<std::string> voice_commercial = {"Aiyuan", "Aiying", "Aixiang", "Aimo", "Aiye", "Aiting", "Aifan"};

bool is_commercial(const std::string& voice)
{
    return std::find(voice_commercial.begin(), voice_commercial.end(), voice) != voice_commercial.end();
}

}  // namespace synthesis
