#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "audio_duration.h"
#include "compose_fixture.h"

namespace {

using namespace compose_testing;
using standin::Fault;
using standin::FaultKind;
using standin::Step;
using synthesis::ComposeResult;
namespace result = synthesis::result;

TEST(PercentEncoding, KeepsOnlyLettersDigitsAndFourMarks)
{
    const std::pair<std::string, std::string> cases[] = {
        {"早上好 abc~/。", "%E6%97%A9%E4%B8%8A%E5%A5%BD%20abc%7E/%E3%80%82"},
        {"AZaz09_.-/", "AZaz09_.-/"},
        {"a&b+c%d", "a%26b%2Bc%25d"},
        {"line\nbreak\ttab", "line%0Abreak%09tab"},
        {"#?=", "%23%3F%3D"},
        {"😀", "%F0%9F%98%80"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(synthesis::percent_encode(text), encoded) << text;
}

TEST(CodePoints, CountsCharactersNotBytes)
{
    EXPECT_EQ(synthesis::code_points("abc"), 3u);
    EXPECT_EQ(synthesis::code_points("你好。"), 3u);
    EXPECT_EQ(synthesis::code_points("😀a"), 2u);
}

// Counted eight bytes at a time: characters that straddle the words, the bytes left after the last
// word, and malformed bytes, each of which is no continuation byte counting as one.
TEST(CodePoints, CountsAcrossWordsAndMalformedBytes)
{
    const std::pair<std::string, std::size_t> cases[] = {
        {"abcdefgh", 8},
        {"abcdefg中", 8},
        {"a你好世界。", 6},
        {test_support::repeated("中", 99) + "ab", 101},
        {test_support::repeated("😀", 17), 17},
        {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7", 9},
        {"ab\x80\x80\x80\x80"
         "cdefgh",
         8},
        {"a\xe4\xbd", 2},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(synthesis::code_points(text), count) << text;
}

// One character at a time, as the body writer and the subtitles read it: a byte that begins no
// well-formed sequence stands alone as U+FFFD.
TEST(CodePoints, ReadOneByOneWithMalformedBytesAlone)
{
    using Read = std::vector<std::pair<char32_t, std::size_t>>;
    const std::pair<std::string, Read> cases[] = {
        {"a中😀é", {{U'a', 1}, {U'中', 3}, {U'😀', 4}, {U'é', 2}}},
        {"\x80"
         "a",
         {{0xfffd, 1}, {U'a', 1}}},
        {"\xe4\xbd", {{0xfffd, 1}, {0xfffd, 1}}},  // cut short
        {"\xe4\xbd"
         "a",
         {{0xfffd, 1}, {0xfffd, 1}, {U'a', 1}}},
        {"\xc0\x80", {{0xfffd, 1}, {0xfffd, 1}}},                                    // overlong
        {"\xed\xa0\x80", {{0xfffd, 1}, {0xfffd, 1}, {0xfffd, 1}}},                   // a surrogate
        {"\xf4\x90\x80\x80", {{0xfffd, 1}, {0xfffd, 1}, {0xfffd, 1}, {0xfffd, 1}}},  // past U+10FFFF
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        Read each;
        synthesis::for_each_code_point(text, [&each](synthesis::CodePoint c) { each.emplace_back(c.value, c.bytes); });
        EXPECT_EQ(each, expected) << text;
        Read one_by_one;
        for (std::size_t at = 0; at < text.size(); at += one_by_one.back().second) {
            const synthesis::CodePoint c = synthesis::code_point_at(text, at);
            one_by_one.emplace_back(c.value, c.bytes);
        }
        EXPECT_EQ(one_by_one, expected) << text;
    }
}

class ShortText : public ComposeTest {};

TEST_F(ShortText, SavesOneFileFromTwoRequestsWithTheExactQuery)
{
    const std::string text = sentences(1, 297) + "\n";  // 299 code points, 895 bytes
    ASSERT_EQ(synthesis::code_points(text), 299u);
    const auto params = params_for(text);

    ::testing::internal::CaptureStdout();
    const ComposeResult outcome = compose(params);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::filesystem::path file = "audioFiles/" + params.file_name + "0.wav";
    EXPECT_EQ(outcome,
              (ComposeResult{result::success, {}, 1, file, {}, {}, {}, synthesis::audio_duration(file, "wav")}));
    EXPECT_TRUE(outcome.audio_duration.has_value());

    EXPECT_EQ(audio_files(), std::vector<std::string>{params.file_name + "0.wav"});
    EXPECT_EQ(audio_file(params.file_name + "0.wav"), short_text_audio(params, text));

    const auto checks = service().requests(Step::synthesis_check);
    const auto downloads = service().requests(Step::synthesis_download);
    ASSERT_EQ(checks.size(), 1u);
    ASSERT_EQ(downloads.size(), 1u);
    const std::string query = "appkey=demo-appkey&token=demo-token&format=wav&voice=Xiaoyun&speech_rate=-100"
                              "&volume=100&text=" +
                              synthesis::percent_encode(text);
    EXPECT_EQ(checks[0].raw_query, query);
    EXPECT_EQ(downloads[0].raw_query, query);
    EXPECT_EQ(checks[0].headers.count("user-agent"), 1u);
    EXPECT_EQ(downloads[0].headers.count("user-agent"), 0u);
    EXPECT_EQ(out, "状态码: 200\n");

    const std::string log = run_log_text();
    EXPECT_NE(log.find("INFO: 状态码: 200\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: 正在下载:" + params.file_name + "0.wav\n\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: " + params.file_name + "0.wav下载完成!!!!!!!!!\n"), std::string::npos);
}

TEST_F(ShortText, ThreeHundredCodePointsGoToTheChunkRoute)
{
    // 298 characters, a line feed and a full stop: the chunk route drops the line feed.
    const std::string sentence = sentences(1, 298);
    const std::string text = sentence.substr(0, sentence.size() - 3) + "\n。";
    ASSERT_EQ(synthesis::code_points(text), 300u);
    EXPECT_EQ(compose(params_for(text)).value, result::success);
    EXPECT_EQ(audio_files(), (std::vector<std::string>{"AUDIO_2026121_93015__.wav", "AUDIO_2026121_93015__0.wav"}));
    const auto checks = service().requests(Step::synthesis_check);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].raw_query.ends_with("&text=" + synthesis::percent_encode(sentence))) << checks[0].raw_query;
}

TEST_F(ShortText, AnEarlierFileOfTheSameNameIsKeptAndTheNextVariantUsed)
{
    std::filesystem::create_directory("audioFiles");
    const auto params = params_for("你好，世界");
    const std::string earlier(1 << 20, 'x');
    test_support::write_file(std::filesystem::path("audioFiles") / (params.file_name + "0.wav"), earlier);
    const auto outcome = compose(params);
    EXPECT_EQ(outcome.value, result::success);
    EXPECT_EQ(audio_file(params.file_name + "0.wav"), earlier);
    EXPECT_EQ(outcome.audio_file, std::filesystem::path("audioFiles/AUDIO_2026121_93015_2__0.wav"));
    EXPECT_EQ(audio_file("AUDIO_2026121_93015_2__0.wav"), short_text_audio(params, params.text));
}

TEST_F(ShortText, CredentialsAreEncodedSoTheyCannotAddParameters)
{
    service().set_tokens({"to&ken#1"});
    auto params = params_for("早上好");
    params.token = "to&ken#1";
    EXPECT_EQ(compose(params).value, result::success);
    const auto checks = service().requests(Step::synthesis_check);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].raw_query.starts_with("appkey=demo-appkey&token=to%26ken%231&format=wav&"))
        << checks[0].raw_query;
}

struct FailureCase {
    const char* name;
    Step step;
    Fault fault;
    std::vector<std::string> reason_parts;
};

// Faults that pass are asked again three times; these last longer.
constexpr char retried[] = "重试 3 次后仍失败";

class ShortTextFailure : public ComposeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ShortTextFailure, IsReportedWithTheCountAndLeavesNoFile)
{
    const FailureCase& c = GetParam();
    service().add_fault(c.step, c.fault);
    auto config = live.config();
    config.http.stall_timeout_s = 2;  // a stalled answer is given up quickly
    config.http.rate_window_s = 2;    // and so is a trickle
    const ComposeResult outcome = synthesis::compose(params_for("你好，世界"), config);
    EXPECT_EQ(outcome.value, result::synthesis_fail);
    for (const auto& part : c.reason_parts)
        EXPECT_NE(outcome.reason.find(part), std::string::npos) << outcome.reason;
    EXPECT_EQ(audio_files(), std::vector<std::string>{}) << "no file, not even a temporary one";
    EXPECT_EQ(outcome.reason.find("demo-token"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ShortTextFailure,
    ::testing::Values(
        FailureCase{"check_400", Step::synthesis_check, {FaultKind::status, 400}, {"0/1", "400"}},
        FailureCase{
            "download_500", Step::synthesis_download, {FaultKind::status, 500, {}, -1}, {"0/1", "500", retried}},
        FailureCase{
            "dropped_mid_body", Step::synthesis_download, {FaultKind::drop, 500, {}, -1}, {"0/1", "传输中断", retried}},
        FailureCase{"body_cut_short", Step::synthesis_download, {FaultKind::cut_body, 500, {}, -1}, {"0/1", retried}},
        FailureCase{"check_dropped",
                    Step::synthesis_check,
                    {FaultKind::stall, 0, std::chrono::seconds(4), -1},
                    {"0/1", retried}},
        // Bounds that a real answer never reaches.
        FailureCase{"download_trickles",
                    Step::synthesis_download,
                    {FaultKind::trickle, 500, {}, -1},
                    {"0/1", "服务器响应过慢", retried}},
        FailureCase{"download_never_ends", Step::synthesis_download, {FaultKind::endless_body}, {"音频大于 64 MB"}},
        FailureCase{"download_announces_1_GB", Step::synthesis_download, {FaultKind::huge_length}, {"音频大于 64 MB"}},
        FailureCase{"download_huge_header_line", Step::synthesis_download, {FaultKind::huge_header}, {"头部过长"}},
        FailureCase{"download_many_header_lines", Step::synthesis_download, {FaultKind::many_headers}, {"头部过长"}},
        FailureCase{
            "check_redirect_to_http", Step::synthesis_check, {FaultKind::redirect_elsewhere, 302}, {"非 https"}},
        // Answers that are no audio of the asked format.
        FailureCase{"download_204", Step::synthesis_download, {FaultKind::no_content}, {"204"}},
        FailureCase{"download_206", Step::synthesis_download, {FaultKind::partial_content}, {"206"}},
        FailureCase{"download_empty", Step::synthesis_download, {FaultKind::empty_body, 200}, {"为空"}},
        FailureCase{"download_html_page", Step::synthesis_download, {FaultKind::not_json}, {"text/html"}},
        FailureCase{"download_foreign_bytes", Step::synthesis_download, {FaultKind::foreign_bytes}, {"不是 wav 音频"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shortened, CutsWholeCharactersAndMarksTheCut)
{
    const std::tuple<std::string, std::size_t, std::string> cases[] = {
        {"abc", 3, "abc"}, {"abcd", 3, "abc…"}, {"你好世界", 2, "你好…"}, {"😀😀", 1, "😀…"}, {"", 0, ""},
    };
    for (const auto& [text, limit, expected] : cases)
        EXPECT_EQ(synthesis::shortened(text, limit), expected) << text << " " << limit;
}

// Where a store bounds the size: no more bytes than the limit, and still never half a character.
TEST(Shortened, ByBytesCutsBeforeTheCharacterThatWouldPassTheLimit)
{
    using synthesis::Counting;
    const std::tuple<std::string, std::size_t, std::string> cases[] = {
        {"abc", 3, "abc"},        {"abcd", 3, "abc…"},      {"你好世界", 12, "你好世界"},
        {"你好世界", 8, "你好…"}, {"你好世界", 6, "你好…"}, {"😀😀", 3, "…"},
    };
    for (const auto& [text, limit, expected] : cases)
        EXPECT_EQ(synthesis::shortened(text, limit, Counting::bytes), expected) << text << " " << limit;
    EXPECT_EQ(synthesis::shortened("你好世界", 8, Counting::bytes, ""), "你好");
}

struct ProbeCase {
    const char* name;
    std::string probe;  // a path on the stand-in, or a whole address elsewhere
    Fault probe_fault;
    bool other_ca;       // the client trusts another CA than the stand-in's
    std::string reason;  // why it is offline; empty: online
};

class Connectivity : public ComposeTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Connectivity, DecidesBeforeAnythingGoesToTheGatewayAndSaysWhy)
{
    const ProbeCase& c = GetParam();
    auto config = live.config();
    config.probe_url = c.probe.starts_with("/") ? service().base_url() + c.probe : c.probe;
    config.http.stall_timeout_s = 1;
    if (c.other_ca)
        config.http.ca_file = standin::make_pki(dir.path() / "other-ca").ca_cert.string();
    service().add_fault(Step::probe, c.probe_fault);
    const ComposeResult outcome = synthesis::compose(params_for("你好"), config);
    EXPECT_EQ(outcome.value, c.reason.empty() ? result::success : result::network_fail);
    EXPECT_EQ(outcome.reason, c.reason);
    if (c.reason.empty())
        return;
    EXPECT_EQ(service().requests(Step::token_probe).size(), 0u);
}

const Fault no_fault{FaultKind::delay, 0, std::chrono::milliseconds(0), 0};

INSTANTIATE_TEST_SUITE_P(
    Probe, Connectivity,
    ::testing::Values(
        ProbeCase{"home_page", "/", no_fault, false, ""},
        ProbeCase{"through_a_redirect", "/probe-redirect", no_fault, false, ""},
        ProbeCase{"unresolvable_host", "https://talvenir-probe.invalid/", no_fault, false,
                  "找不到 talvenir-probe.invalid 的地址（域名无法解析）"},
        ProbeCase{"refused", "https://127.0.0.1:1/", no_fault, false, "127.0.0.1 拒绝了连接"},
        ProbeCase{"timed_out", "/", {FaultKind::stall, 0, std::chrono::seconds(3)}, false, "连接 127.0.0.1 超时"},
        ProbeCase{"wrong_certificate", "/", no_fault, true, "127.0.0.1 的证书未通过验证"},
        ProbeCase{"answers_503", "/", {FaultKind::status, 503}, false, "127.0.0.1 返回状态码 503"},
        ProbeCase{"answers_404", "/", {FaultKind::status, 404}, false, "127.0.0.1 返回状态码 404"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShortText, AHashedCaFolderIsTrustedInPlaceOfTheSystems)
{
    // Both CAs have the same subject, so the other folder offers a certificate under the same name.
    const struct {
        std::filesystem::path folder;
        const char* expected;
    } cases[] = {{live.pki().ca_folder, result::success},
                 {standin::make_pki(dir.path() / "other-ca").ca_folder, result::network_fail}};
    for (const auto& c : cases) {
        auto config = live.config();
        config.http.ca_file.clear();
        config.http.ca_path = c.folder.string();
        EXPECT_EQ(synthesis::compose(params_for("你好"), config).value, c.expected) << c.folder;
    }
}

struct TokenCase {
    const char* name;
    std::string appkey;
    std::set<std::string> tokens;  // that the service accepts
    Fault fault;
    ComposeResult expected;
};

class TokenProbe : public ComposeTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenProbe, OnlyTheServicesExpiredStatusMeansExpired)
{
    const TokenCase& c = GetParam();
    service().set_tokens(c.tokens);
    service().add_fault(Step::token_probe, c.fault);
    auto params = params_for("早上好");
    params.appkey = c.appkey;
    const ComposeResult outcome = compose(params);
    EXPECT_EQ(outcome.value, c.expected.value);
    EXPECT_EQ(outcome.reason, c.expected.reason);
    const bool synthesized = c.expected.value == result::success;
    EXPECT_EQ(service().requests(Step::synthesis_check).size(), synthesized ? 1u : 0u);
}

const std::set<std::string> demo_token{"demo-token"};
const ComposeResult expired{result::token_expired, {}};
const ComposeResult synthesized{result::success, {}};

INSTANTIATE_TEST_SUITE_P(
    Answers, TokenProbe,
    ::testing::Values(TokenCase{"expired_40000001", "demo-appkey", {}, no_fault, expired},
                      TokenCase{"unknown_appkey",
                                "wrong-appkey",
                                demo_token,
                                no_fault,
                                {result::request_refused, "40020105 Meta:ACCESS_DENIED:The appkey not exists!"}},
                      TokenCase{"another_400",
                                "demo-appkey",
                                demo_token,
                                {FaultKind::status, 400},
                                {result::request_refused, "40000000 Gateway:CLIENT_ERROR:Request refused!"}},
                      TokenCase{"400_without_body", "demo-appkey", demo_token, {FaultKind::empty_body, 400}, expired},
                      TokenCase{"400_not_json", "demo-appkey", demo_token, {FaultKind::huge_body, 400}, expired},
                      TokenCase{"401", "demo-appkey", demo_token, {FaultKind::status, 401}, synthesized},
                      TokenCase{"403", "demo-appkey", demo_token, {FaultKind::status, 403}, synthesized},
                      TokenCase{"500", "demo-appkey", demo_token, {FaultKind::status, 500}, synthesized}),
    [](const auto& info) { return std::string(info.param.name); });

// A token quoted where the cut falls: it is hidden first, so no piece of it is left.
TEST_F(ShortText, ARefusalIsCutAfterTheTokenIsHidden)
{
    std::string message;
    for (int i = 0; i < 285; ++i)
        message += "字";
    Fault refusal{FaultKind::status, 400};
    refusal.message = message + "demo-token" + "尾";  // after "40000000 " the token spans the cut at 300
    service().add_fault(Step::token_probe, refusal);
    const ComposeResult outcome = compose(params_for("早上好"));
    EXPECT_EQ(outcome.value, result::request_refused);
    EXPECT_EQ(outcome.reason, "40000000 " + message + "******" + "…");
    EXPECT_EQ(outcome.reason.find("demo-"), std::string::npos);
}

TEST_F(ShortText, AnExpiredTokenSendsNothingToSynthesisAndIsNeverEchoed)
{
    service().set_tokens({});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(compose(params_for("你好")), (ComposeResult{result::token_expired, {}}));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(service().requests(Step::synthesis_check).empty());
    EXPECT_EQ(out.find("demo-token"), std::string::npos);
    EXPECT_EQ(run_log_text().find("demo-token"), std::string::npos);
}

TEST_F(ShortText, ATokenProbeWithoutAnswerIsAFailureNotSuccess)
{
    service().add_fault(Step::token_probe, {FaultKind::stall, 0, std::chrono::seconds(4)});
    auto config = live.config();
    config.http.stall_timeout_s = 2;
    const ComposeResult outcome = synthesis::compose(params_for("你好"), config);
    EXPECT_EQ(outcome.value, result::synthesis_fail);
    EXPECT_NE(outcome.reason.find("token"), std::string::npos) << outcome.reason;
    EXPECT_TRUE(service().requests(Step::synthesis_check).empty());
}

}  // namespace
