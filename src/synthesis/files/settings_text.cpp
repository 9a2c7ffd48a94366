#include "settings_text.h"

#include <nlohmann/json.hpp>

namespace synthesis {
namespace {

enum class MemberType { string, integer };

std::optional<std::string> member_text(const nlohmann::json& object, const char* key, MemberType type,
                                       std::vector<std::string>& problems)
{
    const auto member = object.find(key);
    if (member == object.end()) {
        problems.push_back(std::string("缺少") + key);
        return std::nullopt;
    }
    if (type == MemberType::string && member->is_string())
        return member->get<std::string>();
    if (type == MemberType::integer && member->is_number_integer())
        return member->dump();
    problems.push_back(std::string(key) + (type == MemberType::string ? "不是字符串" : "不是整数"));
    return std::nullopt;
}

// Takes every member it can use, in the form's order.
void take_members(const std::string& text, LastSettings& settings)
{
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded())
        return settings.problems.push_back("不是有效的JSON");
    if (!object.is_object())
        return settings.problems.push_back("不是JSON对象");
    const struct {
        const char* key;
        MemberType type;
        std::optional<std::string> LastSettings::*member;
    } members[] = {
        {"appkey", MemberType::string, &LastSettings::appkey},
        {"token", MemberType::string, &LastSettings::token},
        {"speech_rate", MemberType::integer, &LastSettings::speech_rate},
        {"volume", MemberType::integer, &LastSettings::volume},
        {"format", MemberType::string, &LastSettings::format},
        {"voice", MemberType::string, &LastSettings::voice},
    };
    for (const auto& [key, type, member] : members)
        settings.*member = member_text(object, key, type, settings.problems);
}

}  // namespace

// Invalid UTF-8 (a pasted stray byte) becomes U+FFFD instead of making the writer throw.
std::string settings_text(const StoredSettings& settings)
{
    const nlohmann::ordered_json object = {
        {"appkey", settings.appkey}, {"token", settings.token},   {"speech_rate", settings.speech_rate},
        {"volume", settings.volume}, {"format", settings.format}, {"voice", settings.voice},
    };
    return object.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

LastSettings settings_from_text(const std::string& text)
{
    LastSettings settings;
    settings.found = true;
    take_members(text, settings);
    return settings;
}

}  // namespace synthesis
