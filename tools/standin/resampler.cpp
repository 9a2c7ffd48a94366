#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace standin {
namespace {

// Each output sample is a weighted sum of this many input samples on either side of it.
constexpr int taps_per_side = 16;
constexpr int filter_length = 2 * taps_per_side;

double sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// Blackman window over [-1, 1].
double window(double x)
{
    return 0.42 + 0.5 * std::cos(std::numbers::pi * x) + 0.08 * std::cos(2.0 * std::numbers::pi * x);
}

// Filter weights are fixed-point numbers with this many fraction bits. The magnitudes of a
// filter's weights add up to less than 2, so a sum stays within 2^15 * 2 * 2^14 = 2^30.
constexpr int weight_bits = 14;
constexpr std::int32_t unity = 1 << weight_bits;

// The output positions fall on `phases` different fractions of an input sample, over and over,
// so one low-pass filter per fraction serves the whole signal. Filter `p` starts at index
// p * filter_length of the result.
std::vector<std::int16_t> phase_filters(int phases, double cutoff)
{
    std::vector<std::int16_t> filters(static_cast<std::size_t>(phases) * filter_length);
    std::vector<double> filter(filter_length);
    for (int phase = 0; phase < phases; ++phase) {
        const double fraction = static_cast<double>(phase) / phases;
        for (int j = 0; j < filter_length; ++j) {
            const double distance = (j - taps_per_side + 1) - fraction;
            filter[j] = 2.0 * cutoff * sinc(2.0 * cutoff * distance) * window(distance / taps_per_side);
        }
        const double sum = std::accumulate(filter.begin(), filter.end(), 0.0);
        std::int16_t* weights = filters.data() + phase * filter_length;
        for (int j = 0; j < filter_length; ++j)
            weights[j] = static_cast<std::int16_t>(std::lround(filter[j] / sum * unity));
        // Exactly unity gain at 0 Hz for every phase, so that no phase ripples: the rounding
        // remainder goes to the tap nearest the output.
        weights[taps_per_side - 1] +=
            static_cast<std::int16_t>(unity - std::accumulate(weights, weights + filter_length, 0));
    }
    return filters;
}

// One output sample: a filter over `filter_length` inputs, rounded back to a sample.
std::int16_t filtered(const std::int16_t* weights, const std::int16_t* input)
{
    std::int32_t sum = 0;
    for (int j = 0; j < filter_length; ++j)
        sum += std::int32_t{weights[j]} * input[j];
    const std::int32_t sample = (sum + unity / 2) >> weight_bits;
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(sample, INT16_MIN, INT16_MAX));
}

}  // namespace

std::vector<std::int16_t> resample(const std::vector<std::int16_t>& input, int from_rate, int to_rate)
{
    if (from_rate == to_rate)
        return input;
    const int common = std::gcd(from_rate, to_rate);
    const std::uint64_t up = to_rate / common;
    const std::uint64_t down = from_rate / common;
    // Nine tenths of the lower rate's Nyquist frequency, in cycles per input sample.
    const double cutoff = 0.45 * std::min(from_rate, to_rate) / from_rate;
    const auto filters = phase_filters(static_cast<int>(up), cutoff);
    // Silence before and after, so that every output sums over whole filters: input sample i
    // is padded[i + taps_per_side], and the filter of an output just past input sample `base`
    // starts at base - taps_per_side + 1.
    std::vector<std::int16_t> padded(input.size() + 2 * taps_per_side, 0);
    std::copy(input.begin(), input.end(), padded.begin() + taps_per_side);
    std::vector<std::int16_t> output(input.size() * up / down);
    std::uint64_t base = 0;   // the input sample at or before the output's position
    std::uint64_t phase = 0;  // how far past it, in 1/up of a sample
    for (std::int16_t& sample : output) {
        sample = filtered(filters.data() + phase * filter_length, padded.data() + base + 1);
        phase += down;
        base += phase / up;
        phase %= up;
    }
    return output;
}

}  // namespace standin
