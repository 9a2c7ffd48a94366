// Tokens from an AccessKey: the signed CreateToken request, its answer, and the token source.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "compose_fixture.h"
#include "create_token.h"
#include "service_addresses.h"
#include "token_source.h"

namespace {

using namespace compose_testing;
using standin::Fault;
using standin::FaultKind;
using standin::Step;
using synthesis::AccessKey;
using synthesis::HttpResponse;

// The vector below was worked out from the documented steps alone, outside this code base:
//  1. the nine parameters but Signature, sorted by name, each name and value encoded by RFC 3986
//     (only the timestamp's ":" needs it, as %3A), joined as name=value with "&":
//       AccessKeyId=LTAI5tExampleKeyId&Action=CreateToken&Format=JSON&RegionId=cn-shanghai
//       &SignatureMethod=HMAC-SHA1&SignatureNonce=8d1e6a7a-f44e-40d5-aedb-fe4a1c80f434
//       &SignatureVersion=1.0&Timestamp=2019-04-03T06%3A15%3A03Z&Version=2019-02-28
//  2. the string to sign: "GET&%2F&" and that string encoded once more ("=" %3D, "&" %26, "%" %25);
//  3. printf '%s' "<string to sign>" | openssl dgst -sha1 -hmac 'ExampleSecret&' -binary | base64
//     gives vtSplD+tBXvjTJ8nDbWzBlLlaWo= (Python's hmac and base64 agree);
//  4. in the address the signature is encoded too: "+" %2B, "=" %3D.
const AccessKey example_key{"LTAI5tExampleKeyId", "ExampleSecret"};
constexpr char example_timestamp[] = "2019-04-03T06:15:03Z";
constexpr char example_nonce[] = "8d1e6a7a-f44e-40d5-aedb-fe4a1c80f434";
constexpr char example_query[] =
    "AccessKeyId=LTAI5tExampleKeyId&Action=CreateToken&Format=JSON&RegionId=cn-shanghai&SignatureMethod=HMAC-SHA1"
    "&SignatureNonce=8d1e6a7a-f44e-40d5-aedb-fe4a1c80f434&SignatureVersion=1.0&Timestamp=2019-04-03T06%3A15%3A03Z"
    "&Version=2019-02-28";
constexpr char example_string_to_sign[] =
    "GET&%2F&AccessKeyId%3DLTAI5tExampleKeyId%26Action%3DCreateToken%26Format%3DJSON%26RegionId%3Dcn-shanghai"
    "%26SignatureMethod%3DHMAC-SHA1%26SignatureNonce%3D8d1e6a7a-f44e-40d5-aedb-fe4a1c80f434%26SignatureVersion%3D1.0"
    "%26Timestamp%3D2019-04-03T06%253A15%253A03Z%26Version%3D2019-02-28";
constexpr char example_signature[] = "vtSplD+tBXvjTJ8nDbWzBlLlaWo=";

TEST(CreateTokenSignature, MatchesTheVectorWorkedOutByHand)
{
    const auto parameters = synthesis::create_token_parameters(example_key.id, example_timestamp, example_nonce);
    EXPECT_EQ(synthesis::canonical_query(parameters), example_query);
    EXPECT_EQ(synthesis::string_to_sign(parameters), example_string_to_sign);
    EXPECT_EQ(synthesis::sign(example_string_to_sign, example_key.secret), example_signature);
    EXPECT_EQ(synthesis::create_token_url("meta.example", example_key, example_timestamp, example_nonce),
              std::string("https://meta.example/?Signature=vtSplD%2BtBXvjTJ8nDbWzBlLlaWo%3D&") + example_query);
}

TEST(PercentEncoding, TheTwoRulesDifferWhereTheServiceSaysSo)
{
    struct Case {
        std::string text, short_text, rfc3986;
    };
    const Case cases[] = {
        {"AZaz09-_.", "AZaz09-_.", "AZaz09-_."},
        {" ", "%20", "%20"},  // never "+"
        {"*", "%2A", "%2A"},
        {"~", "%7E", "~"},
        {"/", "/", "%2F"},
        {"+=&%:", "%2B%3D%26%25%3A", "%2B%3D%26%25%3A"},
        {"中", "%E4%B8%AD", "%E4%B8%AD"},  // UTF-8 bytes, upper-case hexadecimal digits
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(synthesis::percent_encode(c.text), c.short_text) << c.text;
        EXPECT_EQ(synthesis::percent_encode_rfc3986(c.text), c.rfc3986) << c.text;
    }
}

// A value typed or answered with "&", "#" or "=" stays one value: it cannot add or cut parameters.
TEST(ServiceAddresses, EveryValueInAQueryIsEncoded)
{
    synthesis::ClientConfig config;
    config.gateway_host = "gateway.example:8443";
    EXPECT_EQ(synthesis::gateway_url(config, "/stream/v1/tts?" + synthesis::credentials_query("k&x=1", "t#y")),
              "https://gateway.example:8443/stream/v1/tts?appkey=k%26x%3D1&token=t%23y");
    const std::string submission = synthesis::submission_url(config);
    EXPECT_EQ(submission, "https://gateway.example:8443/rest/v1/tts/async");
    EXPECT_EQ(synthesis::poll_url(submission, "key", "to ken", "task&1", "id#2"),
              submission + "?appkey=key&task_id=task%261&token=to%20ken&request_id=id%232");
}

TEST(CreateTokenStamps, TimestampIsUtcWithLeadingZeros)
{
    using namespace std::chrono;
    EXPECT_EQ(synthesis::utc_timestamp(system_clock::time_point(seconds(1554272103))), example_timestamp);
    EXPECT_EQ(synthesis::utc_timestamp(system_clock::time_point(seconds(0))), "1970-01-01T00:00:00Z");
}

TEST(CreateTokenStamps, NonceIsAFreshRandomUuid)
{
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string nonce = synthesis::signature_nonce();
        EXPECT_TRUE(std::regex_match(nonce, uuid)) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 100u);
}

