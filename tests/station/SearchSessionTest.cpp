/*
 * Runs SearchSession against the fake link. Start clears the link's device table and the stored
 * device list and sends the first broadcast at once. Each Tick sends one more until N are sent.
 * The next Tick sends nothing and ends the search, leaving one interval for late replies. Stop
 * ends it early, and Start begins a fresh count.
 */
#include "station/SearchSession.h"

#include "tests/station/StationFixture.h"

using namespace qvtest;

namespace {

class SearchSessionTest : public StationFixture {};

// N broadcasts, one per interval, then one interval more for late replies:
// the status page's 40 and the command line's --broadcasts alike.
TEST_F(SearchSessionTest, SendsOneBroadcastPerTickThenEnds) {
    for (int broadcasts : {1, 3, 40}) {
        SCOPED_TRACE(broadcasts);
        // The link outlives each loop pass, so its counters are reset for each count.
        link.discoveries = 0;
        link.clears = 0;
        // One stored device shows that Start empties the list.
        Appears(1);
        ASSERT_EQ(StoredDeviceMacs(*store).size(), 1u);
        SearchSession search(link, *store);
        search.Start(broadcasts);
        EXPECT_EQ(link.clears, 1);
        EXPECT_TRUE(StoredDeviceMacs(*store).empty()) << "a search starts from an empty list";
        EXPECT_EQ(link.discoveries, 1);
        int ticks = 0;
        while (search.Tick())
            ++ticks;
        // For 3: Start sends one, two Ticks send two more and return true, and a third Tick ends
        // the search, so Ticks() is 3.
        EXPECT_EQ(ticks, broadcasts - 1);
        EXPECT_EQ(search.Ticks(), broadcasts);
        EXPECT_EQ(link.discoveries, broadcasts);
        EXPECT_EQ(search.Sent(), broadcasts);
        EXPECT_FALSE(search.Running());
        EXPECT_FALSE(search.Tick()) << "an ended search sends nothing";
        EXPECT_EQ(link.discoveries, broadcasts);
    }
}

TEST_F(SearchSessionTest, StopEndsItAndStartBeginsAgain) {
    SearchSession search(link, *store);
    search.Start(5);
    ASSERT_TRUE(search.Tick());
    search.Stop();
    EXPECT_FALSE(search.Tick());
    // One broadcast from Start and one from the Tick; Stop sends none.
    EXPECT_EQ(link.discoveries, 2);
    link.devices = 7;
    // DevicesFound reads the link's device count even after a stop.
    EXPECT_EQ(search.DevicesFound(), 7u);
    search.Start(2);
    EXPECT_EQ(search.Ticks(), 0);
    EXPECT_EQ(link.discoveries, 3);
    EXPECT_TRUE(search.Tick());
    EXPECT_FALSE(search.Tick());
    EXPECT_EQ(link.discoveries, 4);
}

} // namespace
