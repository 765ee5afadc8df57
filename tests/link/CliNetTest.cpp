// quorvantix-cli discover against quorvantix-devsim in a namespace.

#include "link/AcTransmitManage.h"
#include "tests/link/LinkNetFixture.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <sys/wait.h>

namespace qvtest {
namespace {

// Each Cli call runs the tool to completion and overwrites err_, so stderr must be checked before
// the next call.
class CliNetTest : public LinkNetTest {
protected:
    // Runs quorvantix-cli inside the namespace; returns its exit code, stdout
    // in out and stderr in err_.
    int Cli(std::vector<std::string> args, std::string& out) {
        // --home points the tool at the test's temporary directory, and the caller's arguments
        // follow it.
        std::vector<std::string> argv{BinDir() + "/quorvantix-cli", "--home", dir_.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Both output files are reused by every call and read back only after the child has
        // exited.
        const pid_t pid = ns_->Spawn(argv, dir_.file("cli.out"), dir_.file("cli.err"));
        int status = 0;
        waitpid(pid, &status, 0);
        out = ReadFileBytes(dir_.file("cli.out"));
        err_ = ReadFileBytes(dir_.file("cli.err"));
        // A child that did not exit normally, for example one killed by a signal, gives -1, which
        // matches no expected code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err_;
};

TEST_F(CliNetTest, DiscoverListsTheDevicesOrderedByMac) {
    // The expected rows net1..net3 and pw1..pw3 show {n} being replaced by each device's number
    // counted from 1.
    StartDevsim({"--count", "3", "--first-mac", "02:00:00:00:00:0e", "--ssid2", "net{n}", "--key2",
                 "pw{n}", "--single-band"});
    std::string out;
    ASSERT_EQ(Cli({"discover", "--adapter", ns_->toolSide(), "--broadcasts", "2"}, out), 0);
    std::vector<std::string> lines;
    // Only newline-terminated pieces are collected, so an unterminated last row would be lost and
    // the count check would fail.
    for (std::size_t p = 0, q; (q = out.find('\n', p)) != std::string::npos; p = q + 1)
        lines.push_back(out.substr(p, q - p));
    ASSERT_EQ(lines.size(), 3u) << out;
    // The MACs are printed in upper case although given in lower case, and 0x0e plus 2 carries
    // over to 0x10.
    const char* macs[] = {"02:00:00:00:00:0E", "02:00:00:00:00:0F", "02:00:00:00:00:10"};
    for (int i = 0; i < 3; ++i) {
        const std::string& l = lines[static_cast<std::size_t>(i)];
        // Seventeen MAC characters plus the tab make the 18 compared.
        EXPECT_EQ(l.substr(0, 18), std::string(macs[i]) + "\t") << l;
        // MAC, date, SSID 2.4, SSID 5 (empty), key 2.4, key 5 (empty).
        const std::string rest = l.substr(18 + 20);
        // The date column with its tab is taken as 20 characters, so the fields start at 38. With
        // --single-band the 5 GHz SSID and key are empty, which leaves the doubled and trailing
        // tabs.
        EXPECT_EQ(rest, "net" + std::to_string(i + 1) + "\t\tpw" + std::to_string(i + 1) + "\t")
            << l;
    }
    EXPECT_EQ(err_, "");
    // An unknown adapter exits with 2 and writes nothing to stdout.
    EXPECT_EQ(Cli({"discover", "--adapter", "no-such-adapter"}, out), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err_, "discover: --adapter no-such-adapter: no such adapter\n");
    // Zero broadcasts is refused with the same code.
    EXPECT_EQ(Cli({"discover", "--adapter", ns_->toolSide(), "--broadcasts", "0"}, out), 2);
    EXPECT_EQ(out, "");
}

// More devices than one search lists: the listing holds the bound, and says
// on stderr and in its exit status that it is incomplete.
TEST_F(CliNetTest, DiscoverNeverCutsItsListingSilently) {
    // One hundred devices beyond the bound make sure the listing has to be cut.
    StartDevsim({"--count", std::to_string(kMaxDevicesPerAdapter + 100), "--first-mac",
                 "02:00:00:01:00:00"});
    std::string out;
    // Even with -q the listing exits with 1, apart from the 2 used for bad arguments.
    EXPECT_EQ(Cli({"discover", "--adapter", ns_->toolSide(), "--broadcasts", "2", "-q"}, out), 1);
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')),
              kMaxDevicesPerAdapter);
    // The number of replies left out depends on how many arrived, so only the text around it is
    // matched.
    const std::string said = "more than 4096 devices answered on " + ns_->toolSide() +
                             ": only the first 4096 are listed (";
    EXPECT_NE(err_.find(said), std::string::npos) << err_;
    EXPECT_NE(err_.find(" replies left out)\n"), std::string::npos) << err_;
}

// What a device reports cannot add a row or a column, reach the terminal as
// an escape sequence or break a JSON parser.
TEST_F(CliNetTest, DiscoverEscapesWhatADeviceReports) {
    // The inputs are a newline and a tab in the SSID, ESC and a backslash in the key, the invalid
    // UTF-8 bytes 0xFF 0xFE, and C2 9B, the UTF-8 form of a C1 control.
    StartDevsim({"--count", "1", "--ssid2", "evil\n02:00:00:00:00:99\tX", "--key2", "k\x1b[2J\\",
                 "--ssid5", "bad\xff\xfe", "--key5", "c1\xc2\x9b"});
    std::string out;
    ASSERT_EQ(Cli({"discover", "--adapter", ns_->toolSide(), "--broadcasts", "1"}, out), 0);
    EXPECT_EQ(err_, "");
    // A single newline, at the very end, means that exactly one row was printed.
    ASSERT_EQ(out.find('\n'), out.size() - 1) << "one row: " << out;
    ASSERT_GT(out.size(), 38u) << out;
    EXPECT_EQ(out.substr(0, 18), "02:00:00:00:00:01\t") << out;
    // After the MAC and the date: SSID 2.4, SSID 5, key 2.4, key 5.
    EXPECT_EQ(out.substr(18 + 20), "evil\\n02:00:00:00:00:99\\tX\tbad\xEF\xBF\xBD\xEF\xBF\xBD\t"
                                   "k\\x1B[2J\\\\\tc1\\xC2\\x9B\n")
        << out;

    // In JSON the newline and tab come back unchanged once parsed, while the invalid bytes still
    // become U+FFFD.
    ASSERT_EQ(Cli({"discover", "--adapter", ns_->toolSide(), "--broadcasts", "1", "--json"}, out),
              0);
    EXPECT_EQ(err_, "");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << out;
    // Serializing the parsed document again must give the same bytes plus one newline.
    EXPECT_EQ(out, doc.toJson(QJsonDocument::Compact).toStdString() + "\n") << "compact";
    ASSERT_EQ(doc.array().size(), 1);
    const QJsonObject device = doc.array().at(0).toObject();
    EXPECT_EQ(device.value(QStringLiteral("ssid2")).toString(),
              QStringLiteral("evil\n02:00:00:00:00:99\tX"));
    // There is one replacement character for each invalid byte.
    EXPECT_EQ(device.value(QStringLiteral("ssid5")).toString(), QStringLiteral("bad\uFFFD\uFFFD"));
}

// No emulator is started here, so no device can answer.
TEST_F(CliNetTest, DiscoverSaysWhenNoDeviceAnswered) {
    std::string out;
    // An empty result still exits with 0, and the notice goes only to stderr.
    ASSERT_EQ(Cli({"discover", "--adapter", ns_->toolSide(), "--broadcasts", "1"}, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err_, "discover: no device answered on " + ns_->toolSide() + "\n");
    // The --broadcasts=1 form is accepted too, and -q removes the notice.
    ASSERT_EQ(
        Cli({"discover", "--adapter", ns_->toolSide(), "--broadcasts=1", "-q", "--json"}, out), 0);
    EXPECT_EQ(out, "[]\n");
    EXPECT_EQ(err_, "");
}

TEST_F(CliNetTest, AdaptersListsBothVethEnds) {
    std::string out;
    ASSERT_EQ(Cli({"adapters"}, out), 0);
    // Rows have tab-separated columns, with the MAC after the interface name and in upper case.
    EXPECT_NE(out.find("\t" + ns_->toolSide() + "\t" + Upper(ns_->toolSideMac()) + "\t"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\t" + ns_->deviceSide() + "\t"), std::string::npos) << out;
    // Loopback is left out of the list.
    EXPECT_EQ(out.find("\tlo\t"), std::string::npos) << out;
    EXPECT_EQ(err_, "");

    ASSERT_EQ(Cli({"adapters", "--json"}, out), 0);
    EXPECT_EQ(err_, "");
    // A parse failure would give an empty array, so found stays false and the final check fails.
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(out)).array();
    bool found = false;
    for (const QJsonValue& v : list) {
        const QJsonObject a = v.toObject();
        if (a.value(QStringLiteral("interface")).toString().toStdString() != ns_->toolSide())
            continue;
        found = true;
        EXPECT_EQ(a.value(QStringLiteral("mac")).toString().toStdString(),
                  Upper(ns_->toolSideMac()));
    }
    EXPECT_TRUE(found) << out;
}

} // namespace
} // namespace qvtest
