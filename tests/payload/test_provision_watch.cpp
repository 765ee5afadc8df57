// The bench station's decisions, round by round: who is provisioned, who is
// skipped, who is tried again after being unplugged and plugged back.

#include "payload/ProvisionWatch.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Devices by letter, so a round reads "AB" for "A and B answered".
MacAddress Mac(char letter) {
    return MacAddress::Parse(std::string("02:00:00:00:00:0") + letter).value();
}

std::vector<MacAddress> Macs(const std::string& letters) {
    std::vector<MacAddress> macs;
    for (char c : letters)
        macs.push_back(Mac(c));
    return macs;
}

std::string Letters(const std::vector<MacAddress>& macs) {
    std::string letters;
    for (const MacAddress& mac : macs)
        letters += mac.Text().back();
    return letters;
}

struct Step {
    const char* succeeded; // attempts that ended well before this round
    const char* failed;    // attempts that failed before this round
    const char* answered;  // the round's answers, in order
    const char* provision; // expected
    const char* retry;
    const char* skipped;
};

void Play(ProvisionWatch& watch, const std::vector<Step>& steps) {
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("round " + std::to_string(++n) + " answered \"" + s.answered + "\"");
        for (char c : std::string(s.succeeded))
            watch.Finished(Mac(c), true);
        for (char c : std::string(s.failed))
            watch.Finished(Mac(c), false);
        const ProvisionWatch::Decision d = watch.Round(Macs(s.answered));
        EXPECT_EQ(Letters(d.provision), s.provision);
        EXPECT_EQ(Letters(d.retry), s.retry);
        EXPECT_EQ(Letters(d.skipped), s.skipped);
    }
}

TEST(ProvisionWatch, EachDeviceIsProvisionedOnItsFirstAnswerOnly) {
    ProvisionWatch watch;
    Play(watch, {
                    {"", "", "", "", "", ""},
                    {"", "", "BA", "BA", "", ""},
                    {"", "", "ABA", "", "", ""}, // in transfer: answers change nothing
                    {"A", "", "AB", "", "", ""},
                    {"B", "", "CABD", "CD", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "ABCD", "", "", ""}, // back after a pause, nothing failed
                });
    EXPECT_EQ(watch.Count(ProvisionWatch::State::Succeeded), 2u);
    EXPECT_EQ(watch.Count(ProvisionWatch::State::InTransfer), 2u);
    EXPECT_EQ(watch.RoundsSeen(), 9u);
    ASSERT_NE(watch.Find(Mac('C')), nullptr);
    EXPECT_EQ(watch.Find(Mac('C'))->attempts, 1);
    EXPECT_EQ(watch.Find(Mac('E')), nullptr);
}

// A crowd heard at once is started a bounded number per round, the earliest
// heard first; the others wait, even when they stay silent meanwhile.
TEST(ProvisionWatch, NewDevicesBeyondTheBoundWaitForLaterRoundsInTheOrderHeard) {
    constexpr std::size_t kBound = ProvisionWatch::kMaxNewPerRound;
    std::vector<MacAddress> crowd;
    for (std::size_t i = 0; i < 2 * kBound + 5; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "02:00:00:00:%02X:%02X", unsigned((i >> 8) & 0xFF),
                      unsigned(i & 0xFF));
        crowd.push_back(MacAddress::Parse(text).value());
    }
    std::vector<MacAddress> late{MacAddress::Parse("02:00:00:01:00:00").value()};
    ProvisionWatch watch;
    std::vector<MacAddress> started;
    const struct {
        std::vector<MacAddress> answered;
        std::size_t provisioned, waiting;
    } rounds[] = {
        {crowd, kBound, kBound + 5},
        {late, kBound, 6},
        {{}, 6, 0},
        {{}, 0, 0},
    };
    for (const auto& r : rounds) {
        const ProvisionWatch::Decision d = watch.Round(r.answered);
        EXPECT_EQ(d.provision.size(), r.provisioned) << watch.RoundsSeen();
        EXPECT_EQ(watch.Waiting().size(), r.waiting) << watch.RoundsSeen();
        started.insert(started.end(), d.provision.begin(), d.provision.end());
    }
    std::vector<MacAddress> expected = crowd;
    expected.push_back(late.front());
    EXPECT_EQ(started, expected);
    EXPECT_EQ(watch.Count(ProvisionWatch::State::InTransfer), expected.size());
    EXPECT_EQ(watch.Find(crowd.back())->attempts, 1);
}

