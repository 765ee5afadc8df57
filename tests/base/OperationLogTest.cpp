/*
 * Tests the dated operation log, AppendText and WriteDiagnostic in a scratch program folder. The
 * fixture pins the log clock through SetLogClock so each record lands in a known Log/YYYY-MM-DD
 * folder, and TearDown unpins it. A record is "MAC\tTYPE\tdate time" ending in "\n\r\n", under a
 * header written when a day's file is new; these cases show type 1 written as PARA_DATA and 2 and
 * 7 as LOG_DATA. Cases cover midnight, an unwritable folder, a file moved or replaced by a link,
 * and four threads writing at once.
 */
#include "base/OperationLog.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

// Built from local calendar fields, so folder names and written times match whatever zone the test
// runs in; tm_isdst = -1 lets mktime settle daylight saving.
Clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second,
                            int millis = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

// Each new Success.txt or Fail.txt begins with this; header and records alike end in "\n\r\n".
const std::string kHeader = "MAC\t\t\tType\t\tDate\n\r\n";

class OperationLog : public ::testing::Test {
protected:
    // Every log write sees exactly t until At is called again.
    void At(Clock::time_point t) {
        SetLogClock([t] { return t; });
    }
    // Unpins the clock so the fixed time does not carry over into other tests.
    void TearDown() override { SetLogClock(nullptr); }
    qvtest::TempProgramDir dir_;
};

} // namespace

TEST_F(OperationLog, RecordsOfOneDay) {
    At(LocalTime(2024, 3, 5, 9, 5, 3));
    // A success goes to Success.txt; type 1 is written as PARA_DATA.
    EXPECT_TRUE(WriteOperationLog("00:1A:2B:3C:4D:5E", true, 1));
    EXPECT_EQ(dir_.read("Log/2024-03-05/Success.txt"),
              kHeader + "00:1A:2B:3C:4D:5E\tPARA_DATA\t2024-03-05 09:05:03\n\r\n");
    // With no failure yet, Fail.txt is not created.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("Log/2024-03-05/Fail.txt")));

    // A failure later that day: the folder exists, Fail.txt does not yet.
    At(LocalTime(2024, 3, 5, 14, 30, 0));
    // A failure with type 2 goes to Fail.txt as LOG_DATA, with its own header.
    EXPECT_TRUE(WriteOperationLog("AA:BB:CC:DD:EE:FF", false, 2));
    EXPECT_EQ(dir_.read("Log/2024-03-05/Fail.txt"),
              kHeader + "AA:BB:CC:DD:EE:FF\tLOG_DATA\t2024-03-05 14:30:00\n\r\n");

    // A second success appends the line only.
    At(LocalTime(2024, 3, 5, 23, 59, 59));
    EXPECT_TRUE(WriteOperationLog("11:22:33:44:55:66", true, 7));
    EXPECT_EQ(dir_.read("Log/2024-03-05/Success.txt"),
              kHeader + "00:1A:2B:3C:4D:5E\tPARA_DATA\t2024-03-05 09:05:03\n\r\n" +
                  "11:22:33:44:55:66\tLOG_DATA\t2024-03-05 23:59:59\n\r\n");
}

TEST_F(OperationLog, EachSideOfMidnightHasItsOwnFolder) {
    // These two times are 2 ms apart but on different days; the milliseconds are dropped from the
    // written time.
    At(LocalTime(2024, 12, 31, 23, 59, 59, 999));
    WriteOperationLog("00:00:00:00:00:01", true, 1);
    At(LocalTime(2025, 1, 1, 0, 0, 0, 1));
    WriteOperationLog("00:00:00:00:00:02", true, 1);
    EXPECT_EQ(dir_.read("Log/2024-12-31/Success.txt"),
              kHeader + "00:00:00:00:00:01\tPARA_DATA\t2024-12-31 23:59:59\n\r\n");
    EXPECT_EQ(dir_.read("Log/2025-01-01/Success.txt"),
              kHeader + "00:00:00:00:00:02\tPARA_DATA\t2025-01-01 00:00:00\n\r\n");
}

// Log is a plain file, so no day folder can be made; the writes still return true.
TEST_F(OperationLog, UnwritableFolderLosesTheRecordSilently) {
    qvtest::RecordingMessageSink messages;
    dir_.write("Log", "a file where the folder should be");
    At(LocalTime(2024, 3, 5, 9, 0, 0));
    EXPECT_TRUE(WriteOperationLog("00:1A:2B:3C:4D:5E", true, 1));
    EXPECT_TRUE(WriteOperationLog("00:1A:2B:3C:4D:5F", false, 2));
    EXPECT_EQ(dir_.read("Log"), "a file where the folder should be");
    EXPECT_TRUE(messages.texts().empty()) << "nothing is shown to the operator";
    // The record went nowhere else in the program folder.
    std::vector<std::string> entries;
    // Only "Log" is in the folder: the lost records were written nowhere else.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"Log"});

    // Once the folder can be made, the next record is written as usual.
    std::filesystem::remove(dir_.file("Log"));
    EXPECT_TRUE(WriteOperationLog("00:1A:2B:3C:4D:60", true, 1));
    EXPECT_EQ(dir_.read("Log/2024-03-05/Success.txt"),
              kHeader + "00:1A:2B:3C:4D:60\tPARA_DATA\t2024-03-05 09:00:00\n\r\n");
}

