// The batch report's files are made, with room for their rows, before a batch
// sends anything: a disk that fills during the batch still gets the report,
// and room that cannot be had refuses the start. The full disk is a small
// tmpfs mounted by the test in a mount namespace of its own (root only).

#include "payload/BatchReport.h"
#include "payload/ReservedReport.h"
#include "records/DeviceRecord.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qvtest::TempProgramDir;

class ReservedReportTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a mount namespace";
        // This process's own mounts: the tmpfs below is seen by no one else
        // and goes with the process, whatever happens to the test.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << errno;
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << errno;
        dir_ = std::make_unique<TempProgramDir>();
        ASSERT_EQ(::mount("qvtest", dir_->path().c_str(), "tmpfs", 0, "size=512k,mode=0700"), 0)
            << errno;
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(dir_->path().c_str(), MNT_DETACH);
        dir_.reset();
    }

    // Writes a file until the disk refuses another byte.
    void FillDisk() {
        const int fd =
            ::open(dir_->file("filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }

    // rows devices with long paths, every file final.
    static BatchReport Rows(int rows) {
        BatchReport report;
        for (int i = 0; i < rows; ++i) {
            BatchRow row;
            char mac[32];
            std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02X", unsigned(i & 0xFF));
            row.mac = MacAddress::Parse(mac).value();
            row.kind = PayloadKind::Both;
            row.logo = {"/" + std::string(250, 'l'), 6000, std::string(64, 'a')};
            row.config = {"/" + std::string(250, 'c'), 300000, std::string(64, 'b')};
            row.wanNames = {"INTERNET_R_VID_100", "TR069_R_VID_200"};
            row.vlanIds = {"100", "200"};
            row.pppoeUsers = {"user" + std::to_string(i) + "@isp"};
            row.loid = "loid" + std::to_string(i);
            row.startMs = 1700000000000;
            row.endMs = 1700000012345;
            row.transmissions = 1234567;
            row.retransmissions = 76543;
            row.logoStatus = OperateSuccess;
            row.configStatus = TransmitFail;
            report.AddRow(std::move(row));
        }
        return report;
    }

    std::unique_ptr<TempProgramDir> dir_;
    bool mounted_ = false;
};

TEST_F(ReservedReportTest, AReportFitsItsRoomOnADiskThatFilledDuringTheBatch) {
    constexpr int kRows = 20;
    ReservedReport reserved;
    ASSERT_TRUE(reserved.Create(dir_->path(), std::chrono::system_clock::now(), kRows));
    for (const std::string& path : {reserved.CsvPath(), reserved.JsonPath()}) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0) << "empty until the report is written";
    }
    FillDisk();

    BatchReport report = Rows(kRows);
    std::string path;
    ASSERT_TRUE(report.Write(dir_->path(), &path, &reserved));
    EXPECT_EQ(path, reserved.JsonPath());
    EXPECT_TRUE(report.Written());
    EXPECT_EQ(qvtest::ReadFileBytes(reserved.CsvPath()), report.CsvText());
    EXPECT_EQ(qvtest::ReadFileBytes(reserved.JsonPath()), report.JsonText());
    BatchReport back;
    std::string error;
    ASSERT_TRUE(BatchReport::ReadJson(path, back, error)) << error;
    EXPECT_EQ(back.Rows().size(), static_cast<std::size_t>(kRows));
}

TEST_F(ReservedReportTest, RoomThatCannotBeHadIsRefusedAndLeavesNothing) {
    FillDisk();
    const auto now = std::chrono::system_clock::now();
    ReservedReport reserved;
    EXPECT_FALSE(reserved.Create(dir_->path(), now, 10));
    EXPECT_FALSE(reserved.Created());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_->path() + "Log"))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();

    // Made while there was room, it cannot grow past what the disk has left.
    std::filesystem::remove(dir_->file("filler"));
    ASSERT_TRUE(reserved.Create(dir_->path(), now, 1));
    FillDisk();
    EXPECT_TRUE(reserved.Reserve(1));
    EXPECT_FALSE(reserved.Reserve(10));
}

TEST_F(ReservedReportTest, ANameAlreadyTakenIsNeverOpened) {
    const auto now = std::chrono::system_clock::now();
    ReservedReport first;
    ASSERT_TRUE(first.Create(dir_->path(), now, 1));
    const std::string base = first.JsonPath().substr(0, first.JsonPath().size() - 5);
    // A link planted at the next name: skipped, its target untouched.
    dir_->write("target", "theirs");
    ASSERT_EQ(::symlink(dir_->file("target").c_str(), (base + "-2.json").c_str()), 0);
    ReservedReport second;
    ASSERT_TRUE(second.Create(dir_->path(), now, 1));
    EXPECT_EQ(second.JsonPath(), base + "-3.json");
    EXPECT_FALSE(std::filesystem::exists(base + "-2.csv")) << "no half pair left behind";
    EXPECT_TRUE(second.Write("csv", "json"));
    EXPECT_EQ(dir_->read("target"), "theirs");
    EXPECT_EQ(qvtest::ReadFileBytes(second.JsonPath()), "json");
}

} // namespace