TEST(ProvisionWatch, WithRowsADeviceWithoutOneIsSkippedOnce) {
    ProvisionWatch watch(Macs("AC"));
    Play(watch, {
                    {"", "", "AB", "A", "", "B"},
                    {"", "", "AB", "", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "BC", "C", "", ""}, // B is back: still nothing for it
                });
    EXPECT_EQ(watch.Count(ProvisionWatch::State::Skipped), 1u);
    EXPECT_EQ(watch.Find(Mac('B'))->attempts, 0);
}

TEST(ProvisionWatch, AFailedDeviceIsRetriedWhenItComesBackAfterThreeSilentRounds) {
    ProvisionWatch watch;
    Play(watch, {
                    {"", "", "AB", "AB", "", ""},
                    {"", "AB", "AB", "", "", ""}, // both failed, still plugged in
                    {"", "", "AB", "", "", ""},
                    {"", "", "B", "", "", ""},  // A silent one round ...
                    {"", "", "B", "", "", ""},  // ... two
                    {"", "", "AB", "", "", ""}, // back too early: not unplugged
                    {"", "", "B", "", "", ""},
                    {"", "", "B", "", "", ""},
                    {"", "", "B", "", "", ""}, // three rounds silent
                    {"", "", "AB", "", "A", ""},
                    {"", "", "AB", "", "", ""}, // in transfer again
                    {"A", "", "AB", "", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "AB", "", "B", ""}, // a success is never sent again
                });
    EXPECT_EQ(watch.Find(Mac('A'))->attempts, 2);
    EXPECT_EQ(watch.Find(Mac('A'))->state, ProvisionWatch::State::Succeeded);
    EXPECT_EQ(watch.Find(Mac('B'))->attempts, 2);
}

TEST(ProvisionWatch, SilenceDuringTheTransferCountsWhenItFailsLater) {
    ProvisionWatch watch;
    Play(watch, {
                    {"", "", "A", "A", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "", "", "", ""},
                    {"", "", "", "", "", ""}, // unplugged during its transfer
                    {"", "", "A", "", "", ""},
                    {"", "A", "A", "", "A", ""}, // the transfer failed: it was replugged
                });
}

TEST(ProvisionWatch, AtMostThreeRetries) {
    ProvisionWatch watch;
    const Step away{"", "", "", "", "", ""};
    std::vector<Step> steps{{"", "", "A", "A", "", ""}};
    for (int retry = 1; retry <= 4; ++retry) {
        steps.push_back({"", "A", "", "", "", ""});
        steps.push_back(away);
        steps.push_back(away);
        steps.push_back({"", "", "A", "", retry <= 3 ? "A" : "", ""});
    }
    Play(watch, steps);
    EXPECT_EQ(watch.Find(Mac('A'))->attempts, 4);
    EXPECT_EQ(watch.Find(Mac('A'))->state, ProvisionWatch::State::Failed);
}

TEST(ProvisionWatch, OutcomesOfDevicesNotInTransferAreIgnored) {
    ProvisionWatch watch(Macs("A"));
    watch.Finished(Mac('A'), true); // never answered
    Play(watch, {{"", "", "AB", "A", "", "B"}});
    watch.Finished(Mac('B'), true); // skipped
    watch.Finished(Mac('A'), false);
    watch.Finished(Mac('A'), true); // the attempt was already over
    EXPECT_EQ(watch.Find(Mac('A'))->state, ProvisionWatch::State::Failed);
    EXPECT_EQ(watch.Find(Mac('B'))->state, ProvisionWatch::State::Skipped);
}

} // namespace