HttpResponse answer(long status, std::string body)
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

TEST(CreateTokenAnswer, GivesTheTokenOrSaysWhyNot)
{
    const auto ok = synthesis::read_create_token_answer(
        answer(200, R"({"ErrMsg":"","RequestId":"r","Token":{"ExpireTime":1527592757,"Id":"124fc7526f43"}})"));
    ASSERT_TRUE(ok.token);
    EXPECT_EQ(ok.token->id, "124fc7526f43");
    EXPECT_EQ(ok.token->expire_time.time_since_epoch(), std::chrono::seconds(1527592757));
    EXPECT_EQ(ok.failure, "");

    struct Case {
        HttpResponse response;
        std::string failure;
    };
    HttpResponse silent;
    silent.error = "Couldn't connect to server";
    const Case cases[] = {
        {answer(400, R"({"RequestId":"r","HostId":"h","Code":"SignatureDoesNotMatch",)"
                     R"("Message":"Specified signature is not matched."})"),
         "服务返回状态码 400（SignatureDoesNotMatch：Specified signature is not matched.）"},
        {answer(404, R"({"Code":"InvalidAccessKeyId.NotFound"})"), "服务返回状态码 404（InvalidAccessKeyId.NotFound）"},
        {answer(503, "<html>busy</html>"), "服务返回状态码 503"},
        {answer(200, R"({"Token":{"ExpireTime":1527592757}})"), "服务的应答中没有 token"},
        {answer(200, R"({"Token":{"Id":"","ExpireTime":1527592757}})"), "服务的应答中没有 token"},
        {answer(200, R"({"Token":{"Id":"t","ExpireTime":"1527592757"}})"), "服务的应答中没有 token"},
        {answer(200, R"({"Token":"t"})"), "服务的应答中没有 token"},
        {answer(200, R"([{"Token":{"Id":"t","ExpireTime":1}}])"), "服务的应答中没有 token"},
        {answer(200, "not json"), "服务的应答中没有 token"},
        {silent, "服务无响应（Couldn't connect to server）"},
    };
    for (const auto& c : cases) {
        const auto refused = synthesis::read_create_token_answer(c.response);
        EXPECT_FALSE(refused.token) << c.response.body;
        EXPECT_EQ(refused.failure, c.failure) << c.response.body;
    }
}

const AccessKey demo_key{"demo-access-key-id", "demo-access-key-secret"};

