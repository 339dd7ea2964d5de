// What the power-cut tests of stored files share: the owner's load run on every state a power cut
// could leave during a recorded run, each distinct state loaded once, its result checked against
// what had been acknowledged as stored at every point where the state occurs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/files/powercut.h"

namespace kelptest {

// Notes the recorder's operation count each time the owner acknowledges a store: a power cut after
// that count of operations must keep what was acknowledged.
class Acknowledgements {
public:
    explicit Acknowledgements(platform::PowerCutRecorder& recorder) : m_recorder(recorder) {}
    void Note() { m_marks.push_back(m_recorder.Operations()); }
    // The stores acknowledged when a power cut ends the run after `point` operations.
    size_t At(size_t point) const {
        return static_cast<size_t>(std::upper_bound(m_marks.begin(), m_marks.end(), point) - m_marks.begin());
    }

private:
    platform::PowerCutRecorder& m_recorder;
    std::vector<size_t> m_marks;
};

// Applies each state to hostFolder and runs `load` on it (once per distinct state), then `check`
// on the result with the number of stores acknowledged at the state's point. Failures name the
// state; after `maxFailures` the rest is skipped. Returns the number of states checked.
template <class Result>
size_t CheckEveryPowerCut(platform::PowerCutRecorder& recorder, const std::string& hostFolder,
                          const Acknowledgements& acknowledged, const std::function<Result()>& load,
                          const std::function<testing::AssertionResult(const Result&, size_t acknowledged)>& check,
                          int maxFailures = 3) {
    std::map<uint64_t, Result> loaded;
    size_t checked = 0;
    int failures = 0;
    recorder.ForEachState([&](const platform::PowerCutState& state) {
        auto it = loaded.find(state.fingerprint);
        if (it == loaded.end()) {
            if (!state.Apply(hostFolder)) {
                ADD_FAILURE() << "could not apply " << state.description;
                return ++failures < maxFailures;
            }
            it = loaded.emplace(state.fingerprint, load()).first;
        }
        ++checked;
        const testing::AssertionResult result = check(it->second, acknowledged.At(state.point));
        if (!result) {
            ADD_FAILURE() << state.description << ": " << result.message();
            return ++failures < maxFailures;
        }
        return true;
    });
    return checked;
}

}  // namespace kelptest
