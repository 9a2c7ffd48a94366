#include "billing.h"

#include <utility>

namespace standin {

Answer Billing::settle(SynthesisAnswer synthesis, RecordPlace place)
{
    for (const std::string& note : synthesis.notes)
        log_.write(note);
    if (!synthesis.billed)
        return std::move(synthesis.answer);
    const BilledCall& call = *synthesis.billed;
    int calls = 0;
    {
        std::lock_guard lock(mutex_);
        calls = ++calls_[call.appkey];
    }
    requests_.note_billed(place, call.spoken);
    log_.write("billed call " + std::to_string(calls) + " of appkey " + call.appkey + ": " + call.what);
    if (call.spoken.cut_characters > 0)
        log_.write("cut the text of a " + call.what + " of appkey " + call.appkey + " at " +
                   std::to_string(call.spoken.limit) + " characters: " + std::to_string(call.spoken.cut_characters) +
                   " more not spoken");
    return std::move(synthesis.answer);
}

int Billing::calls(const std::string& appkey) const
{
    std::lock_guard lock(mutex_);
    const auto found = calls_.find(appkey);
    return found == calls_.end() ? 0 : found->second;
}

void Billing::clear()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

}  // namespace standin
