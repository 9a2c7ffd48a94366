// The stand-in itself, seen from a plain HTTPS client that trusts only the CA made for the run.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "create_token.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;
using standin::Fault;
using standin::FaultKind;
using standin::Service;
using standin::Step;

constexpr char hello_encoded[] = "%E4%BD%A0%E5%A5%BD";  // 你好

std::unique_ptr<httplib::SSLClient> client_for(const test_support::LiveService& live, int port)
{
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(live.pki().ca_cert.c_str());
    client->enable_server_certificate_verification(true);
    client->set_url_encode(false);  // queries go out exactly as the tests write them
    return client;
}

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

class StandIn : public ::testing::Test {
protected:
    explicit StandIn(standin::Options options = {}) : live_(dir_.path() / "pki", std::move(options)) {}

    Service& service() { return live_.service(); }
    std::unique_ptr<httplib::SSLClient> client() { return client_for(live_, service().port()); }

    httplib::Result get(const std::string& target) { return client()->Get(target.c_str()); }

    httplib::Result synthesize(const std::string& text_encoded, const std::string& format = "wav",
                               const std::string& appkey = "demo-appkey")
    {
        return get("/stream/v1/tts?appkey=" + appkey + "&token=demo-token&format=" + format +
                   "&voice=Xiaoyun&speech_rate=0&volume=50&text=" + text_encoded);
    }

    test_support::TempWorkDir dir_;
    test_support::LiveService live_;
};

TEST_F(StandIn, TokenProbeAnswersByTokenAndAppkey)
{
    struct Case {
        std::string appkey, token;
        int http_status;
        int status_field;  // 0: an audio answer, no JSON
        std::string message;
    };
    const Case cases[] = {
        {"demo-appkey", "demo-token", 200, 0, ""},
        {"demo-appkey", "old-token", 400, 40000001, "Gateway:ACCESS_DENIED:The token 'old-token' has expired!"},
        {"nobody", "demo-token", 400, 40020105, "Meta:ACCESS_DENIED:The appkey not exists!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appkey + " " + c.token);
        service().clear_requests();
        const std::string query = "appkey=" + c.appkey + "&token=" + c.token + "&text=" + hello_encoded;
        auto res = get("/stream/v1/tts?" + query);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.http_status);
        if (c.status_field == 0) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "audio/mpeg");
            EXPECT_EQ(res->body, Service::audio_for("你好", "pcm"));
        } else {
            const json body = json::parse(res->body);
            EXPECT_EQ(body["status"], c.status_field);
            EXPECT_EQ(body["message"], c.message);
            EXPECT_EQ(body["task_id"].get<std::string>().size(), 32u);
        }
        const auto recorded = service().requests();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].step, Step::token_probe);
        EXPECT_EQ(recorded[0].raw_query, query);
    }

    service().set_tokens({});
    auto expired = get(std::string("/stream/v1/tts?appkey=demo-appkey&token=demo-token&text=") + hello_encoded);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 400);
}

TEST_F(StandIn, SynthesisGivesTheSameWaveForTheSameAddress)
{
    const std::string text = "早上好";
    const std::string encoded = "%E6%97%A9%E4%B8%8A%E5%A5%BD";
    auto first = synthesize(encoded);
    auto second = synthesize(encoded);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_EQ(first->body, second->body);
    EXPECT_EQ(first->body, Service::audio_for(text, "wav"));

    const std::string& wav = first->body;
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(little_endian(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(little_endian(wav, 20, 2), 1u);      // PCM
    EXPECT_EQ(little_endian(wav, 22, 2), 1u);      // mono
    EXPECT_EQ(little_endian(wav, 24, 4), 16000u);  // samples per second
    EXPECT_EQ(little_endian(wav, 34, 2), 16u);     // bits per sample
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(little_endian(wav, 40, 4), wav.size() - 44);

    EXPECT_LT(Service::audio_for("早上", "pcm").size(), Service::audio_for("早上好", "pcm").size());
    EXPECT_NE(Service::audio_for("早上好", "pcm"), Service::audio_for("晚上好", "pcm"));
    EXPECT_EQ(Service::audio_for(text, "wav").substr(44), Service::audio_for(text, "pcm"));

    auto no_text = synthesize("");
    ASSERT_TRUE(no_text);
    EXPECT_EQ(no_text->status, 400);
    EXPECT_EQ(json::parse(no_text->body)["status"], 40000000);

    const auto checks = service().requests(Step::synthesis_check);
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].headers.count("user-agent"), 1u);
}

