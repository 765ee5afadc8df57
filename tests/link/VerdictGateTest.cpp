// Which result frames may change a status: only those about a file this
// process sends that arrive after its last chunk went out, and only once the
// file was delivered.

#include "link/VerdictGate.h"
#include "link/TransmitFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Two different keys; only whether they are equal matters to the gate.
constexpr std::uint64_t kDevice = 0x020000000007;
constexpr std::uint64_t kOther = 0x020000000008;

// One step of a case: a transfer starting, sending its last chunk or ending,
// or a verdict arriving.
struct Step {
    // With the defaults kDevice, Para and success, a bare {Step::Verdict} is a success verdict for
    // kDevice's Para file.
    enum Kind { Begin, LastChunk, Delivered, Failed, Verdict } kind;
    std::uint64_t mac = kDevice;
    std::uint16_t category = Para;
    bool success = true;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    // What the store sees, in order: "end" for the transfer status, "ok"/"fail" for a verdict.
    std::vector<std::string> expected;
};

// Each case gets its own gate. Delivered and Failed both call End, which differ only in the
// delivered flag. End's callbacks and Verdict's apply all push into the same seen list, so the
// expected vector checks both what was reported and in what order.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VerdictGate gate;
        std::vector<std::string> seen;
        const auto apply = [&](bool ok) { seen.push_back(ok ? "ok" : "fail"); };
        const auto end = [&] { seen.push_back("end"); };
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::Begin:
                gate.Begin(s.mac, s.category);
                break;
            case Step::LastChunk:
                gate.LastChunkSent(s.mac, s.category);
                break;
            case Step::Delivered:
            case Step::Failed:
                gate.End(s.mac, s.category, s.kind == Step::Delivered, end, apply);
                break;
            case Step::Verdict:
                gate.Verdict(s.mac, s.category, s.success, apply);
                break;
            }
        }
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(VerdictGateTest, VerdictsCountOnlyForDeliveredFiles) {
    // The rules these cases show: a verdict counts only for a Begin with the same device and
    // category. A verdict that waits is reported just after "end", and only if the file was
    // delivered. A failed transfer drops the waiting verdict and any later one. After delivery,
    // each verdict is reported at once. A new Begin closes the earlier transfer and starts over.
    const std::vector<Case> cases = {
        {"no transfer in this run", {{Step::Verdict}, {Step::Verdict, kDevice, Para, false}}, {}},
        {"another device's transfer", {{Step::Begin, kOther}, {Step::Verdict}}, {}},
        {"another category's transfer", {{Step::Begin, kDevice, Logo}, {Step::Verdict}}, {}},
        {"a success before the last acknowledgement waits for it",
         {{Step::Begin}, {Step::LastChunk}, {Step::Verdict}, {Step::Delivered}},
         {"end", "ok"}},
        {"a success before the last acknowledgement is dropped when the transfer fails",
         {{Step::Begin}, {Step::LastChunk}, {Step::Verdict}, {Step::Failed}, {Step::Verdict}},
         {"end"}},
        {"the latest verdict before the last acknowledgement counts",
         {{Step::Begin},
          {Step::LastChunk},
          {Step::Verdict, kDevice, Para, false},
          {Step::Verdict, kDevice, Para, true},
          {Step::Delivered}},
         {"end", "ok"}},
        {"after delivery verdicts count at once",
         {{Step::Begin}, {Step::Delivered}, {Step::Verdict, kDevice, Para, false}, {Step::Verdict}},
         {"end", "fail", "ok"}},
        {"a new transfer forgets the old verdict",
         {{Step::Begin}, {Step::LastChunk}, {Step::Verdict}, {Step::Begin}, {Step::Failed}},
         {"end"}},
        {"a new transfer closes the delivered one",
         {{Step::Begin}, {Step::Delivered}, {Step::Begin}, {Step::Verdict}, {Step::Failed}},
         {"end", "end"}},
    };
    RunCases(cases);
}

