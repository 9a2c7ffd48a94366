// talvenir-bench-speech-rate: how many characters per second of audio the stand-in's speech
// gives at speech rates from -500 to 500, for one female and one male voice. The cost line's
// duration estimate takes its figure from this table; the real service's rate is not known here.
#include <cstddef>
#include <iomanip>
#include <iostream>
#include <string>

#include "sample_text.h"
#include "stand_in_service.h"
#include "text_cost.h"

namespace {

constexpr std::size_t text_length = 1000;
constexpr double pcm_bytes_per_second = 16000 * 2;  // the service's 16 kHz mono 16-bit samples

}  // namespace

int main()
{
    const std::string text = test_support::chinese_text(text_length);
    const std::size_t characters = synthesis::spoken_characters(text);
    std::cout << "| speech rate | Xiaoyun: seconds | characters/s | Xiaogang: seconds | characters/s |\n"
              << "|---:|---:|---:|---:|---:|\n"
              << std::fixed << std::setprecision(2);
    for (int rate = -500; rate <= 500; rate += 100) {
        std::cout << "| " << rate;
        for (const char* voice : {"Xiaoyun", "Xiaogang"}) {
            const std::string pcm = standin::Service::audio_for(text, "pcm", voice, rate);
            if (pcm.empty()) {
                std::cerr << "the stand-in's speech engine gave no audio\n";
                return 1;
            }
            const double seconds = static_cast<double>(pcm.size()) / pcm_bytes_per_second;
            std::cout << " | " << seconds << " | " << static_cast<double>(characters) / seconds;
        }
        std::cout << " |\n";
    }
    return 0;
}