TEST_F(StandIn, RefusesASynthesisOverTheAppkeysLimit)
{
    service().add_fault(Step::synthesis_check, Fault{FaultKind::delay, 0, std::chrono::milliseconds(1000), -1});
    std::vector<std::optional<httplib::Result>> results(3);  // httplib's results cannot be made empty
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < results.size(); ++i)
        senders.emplace_back([this, &results, i] { results[i].emplace(synthesize("abc")); });
    for (auto& sender : senders)
        sender.join();

    int refused = 0;
    for (const auto& result : results) {
        ASSERT_TRUE(*result);
        if ((*result)->status == 200)
            continue;
        EXPECT_EQ((*result)->status, 400);
        const json body = json::parse((*result)->body);
        EXPECT_EQ(body["status"], 40000005);
        EXPECT_EQ(body["message"], "Gateway:TOO_MANY_REQUESTS:Too many requests!");
        ++refused;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(service().peak_in_flight(), 3);

    service().clear_requests();
    service().clear_faults();
    ASSERT_TRUE(synthesize("abc"));
    EXPECT_EQ(service().peak_in_flight(), 1);
}

// The socket of this process that listens on `port`, or -1.
int listening_socket(int port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in address{};
        socklen_t address_size = sizeof address;
        int listening = 0;
        socklen_t flag_size = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 && listening == 1)
            return fd;
    }
    return -1;
}

TEST_F(StandIn, ListensWithABacklogForTwoHundredConnectsAtOnce)
{
    const int fd = listening_socket(service().port());
    ASSERT_GE(fd, 0);
    tcp_info info{};
    socklen_t size = sizeof info;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
    EXPECT_GE(info.tcpi_sacked, 200u) << "Linux reports a listening socket's backlog as tcpi_sacked";
}