// A verdict is about the file only once the file's last chunk was sent: one
// that comes earlier (left from an earlier push, or forged) is dropped, not
// kept for later; the latest verdict from then on wins.
TEST(VerdictGateTest, VerdictsCountFromTheLastChunkOn) {
    // A verdict that arrives before the last chunk is dropped and never replayed. The latest
    // verdict after the last chunk wins. A last chunk opens the window only for a matching begun
    // transfer.
    const std::vector<Case> cases = {
        {"a verdict before the last chunk is dropped",
         {{Step::Begin}, {Step::Verdict}, {Step::LastChunk}, {Step::Delivered}},
         {"end"}},
        {"an early success does not hide the later failure",
         {{Step::Begin},
          {Step::Verdict},
          {Step::LastChunk},
          {Step::Verdict, kDevice, Para, false},
          {Step::Delivered}},
         {"end", "fail"}},
        {"an early success does not precede the failure after delivery",
         {{Step::Begin},
          {Step::Verdict},
          {Step::LastChunk},
          {Step::Delivered},
          {Step::Verdict, kDevice, Para, false}},
         {"end", "fail"}},
        {"an early failure does not hide the later success",
         {{Step::Begin},
          {Step::Verdict, kDevice, Para, false},
          {Step::LastChunk},
          {Step::Delivered},
          {Step::Verdict}},
         {"end", "ok"}},
        {"a later waiting verdict replaces the earlier one",
         {{Step::Begin},
          {Step::LastChunk},
          {Step::Verdict},
          {Step::Verdict, kDevice, Para, false},
          {Step::Delivered}},
         {"end", "fail"}},
        {"a verdict after delivery overrides the waiting one",
         {{Step::Begin},
          {Step::LastChunk},
          {Step::Verdict, kDevice, Para, false},
          {Step::Delivered},
          {Step::Verdict}},
         {"end", "fail", "ok"}},
        {"the last chunk of another category opens nothing",
         {{Step::Begin}, {Step::LastChunk, kDevice, Logo}, {Step::Verdict}, {Step::Delivered}},
         {"end"}},
        {"the last chunk of another device opens nothing",
         {{Step::Begin}, {Step::LastChunk, kOther}, {Step::Verdict}, {Step::Delivered}},
         {"end"}},
        {"a last chunk without a transfer opens nothing", {{Step::LastChunk}, {Step::Verdict}}, {}},
        {"a new transfer waits for its own last chunk",
         {{Step::Begin},
          {Step::LastChunk},
          {Step::Verdict},
          {Step::Begin},
          {Step::Verdict},
          {Step::Delivered}},
         {"end"}},
        {"a new transfer after a delivered one waits for its own last chunk",
         {{Step::Begin},
          {Step::LastChunk},
          {Step::Delivered},
          {Step::Begin},
          {Step::Verdict},
          {Step::LastChunk},
          {Step::Delivered}},
         {"end", "end"}},
    };
    RunCases(cases);
}

// Verdicts from the receive thread while transfers end on theirs: each
// delivered file gets its verdict exactly once, after its transfer status.
TEST(VerdictGateTest, ConcurrentEndsAndVerdictsApplyEachOnceAfterTheStatus) {
    VerdictGate gate;
    // Every device is begun and has its last chunk marked before the verdict thread starts. That
    // way each verdict either waits for End or arrives after delivery, depending on the race.
    constexpr int kDevices = 200;
    // Both callbacks count an error unless the status was written first. A second application
    // would see state 2 and also count an error, so the final checks of state 2 with no errors
    // prove each verdict was applied exactly once, after its status.
    std::vector<int> state(kDevices, 0); // 0 sending, 1 status written, 2 verdict applied
    std::vector<int> errors(kDevices, 0);
    for (int i = 0; i < kDevices; ++i) {
        gate.Begin(static_cast<std::uint64_t>(i), Logo);
        gate.LastChunkSent(static_cast<std::uint64_t>(i), Logo);
    }
    std::thread verdicts([&] {
        for (int i = 0; i < kDevices; ++i)
            gate.Verdict(static_cast<std::uint64_t>(i), Logo, true, [&, i](bool) {
                errors[i] += state[i] != 1;
                state[i] = 2;
            });
    });
    for (int i = 0; i < kDevices; ++i)
        gate.End(
            static_cast<std::uint64_t>(i), Logo, true, [&, i] { state[i] = 1; },
            [&, i](bool) {
                errors[i] += state[i] != 1;
                state[i] = 2;
            });
    // The verdict thread is joined before state is read, so all its applications have finished.
    verdicts.join();
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_EQ(state[i], 2) << i;
        EXPECT_EQ(errors[i], 0) << i;
    }
}

} // namespace
