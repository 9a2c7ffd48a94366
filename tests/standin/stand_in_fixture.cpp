#include "stand_in_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace standin_testing {
namespace {

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// How well the frame repeats after `lag` samples: 1 for a perfect repetition.
double correlation(const std::int16_t* frame, std::size_t length, std::size_t lag)
{
    double across = 0;
    double first = 0;
    double second = 0;
    for (std::size_t i = 0; i < length; ++i) {
        across += static_cast<double>(frame[i]) * frame[i + lag];
        first += static_cast<double>(frame[i]) * frame[i];
        second += static_cast<double>(frame[i + lag]) * frame[i + lag];
    }
    return across / std::sqrt(first * second + 1);
}

}  // namespace

StandInFixture::StandInFixture(standin::Options options) : live_(dir_.path() / "pki", std::move(options)) {}

std::unique_ptr<httplib::SSLClient> StandInFixture::client()
{
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", live_.service().port());
    client->set_ca_cert_path(live_.pki().ca_cert.c_str());
    client->enable_server_certificate_verification(true);
    client->set_url_encode(false);  // queries go out exactly as the tests write them
    return client;
}

httplib::Result StandInFixture::get(const std::string& target, const httplib::Headers& headers)
{
    return client()->Get(target.c_str(), headers);
}

httplib::Result StandInFixture::post_json(const std::string& path, const std::string& body,
                                          const httplib::Headers& headers)
{
    return client()->Post(path.c_str(), headers, body, "application/json");
}

httplib::Result StandInFixture::synthesize(const std::string& text, const std::string& parameters)
{
    return get("/stream/v1/tts?appkey=demo-appkey&token=demo-token&text=" + httplib::detail::encode_query_param(text) +
               parameters);
}

json StandInFixture::long_text_submission(const std::string& text, const json& tts_request)
{
    json request{
        {"voice", "Xiaoyun"}, {"sample_rate", 16000}, {"format", "pcm"}, {"enable_subtitle", false}, {"text", text}};
    request.update(tts_request);
    return {
        {"header", {{"appkey", "demo-appkey"}, {"token", "demo-token"}}},
        {"context", {{"device_id", "test"}}},
        {"payload", {{"enable_notify", false}, {"notify_url", "http://127.0.0.1/notify"}, {"tts_request", request}}}};
}

json StandInFixture::finished_task(const std::string& text, const json& tts_request)
{
    service().set_running_polls(0);
    auto submitted = post_json("/rest/v1/tts/async", long_text_submission(text, tts_request).dump());
    if (!submitted)
        return {};
    const json accepted = json::parse(submitted->body);
    if (!accepted.contains("data"))
        return accepted;
    auto poll = get("/rest/v1/tts/async?appkey=demo-appkey&task_id=" + accepted["data"]["task_id"].get<std::string>() +
                    "&token=demo-token&request_id=x");
    return poll ? json::parse(poll->body) : json();
}

std::string StandInFixture::task_audio(const json& finished)
{
    const std::string address = finished["data"]["audio_address"];
    auto audio = get(address.substr(service().base_url().size()));
    return audio && audio->status == 200 ? audio->body : std::string();
}

std::vector<std::int16_t> samples_of(const std::string& pcm)
{
    std::vector<std::int16_t> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(little_endian(pcm, 2 * i, 2));
    return samples;
}

WaveFormat wave_format(const std::string& wav)
{
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 8, "WAVEfmt ") != 0 ||
        wav.compare(36, 4, "data") != 0)
        return {};
    return {static_cast<int>(little_endian(wav, 22, 2)), static_cast<int>(little_endian(wav, 24, 4)),
            static_cast<int>(little_endian(wav, 34, 2)), little_endian(wav, 40, 4)};
}

int mp3_sample_rate(const std::string& mp3)
{
    if (mp3.size() < 4 || static_cast<unsigned char>(mp3[0]) != 0xFF ||
        (static_cast<unsigned char>(mp3[1]) & 0xE0) != 0xE0)
        return 0;
    const int version = (static_cast<unsigned char>(mp3[1]) >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int index = (static_cast<unsigned char>(mp3[2]) >> 2) & 3;
    if (index == 3 || version == 1)
        return 0;
    const int mpeg1_rates[] = {44100, 48000, 32000};
    return mpeg1_rates[index] / (version == 3 ? 1 : version == 2 ? 2 : 4);
}

double loudness(const std::vector<std::int16_t>& samples)
{
    double sum = 0;
    for (const std::int16_t sample : samples)
        sum += static_cast<double>(sample) * sample;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

double fundamental_hz(const std::vector<std::int16_t>& samples, int sample_rate)
{
    const auto frame = static_cast<std::size_t>(sample_rate / 25);
    const auto shortest_lag = static_cast<std::size_t>(sample_rate / 500);
    const auto longest_lag = static_cast<std::size_t>(sample_rate / 60);
    std::vector<double> estimates;
    for (std::size_t start = 0; start + frame + longest_lag < samples.size(); start += frame) {
        const std::vector<std::int16_t> piece(samples.begin() + start, samples.begin() + start + frame);
        if (loudness(piece) < 1000)
            continue;
        std::size_t best_lag = 0;
        double best = 0.6;  // below this, not voiced
        for (std::size_t lag = shortest_lag; lag <= longest_lag; ++lag) {
            const double c = correlation(samples.data() + start, frame, lag);
            if (c > best) {
                best = c;
                best_lag = lag;
            }
        }
        if (best_lag > 0)
            estimates.push_back(static_cast<double>(sample_rate) / best_lag);
    }
    if (estimates.empty())
        return 0;
    std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
    return estimates[estimates.size() / 2];
}

double longest_silence_ms(const std::vector<std::int16_t>& samples, int sample_rate)
{
    constexpr int whisper = 64;
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const std::int16_t sample : samples) {
        run = std::abs(sample) <= whisper ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return 1000.0 * static_cast<double>(longest) / sample_rate;
}

}  // namespace standin_testing