TEST_F(StandIn, AnswersAsManyAtOnceAsTheLimitAllows)
{
    const struct {
        int limit;
        int senders;
        int refused;
    } cases[] = {{200, 200, 0}, {5, 7, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        service().clear_requests();
        service().set_max_in_flight_per_appkey(c.limit);
        // Every request held long enough for all of them to come while the first is still in flight.
        service().add_fault(Step::synthesis_check,
                            Fault{FaultKind::delay, 0, std::chrono::milliseconds(3000), c.senders});
        std::vector<std::optional<httplib::Result>> results(static_cast<std::size_t>(c.senders));
        std::vector<std::thread> senders;
        for (std::size_t i = 0; i < results.size(); ++i)
            senders.emplace_back([this, &results, i] { results[i].emplace(synthesize("abc")); });
        for (auto& sender : senders)
            sender.join();

        int refused = 0;
        for (const auto& result : results) {
            ASSERT_TRUE(*result) << httplib::to_string(result->error());
            if ((*result)->status == 200)
                continue;
            EXPECT_EQ(json::parse((*result)->body)["status"], 40000005);
            ++refused;
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(service().peak_in_flight(), c.senders);
    }
}

class StandInTwoAppkeys : public StandIn {
protected:
    static standin::Options one_at_a_time_each()
    {
        standin::Options options;
        options.appkeys = {"demo-appkey", "other-appkey"};
        options.max_in_flight_per_appkey = 1;
        return options;
    }
    StandInTwoAppkeys() : StandIn(one_at_a_time_each()) {}
};

TEST_F(StandInTwoAppkeys, APostCountsAgainstTheLimitOfTheAppkeyInItsBody)
{
    struct Request {
        const char* method;
        const char* appkey;
    };
    const struct {
        std::vector<Request> requests;
        int refused;
    } cases[] = {
        {{{"GET", "demo-appkey"}, {"POST", "demo-appkey"}}, 1},
        {{{"POST", "demo-appkey"}, {"POST", "other-appkey"}}, 0},
        {{{"GET", "other-appkey"}, {"POST", "demo-appkey"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.requests[0].method) + " and " + c.requests[1].method + " " + c.requests[1].appkey);
        service().add_fault(Step::synthesis_check, Fault{FaultKind::delay, 0, std::chrono::milliseconds(1000), 2});
        std::vector<std::optional<httplib::Result>> results(c.requests.size());
        std::vector<std::thread> senders;
        for (std::size_t i = 0; i < results.size(); ++i)
            senders.emplace_back([this, &c, &results, i] {
                const Request& request = c.requests[i];
                if (std::string(request.method) == "GET") {
                    results[i].emplace(
                        get(std::string("/stream/v1/tts?token=demo-token&text=abc&appkey=") + request.appkey));
                    return;
                }
                const json body{{"appkey", request.appkey}, {"token", "demo-token"}, {"text", "abc"}};
                results[i].emplace(client()->Post("/stream/v1/tts", body.dump(), "application/json"));
            });
        for (auto& sender : senders)
            sender.join();
        int refused = 0;
        for (const auto& result : results) {
            ASSERT_TRUE(*result);
            refused += (*result)->status == 400 && json::parse((*result)->body)["status"] == 40000005;
        }
        EXPECT_EQ(refused, c.refused);
    }
}

TEST_F(StandIn, FaultsAreConsumedInOrderAndByStep)
{
    service().add_fault(Step::probe, Fault{FaultKind::status, 503, {}, 2});
    service().add_fault(Step::probe, Fault{FaultKind::not_json, 200, {}, 1});
    service().add_fault(Step::token_probe, Fault{FaultKind::status, 500, {}, -1});

    std::vector<int> statuses;
    std::vector<std::string> bodies;
    for (int i = 0; i < 4; ++i) {
        auto res = get("/");
        ASSERT_TRUE(res);
        statuses.push_back(res->status);
        bodies.push_back(res->body);
    }
    EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200, 200}));
    EXPECT_EQ(bodies[2], "<html>oops");
    EXPECT_EQ(bodies[3], "ok");

    for (int i = 0; i < 3; ++i) {
        auto res = get(std::string("/stream/v1/tts?appkey=demo-appkey&token=demo-token&text=") + hello_encoded);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500);
    }
}

TEST_F(StandIn, TransportFaultsBreakTheAnswer)
{
    service().add_fault(Step::synthesis_check, Fault{FaultKind::drop, 200, {}, 1});
    service().add_fault(Step::synthesis_check, Fault{FaultKind::cut_body, 200, {}, 1});
    EXPECT_FALSE(synthesize("abc"));
    EXPECT_FALSE(synthesize("abc"));
    auto healthy = synthesize("abc");
    ASSERT_TRUE(healthy);
    EXPECT_EQ(healthy->body, Service::audio_for("abc", "wav"));

    service().add_fault(Step::probe, Fault{FaultKind::redirect_to_ftp, 200, {}, 1});
    auto redirected = get("/");
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->status, 302);
    EXPECT_EQ(redirected->get_header_value("Location").rfind("ftp://", 0), 0u);
}

// A CreateToken target signed by the client's own code, with the stamps a case needs.
std::string create_token_target(const synthesis::AccessKey& key, std::chrono::system_clock::duration clock_skew,
                                const std::string& nonce)
{
    const std::string url = synthesis::create_token_url(
        "meta", key, synthesis::utc_timestamp(std::chrono::system_clock::now() + clock_skew), nonce);
    return url.substr(std::string("https://meta").size());
}