class CreateTokenLive : public ComposeTest {
protected:
    explicit CreateTokenLive(standin::Options options = {}) : ComposeTest(std::move(options)) {}
};

TEST_F(CreateTokenLive, TheTokenMadeIsAcceptedForSynthesis)
{
    const auto before = std::chrono::system_clock::now();
    const auto created = synthesis::create_token(demo_key, live.config());
    ASSERT_TRUE(created.token) << created.failure;
    EXPECT_GT(created.token->expire_time, before + std::chrono::hours(23));

    auto params = params_for("早上好");
    params.token = created.token->id;
    EXPECT_EQ(compose(params).value, synthesis::result::success);

    const auto requests = service().requests(Step::create_token);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].raw_query.starts_with("Signature=")) << requests[0].raw_query;
    EXPECT_EQ(requests[0].raw_query.find(demo_key.secret), std::string::npos);
}

TEST_F(CreateTokenLive, ARefusalIsToldWithoutTheSecret)
{
    struct Case {
        AccessKey key;
        std::string told;
    };
    const Case cases[] = {
        {{demo_key.id, "wrong-secret"},
         "服务返回状态码 400（SignatureDoesNotMatch：Specified signature is not matched"},
        {{"unknown-id", demo_key.secret},
         "服务返回状态码 404（InvalidAccessKeyId.NotFound：Specified access key is not found.）"},
    };
    for (const auto& c : cases) {
        const auto refused = synthesis::create_token(c.key, live.config());
        EXPECT_FALSE(refused.token);
        EXPECT_TRUE(refused.failure.starts_with(c.told)) << refused.failure;
        EXPECT_EQ(refused.failure.find(c.key.secret), std::string::npos) << refused.failure;
        EXPECT_EQ(refused.failure.find(c.key.id), std::string::npos) << refused.failure;
    }
}

TEST_F(CreateTokenLive, NoAnswerIsToldAsSuch)
{
    service().add_fault(Step::create_token, Fault{FaultKind::stall, 0, std::chrono::milliseconds(3000)});
    auto config = live.config();
    config.http.stall_timeout_s = 1;
    const auto silent = synthesis::create_token(demo_key, config);
    EXPECT_FALSE(silent.token);
    EXPECT_TRUE(silent.failure.starts_with("服务无响应")) << silent.failure;
}

TEST_F(CreateTokenLive, TheSourceKeepsItsTokenWhileItLastsLongEnough)
{
    synthesis::TokenSource source(demo_key);
    const auto first = source.token(live.config());
    ASSERT_TRUE(first.token) << first.failure;
    const auto second = source.token(live.config());
    ASSERT_TRUE(second.token);
    EXPECT_EQ(second.token->id, first.token->id);
    EXPECT_EQ(service().requests(Step::create_token).size(), 1u);
}

TEST_F(CreateTokenLive, TheSourceTriesAgainAfterAFailure)
{
    synthesis::TokenSource source(demo_key);
    service().add_fault(Step::create_token, Fault{FaultKind::status, 503});
    const auto refused = source.token(live.config());
    EXPECT_FALSE(refused.token);
    EXPECT_EQ(refused.failure, "服务返回状态码 503（ServiceUnavailable：Gateway:SERVER_ERROR:Internal server error!）");
    const auto fresh = source.token(live.config());
    EXPECT_TRUE(fresh.token) << fresh.failure;
    EXPECT_EQ(service().requests(Step::create_token).size(), 2u);
}

class ShortLivedTokens : public CreateTokenLive {
protected:
    static standin::Options expiring_in(std::chrono::seconds lifetime)
    {
        standin::Options options;
        options.token_lifetime = lifetime;
        return options;
    }
    ShortLivedTokens() : CreateTokenLive(expiring_in(synthesis::ClientConfig{}.token_margin - std::chrono::seconds(5)))
    {}
};

TEST_F(ShortLivedTokens, ATokenDueWithinTheMarginIsReplaced)
{
    synthesis::TokenSource source(demo_key);
    const auto first = source.token(live.config());
    const auto second = source.token(live.config());
    ASSERT_TRUE(first.token && second.token);
    EXPECT_NE(second.token->id, first.token->id);
    EXPECT_EQ(service().requests(Step::create_token).size(), 2u);
}

}  // namespace
