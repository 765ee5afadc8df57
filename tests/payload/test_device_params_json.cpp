/*
 * Tests the record count taken from a device-parameter JSON text before it is parsed, and the
 * refusal of files that hold more than kMaxParamsRecords records.
 */
#include "payload/DeviceParamsJson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(ParamsFile, TopLevelItemsAreCountedWithoutParsing) {
    struct {
        std::string text;
        std::size_t items;
    } cases[] = {
        {"", 1},
        {"{}", 1},
        {"[]", 0},
        {" \n[ ]", 0},
        {"[{}]", 1},
        {"[{},{}, {} ]", 3},
        {"[{\"a\":[1,2,3]},{\"b\":{\"c\":[{},{}]}}]", 2},
        // Brackets, braces, commas and escaped quotes inside strings are text.
        {"[\"a,b]\",\"c\\\",{[\",{\"k\":\"}],\"}]", 3},
        {"[1,2,3", 3}, // broken files are left to the parser to name
    };
    // A text that is not an array, even an empty one, counts as one record. Strings are skipped
    // together with their escapes, and an unclosed array is still counted.
    for (const auto& c : cases)
        EXPECT_EQ(CountTopLevelItems(c.text, 100), c.items) << c.text;
    // Counting stops just past the limit.
    std::string many = "[";
    for (int i = 0; i < 1000; ++i)
        many += "{},";
    many += "{}]";
    // With limit 10, counting stops at 11, which is enough to show that the limit is exceeded.
    EXPECT_EQ(CountTopLevelItems(many, 10), 11u);
    EXPECT_EQ(CountTopLevelItems(many, 5000), 1001u);
}

TEST(ParamsFile, MoreRecordsThanASheetHoldsAreRefusedBeforeParsing) {
    qvtest::TempProgramDir dir;
    std::string text = "[";
    for (std::size_t i = 0; i < kMaxParamsRecords; ++i)
        text += "{},";
    dir.write("limit.json", text + "{}]");
    std::vector<DeviceParams> records(1);
    std::string error;
    // One record more than the limit is refused, and the output vector, which held one record, is
    // left empty.
    EXPECT_FALSE(ReadDeviceParamsFile(dir.file("limit.json"), records, error));
    EXPECT_EQ(error, dir.file("limit.json") +
                         ": more than 65535 records (the most a parameter sheet holds)");
    EXPECT_TRUE(records.empty());

    // A comma and a bracket inside a string value must not split the records.
    dir.write("small.json", "[{\"loid\":\"a,]\"},{}]");
    ASSERT_TRUE(ReadDeviceParamsFile(dir.file("small.json"), records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].loid, "a,]");
}

} // namespace