TEST_F(StandIn, CreateTokenChecksSignatureTimeAndNonce)
{
    using std::chrono::minutes;
    const synthesis::AccessKey demo{"demo-access-key-id", "demo-access-key-secret"};
    const std::string nonce = synthesis::signature_nonce();
    const std::string unsigned_target = create_token_target(demo, {}, "n0");
    const struct {
        std::string target;
        int status;
        std::string code;  // empty: a token
    } cases[] = {
        {create_token_target(demo, minutes(14), nonce), 200, ""},
        {create_token_target(demo, minutes(14), nonce), 400, "SignatureNonceUsed"},
        {create_token_target(demo, -minutes(16), "n1"), 400, "InvalidTimeStamp.Expired"},
        {create_token_target(demo, minutes(16), "n2"), 400, "InvalidTimeStamp.Expired"},
        {create_token_target({demo.id, "other-secret"}, {}, "n3"), 400, "SignatureDoesNotMatch"},
        {create_token_target({"other-id", demo.secret}, {}, "n4"), 404, "InvalidAccessKeyId.NotFound"},
        {"/?" + unsigned_target.substr(unsigned_target.find('&') + 1), 400, "MissingParameter"},
        {std::regex_replace(create_token_target(demo, {}, "n5"), std::regex("cn-shanghai"), "cn-beijing"), 400,
         "InvalidParameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto res = get(c.target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        const json body = json::parse(res->body);
        if (c.code.empty()) {
            EXPECT_EQ(body["Token"]["Id"].get<std::string>().size(), 32u);
            EXPECT_TRUE(body["Token"]["ExpireTime"].is_number_integer());
        } else {
            EXPECT_EQ(body["Code"], c.code);
            EXPECT_TRUE(body["Message"].is_string());
            EXPECT_TRUE(body["RequestId"].is_string());
        }
    }
    EXPECT_EQ(service().requests(Step::create_token).size(), std::size(cases));
}

TEST_F(StandIn, TokensOfCreateTokenPassTheTokenProbe)
{
    const synthesis::AccessKey demo{"demo-access-key-id", "demo-access-key-secret"};
    auto res = get(create_token_target(demo, {}, synthesis::signature_nonce()));
    ASSERT_TRUE(res);
    const std::string token = json::parse(res->body)["Token"]["Id"];
    auto probe = get("/stream/v1/tts?appkey=demo-appkey&token=" + token + "&text=" + hello_encoded);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->status, 200);
}

class StandInLongText : public StandIn {
protected:
    static standin::Options two_accounts()
    {
        standin::Options options;
        options.appkeys = {"demo-appkey", "plain-appkey"};
        options.long_text_appkeys = {"demo-appkey"};
        return options;
    }
    StandInLongText() : StandIn(two_accounts()) {}

    static json body_for(const std::string& appkey, const std::string& token = "demo-token")
    {
        return {{"header", {{"appkey", appkey}, {"token", token}}},
                {"context", {{"device_id", "20240101120000"}}},
                {"payload",
                 {{"enable_notify", false},
                  {"notify_url", "http://127.0.0.1/notify"},
                  {"tts_request",
                   {{"voice", "Aiyuan"},
                    {"sample_rate", 16000},
                    {"format", "mp3"},
                    {"enable_subtitle", false},
                    {"text", "长文本。"}}}}}};
    }

    httplib::Result submit(const std::string& body)
    {
        return client()->Post("/rest/v1/tts/async", body, "application/json");
    }
};