// The day's files stay open between records; one removed or replaced in the
// meantime is opened again by its name, never written through a link.
TEST_F(OperationLog, AFileRemovedOrReplacedIsOpenedAgainByItsName) {
    At(LocalTime(2024, 3, 5, 9, 0, 0));
    const std::string one = "00:00:00:00:00:01\tPARA_DATA\t2024-03-05 09:00:00\n\r\n";
    const std::string two = "00:00:00:00:00:02\tPARA_DATA\t2024-03-05 09:00:00\n\r\n";
    WriteOperationLog("00:00:00:00:00:01", true, 1);
    // The file moves while the log may hold it open; the next record must start a new file under
    // the name, so kept.txt keeps the first record only.
    std::filesystem::rename(dir_.file("Log/2024-03-05/Success.txt"), dir_.file("kept.txt"));
    WriteOperationLog("00:00:00:00:00:02", true, 1);
    EXPECT_EQ(dir_.read("kept.txt"), kHeader + one);
    EXPECT_EQ(dir_.read("Log/2024-03-05/Success.txt"), kHeader + two);

    std::filesystem::remove(dir_.file("Log/2024-03-05/Success.txt"));
    dir_.write("target.txt", "");
    std::filesystem::create_symlink(dir_.file("target.txt"),
                                    dir_.file("Log/2024-03-05/Success.txt"));
    // With a link in place of the day's file, this record must not reach target.txt, which stays
    // empty.
    WriteOperationLog("00:00:00:00:00:03", true, 1);
    EXPECT_EQ(dir_.read("target.txt"), "");
}

TEST_F(OperationLog, ConcurrentWritersNeverInterleaveLines) {
    At(LocalTime(2024, 3, 5, 9, 0, 0));
    // This first record writes the header, so the threads below only append lines.
    WriteOperationLog("00:00:00:00:00:00", true, 1); // header first
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                WriteOperationLog("0" + std::to_string(t) + ":00:00:00:00:00", true, 1);
        });
    for (auto& w : writers)
        w.join();
    std::ifstream in(dir_.file("Log/2024-03-05/Success.txt"), std::ios::binary);
    std::string line;
    int lines = 0;
    std::getline(in, line); // header
    std::getline(in, line); // "\r"
    // getline splits at '\n', so each record is its own line and the "\r" left between records is
    // skipped below.
    const std::regex record("0[0-3]:00:00:00:00:00\tPARA_DATA\t2024-03-05 09:00:00");
    while (std::getline(in, line)) {
        if (line == "\r")
            continue;
        EXPECT_TRUE(std::regex_match(line, record)) << line;
        ++lines;
    }
    // 1 + 4 × 50 = 201 records, every one whole.
    EXPECT_EQ(lines, 201);
}

TEST(AppendText, AddsCrLfAndRefusesEmptyText) {
    qvtest::TempProgramDir dir;
    const std::string path = dir.file("a.txt");
    // Empty text writes nothing and does not even create the file.
    EXPECT_FALSE(AppendText("", path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(AppendText("one\n", path));
    EXPECT_TRUE(AppendText("two", path));
    // "\r\n" follows the text whatever its own ending, so "one\n" becomes "one\n\r\n".
    EXPECT_EQ(dir.read("a.txt"), "one\n\r\ntwo\r\n");
    // A missing folder is not made; the append fails.
    EXPECT_FALSE(AppendText("x", dir.file("missing/folder/a.txt")));
}

TEST(AppendText, LongTextIsCutTo257Bytes) {
    qvtest::TempProgramDir dir;
    EXPECT_TRUE(AppendText(std::string(300, 'x'), dir.file("a.txt")));
    // 300 bytes are cut to the first 257, then "\r\n" is added.
    EXPECT_EQ(dir.read("a.txt"), std::string(257, 'x') + "\r\n");
}

TEST(WriteDiagnostic, LineLayout) {
    qvtest::TempProgramDir dir;
    // A fixed time with 7 ms, written as the four digits 0007.
    SetLogClock([] { return LocalTime(2024, 3, 5, 9, 5, 3, 7); });
    testing::internal::CaptureStderr();
    // The format takes printf-style arguments; level 1 shows as ERROR and 0 as INFO.
    WriteDiagnostic("int Foo::Bar(int)", 1, 42, "create %s fail", "thread_recv_discover");
    WriteDiagnostic("void f()", 0, 7, "plain");
    const std::string err = testing::internal::GetCapturedStderr();
    SetLogClock(nullptr);

    const std::string file = dir.read("Log/diagnostic.log");
    // The same lines go to stderr and to Log/diagnostic.log.
    EXPECT_EQ(file, err);
    const std::regex layout("\\[2024-03-05 09:05:03:0007\\]\\[ERROR\\]\\[ThreadID: [0-9]+\\]"
                            "\\[int Foo::Bar\\(int\\):42\\]create thread_recv_discover fail\r\n"
                            "\\[2024-03-05 09:05:03:0007\\]\\[INFO\\]\\[ThreadID: [0-9]+\\]"
                            "\\[void f\\(\\):7\\]plain\r\n");
    EXPECT_TRUE(std::regex_match(file, layout)) << file;
}
