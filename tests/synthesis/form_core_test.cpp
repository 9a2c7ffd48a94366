// The checks every composition passes before anything is sent, and the settings file's form,
// without a window: the same rules and messages for the window and the command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "form_checks.h"
#include "sample_text.h"
#include "service_fixture.h"
#include "settings_store.h"

namespace {

using synthesis::FormValues;

FormValues good_values()
{
    return {"demo-appkey", "demo-token", "-100", "100", "你好。", "mp3", "小云"};
}

using test_support::repeated;

TEST(CredentialCheck, RefusesControlCharactersAndOverlongValues)
{
    const std::string control = "appkey含有换行、制表符等控制字符，请重新填写";
    const std::string too_long = "appkey超过1024个字符，请检查后重新填写";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"demo-appkey", std::nullopt},
        {"key with blanks & marks #?", std::nullopt},
        {"key\nINFO forged record", control},
        {"key\r", control},
        {"key\tvalue", control},
        {"\x1b[31mred", control},
        {std::string("a\0b", 3), control},
        {"key\x7f", control},
        {"key\u0085", control},          // C1 next line
        {"key\u00a0é中", std::nullopt},  // no-break space and letters are no controls
        {repeated("k", 1024), std::nullopt},
        {repeated("中", 1024), std::nullopt},  // characters count, not bytes
        {repeated("k", 1025), too_long},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(synthesis::check_credential(value, "appkey"), expected) << value;
}

TEST(FirstRefusal, TheFormsChecksInTheirFixedOrder)
{
    const struct {
        const char* name;
        void (*change)(FormValues&);
        std::optional<std::string> shown;
    } cases[] = {
        {"all good", [](FormValues&) {}, std::nullopt},
        {"appkey and token empty", [](FormValues& v) { v.appkey.clear(), v.token.clear(); }, "未填写appkey！"},
        {"token empty", [](FormValues& v) { v.token.clear(); }, "未填写token！"},
        {"appkey with a line break before an empty token", [](FormValues& v) { v.appkey += "\n", v.token.clear(); },
         "appkey含有换行、制表符等控制字符，请重新填写！"},
        {"token too long", [](FormValues& v) { v.token = repeated("t", 1025); },
         "token超过1024个字符，请检查后重新填写！"},
        {"token too short", [](FormValues& v) { v.token = "b"; },
         "token少于8个字符，不像是有效的token，请检查后重新填写！"},
        {"token of 7 characters", [](FormValues& v) { v.token = "token中7"; },
         "token少于8个字符，不像是有效的token，请检查后重新填写！"},
        {"token of 8 characters", [](FormValues& v) { v.token = "token中文8"; }, std::nullopt},
        {"a short token with a line break", [](FormValues& v) { v.token = "t\n"; },
         "token含有换行、制表符等控制字符，请重新填写！"},
        {"a short appkey", [](FormValues& v) { v.appkey = "k"; }, std::nullopt},
        {"token with ESC before a bad rate", [](FormValues& v) { v.token += "\x1b", v.speech_rate = "x"; },
         "token含有换行、制表符等控制字符，请重新填写！"},
        {"rate before volume", [](FormValues& v) { v.speech_rate = "501", v.volume.clear(); }, "请输入范围中整数！！"},
        {"volume", [](FormValues& v) { v.volume.clear(); }, "音量不能为空！！"},
        {"volume before text", [](FormValues& v) { v.volume = "007", v.text.clear(); }, "请输入整数！！"},
        {"text empty", [](FormValues& v) { v.text.clear(); }, "未填写文本！"},
        {"a blank is a text", [](FormValues& v) { v.text = " "; }, std::nullopt},
        {"a commercial voice at the long-text limit",
         [](FormValues& v) { v.voice_name = "艾媛(商用)", v.text = repeated("中", 100000); }, std::nullopt},
        {"a commercial voice over the long-text limit",
         [](FormValues& v) { v.voice_name = "艾凡(商用)", v.text = repeated("中", 100001); },
         "文本共 100,001 字，超过长文本语音合成的上限 100,000 字，请分成几部分后再合成！"},
        {"an ordinary voice over the long-text limit", [](FormValues& v) { v.text = repeated("中", 100001); },
         std::nullopt},
        {"an empty text before its length", [](FormValues& v) { v.voice_name = "艾凡(商用)", v.text.clear(); },
         "未填写文本！"},
    };
    for (const auto& [name, change, shown] : cases) {
        FormValues values = good_values();
        change(values);
        const std::optional<synthesis::Refusal> refusal = synthesis::first_refusal(values);
        EXPECT_EQ(refusal ? std::optional(refusal->shown()) : std::nullopt, shown) << name;
    }
}

TEST(SettingsStore, WrittenAndReadBackWithoutAWindow)
{
    const test_support::TempWorkDir dir;
    EXPECT_FALSE(synthesis::read_settings_file().found);

    ASSERT_EQ(synthesis::write_settings_file({"k", "t", -300, 55, "wav", "艾夏"}), std::nullopt);
    const synthesis::LastSettings read = synthesis::read_settings_file();
    EXPECT_TRUE(read.found);
    EXPECT_TRUE(read.problems.empty());
    EXPECT_EQ(read.speech_rate, "-300");
    EXPECT_EQ(read.voice, "艾夏");
}

// A stray byte pasted into a field must not stop the settings from being stored.
TEST(SettingsStore, InvalidUtf8IsReplacedNotThrown)
{
    const std::string text = synthesis::settings_text({"k\xff", "t", 0, 100, "mp3", "小云"});
    EXPECT_NE(text.find("\"appkey\": \"k\xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST(SettingsStore, AMemberOfTheWrongTypeIsLeftOutAndNamed)
{
    const test_support::TempWorkDir dir;
    test_support::write_file("voice_data.json", R"({"appkey": "k", "token": 5, "speech_rate": "fast"})");
    const synthesis::LastSettings read = synthesis::read_settings_file();
    EXPECT_EQ(read.appkey, "k");
    EXPECT_EQ(read.token, std::nullopt);
    EXPECT_EQ(read.speech_rate, std::nullopt);
    EXPECT_EQ(read.problems, (std::vector<std::string>{"token不是字符串", "speech_rate不是整数", "缺少volume",
                                                       "缺少format", "缺少voice"}));
}

}  // namespace