TEST_F(StandInLongText, TaskRunsThenNamesItsAudio)
{
    auto submitted = submit(body_for("demo-appkey").dump());
    ASSERT_TRUE(submitted);
    ASSERT_EQ(submitted->status, 200);
    const json accepted = json::parse(submitted->body);
    EXPECT_EQ(accepted["error_code"], 20000000);
    const std::string task_id = accepted["data"]["task_id"];
    const std::string request_id = accepted["request_id"];
    EXPECT_EQ(task_id.size(), 32u);

    const std::string poll =
        "/rest/v1/tts/async?appkey=demo-appkey&task_id=" + task_id + "&token=demo-token&request_id=" + request_id;
    std::vector<std::string> messages;
    json last;
    for (int i = 0; i < 3; ++i) {
        auto res = get(poll);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        last = json::parse(res->body);
        EXPECT_EQ(last["error_code"], 20000000);
        messages.push_back(last["error_message"]);
        EXPECT_EQ(last["data"]["audio_address"].is_null(), i < 2);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"RUNNING", "RUNNING", "SUCCESS"}));
    const std::string address = last["data"]["audio_address"];
    const std::string prefix = service().base_url();
    ASSERT_EQ(address, prefix + "/audio/" + task_id + ".mp3");

    auto audio = get(address.substr(prefix.size()));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 200);
    EXPECT_EQ(audio->body, Service::audio_for("长文本。", "mp3"));
    EXPECT_EQ(service().requests(Step::long_poll).size(), 3u);
    EXPECT_EQ(service().requests(Step::audio_check).size(), 1u);

    service().set_running_polls(0);
    auto at_once = json::parse(submit(body_for("demo-appkey").dump())->body);
    auto first_poll =
        get("/rest/v1/tts/async?appkey=demo-appkey&task_id=" + at_once["data"]["task_id"].get<std::string>() +
            "&token=demo-token&request_id=x");
    ASSERT_TRUE(first_poll);
    EXPECT_EQ(json::parse(first_poll->body)["error_message"], "SUCCESS");
}

TEST_F(StandInLongText, RefusesSubmissionsItCannotServe)
{
    json no_text = body_for("demo-appkey");
    no_text["payload"]["tts_request"].erase("text");
    const struct {
        std::string body;
        int status;
        int error_code;
    } cases[] = {
        {"{not json", 400, 40000000},
        {no_text.dump(), 400, 40000000},
        {body_for("demo-appkey", "old-token").dump(), 400, 40000001},
        {body_for("plain-appkey").dump(), 403, 40000004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto res = submit(c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        const json refusal = json::parse(res->body);
        EXPECT_EQ(refusal["status"], c.status);
        EXPECT_EQ(refusal["error_code"], c.error_code);
        EXPECT_EQ(refusal["request_id"].get<std::string>().size(), 32u);
    }
    auto unknown_task = get("/rest/v1/tts/async?appkey=demo-appkey&task_id=nope&token=demo-token&request_id=x");
    ASSERT_TRUE(unknown_task);
    EXPECT_EQ(unknown_task->status, 400);
}

// The data of a task's SUCCESS answer, polled at once.
class StandInSubtitles : public StandInLongText {
protected:
    json finished_task(const std::string& text, bool subtitles)
    {
        service().set_running_polls(0);
        json body = body_for("demo-appkey");
        body["payload"]["tts_request"]["format"] = "pcm";
        body["payload"]["tts_request"]["enable_subtitle"] = subtitles;
        body["payload"]["tts_request"]["text"] = text;
        const json accepted = json::parse(submit(body.dump())->body);
        auto poll =
            get("/rest/v1/tts/async?appkey=demo-appkey&task_id=" + accepted["data"]["task_id"].get<std::string>() +
                "&token=demo-token&request_id=x");
        EXPECT_TRUE(poll);
        return poll ? json::parse(poll->body)["data"] : json();
    }

    // Root mean square of the task's speech from `from_ms` to `to_ms`.
    static double loudness(const std::string& pcm, long from_ms, long to_ms)
    {
        const std::size_t first = static_cast<std::size_t>(std::max(0L, from_ms)) * 16;
        const std::size_t last = std::min(pcm.size() / 2, static_cast<std::size_t>(to_ms) * 16);
        double sum = 0;
        for (std::size_t i = first; i < last; ++i) {
            const auto sample = static_cast<std::int16_t>(little_endian(pcm, 2 * i, 2));
            sum += static_cast<double>(sample) * sample;
        }
        return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0;
    }
};

TEST_F(StandInSubtitles, SentenceTimesAreThoseOfTheSpeech)
{
    // The first sentence is long enough for the stand-in to break it into clauses for espeak-ng.
    std::string text;
    for (int i = 0; i < 45; ++i)
        text += "字";
    text += "。今天天气很好！我们去公园散步吧。";
    const json data = finished_task(text, true);
    ASSERT_TRUE(data["sentences"].is_array()) << data;
    const std::string pcm = Service::audio_for(text, "pcm", "Aiyuan");
    const long audio_ms = static_cast<long>(pcm.size() / 32);

    std::string joined;
    long previous_end = 0;
    for (const json& sentence : data["sentences"]) {
        SCOPED_TRACE(sentence.dump());
        joined += sentence["text"].get<std::string>();
        const long begin = std::stol(sentence["begin_time"].get<std::string>());
        const long end = std::stol(sentence["end_time"].get<std::string>());
        EXPECT_EQ(begin, previous_end);
        EXPECT_GT(end, begin);
        EXPECT_GT(loudness(pcm, begin, end), 500) << "speech inside the sentence";
        if (begin > 0) {
            EXPECT_LT(loudness(pcm, begin - 40, begin), 50) << "a pause before the sentence";
        }
        previous_end = end;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(data["sentences"].size(), 3u);
    EXPECT_LE(previous_end, audio_ms);
    EXPECT_EQ(data["sentences"][1]["text"], "今天天气很好！");
}

TEST_F(StandInSubtitles, OnlyATaskThatAskedGetsTimes)
{
    EXPECT_FALSE(finished_task("你好。", false).contains("sentences"));
}

TEST_F(StandInSubtitles, TimingFaultsBendTheTimes)
{
    const std::string text = "第一句。第二句。第三句。";
    const auto times = [](const json& sentence) {
        return std::pair{std::stol(sentence["begin_time"].get<std::string>()),
                         std::stol(sentence["end_time"].get<std::string>())};
    };
    const long audio_ms = static_cast<long>(Service::audio_for(text, "pcm", "Aiyuan").size() / 32);

    service().add_fault(Step::long_poll, {FaultKind::sentences_missing});
    EXPECT_FALSE(finished_task(text, true).contains("sentences"));

    service().add_fault(Step::long_poll, {FaultKind::sentences_decreasing});
    const json decreasing = finished_task(text, true)["sentences"];
    EXPECT_LT(times(decreasing[1]).first, times(decreasing[0]).second);

    service().add_fault(Step::long_poll, {FaultKind::sentences_past_end});
    const json past_end = finished_task(text, true)["sentences"];
    EXPECT_GT(times(past_end.back()).second, audio_ms);
    EXPECT_EQ(times(past_end[0]), times(finished_task(text, true)["sentences"][0]));
}

TEST(StandInLifetime, DestructionEndsAStall)
{
    test_support::TempWorkDir dir;
    auto live = std::make_unique<test_support::LiveService>(dir.path() / "pki");
    live->service().add_fault(Step::probe, Fault{FaultKind::stall, 200, std::chrono::minutes(10), 1});
    auto stalled = client_for(*live, live->service().port());
    stalled->set_read_timeout(std::chrono::minutes(10));
    std::optional<httplib::Result> result;
    std::thread waiting([&] { result.emplace(stalled->Get("/")); });
    while (live->service().requests(Step::probe).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    live.reset();  // returns only once the stalled answer has been given up
    waiting.join();
    EXPECT_FALSE(*result);  // nothing at all came back
}

}  // namespace
