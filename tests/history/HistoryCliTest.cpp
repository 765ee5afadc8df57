// quorvantix-cli history on the built program: a history.db filled through
// LocalHistory, listed, filtered and exported; history sync against a
// PostgreSQL server of the test's own (root only).

#include "history/LocalHistory.h"

#include "tests/history/HistoryCli.h"
#include "tests/history/HistoryTestSupport.h"
#include "tests/history/PgServer.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/stat.h>

using historytest::Cli;
using historytest::CliRun;
using historytest::FullRecord;
using historytest::Mac;
using historytest::PgServer;

namespace {

// Milliseconds of a local date and time.
std::int64_t At(int month, int day, int hour, int minute, int second = 0) {
    // Times are local and in a fixed year, so the dates the program prints in local time match
    // kLines on any machine's time zone.
    return QDateTime(QDate(2026, month, day), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

// Writes the records into the history file under folder and flushes, so the child program reads
// them all; a failed ASSERT only returns from this helper, leaving the caller to run on.
void PutAll(const std::string& folder, const std::vector<HistoryRecord>& records) {
    LocalHistory local(folder);
    ASSERT_TRUE(local.IsOpen()) << local.OpenError();
    for (const HistoryRecord& r : records)
        ASSERT_GT(local.Put(r), 0);
    ASSERT_TRUE(local.Flush());
}

// Four attempts, oldest first; kLines are their lines as history prints them.
std::vector<HistoryRecord> Attempts() {
    // Only rs[0] comes from FullRecord; the others start empty, so fields they never set print as
    // empty or default, for example attempt 1 and outcome unfinished. rs[0] keeps whatever id
    // FullRecord gave it.
    std::vector<HistoryRecord> rs(4);
    rs[0] = FullRecord(1, "bench-a");
    rs[0].operatorName = "ann";
    rs[0].attempt = 1;
    rs[0].startMs = At(3, 10, 9, 30);
    // The JSON test expects exactly this end time.
    rs[0].endMs = rs[0].startMs + 9000;
    rs[0].outcome = AttemptOutcome::Succeeded;
    rs[0].pppoeUsers = {"alice", "bob"};
    rs[0].loid = "L1";
    rs[0].ssid2 = "net-a";
    rs[0].ssid5 = "net-a5";

    rs[1].station = "bench-b";
    rs[1].operatorName = "bo";
    rs[1].attempt = 2;
    rs[1].mac = Mac(1);
    rs[1].startMs = At(3, 11, 14, 0);
    rs[1].outcome = AttemptOutcome::Failed;
    rs[1].pppoeUsers = {"carol"};
    rs[1].loid = "L2";
    // Only the file name reaches the listing; size and hash show up in JSON.
    rs[1].configFile = {"c.xml", 10, std::string(64, 'e')};

    rs[2].station = "bench-a";
    rs[2].operatorName = "ann";
    rs[2].mac = Mac(2);
    // Thirty seconds before midnight, so a date-only --until for that day must include it.
    rs[2].startMs = At(3, 11, 23, 59, 30);
    rs[2].ssid2 = "carol";
    rs[2].logoFile = {"logo.jpg", 20, std::string(64, 'f')};

    rs[3].station = "bench-b";
    // A tab, quotes and a comma test escaping: the listing prints the tab as backslash-t, CSV
    // doubles the quotes, JSON keeps the text as it is.
    rs[3].operatorName = "Ann\t\"QA\", x";
    // Upper-case hex so that MAC filters in other cases and spellings must still match it.
    rs[3].mac = qvtest::Addr("AA:BB:CC:00:00:03");
    rs[3].startMs = At(3, 12, 8, 0);
    rs[3].outcome = AttemptOutcome::Succeeded;
    // Equal to rs[0]'s first PPPoE user, so a --value search for it matches both records.
    rs[3].loid = "alice";
    rs[3].configFile = {"x.xml", 30, std::string(64, '0')};
    for (std::size_t k = 1; k < rs.size(); ++k)
        rs[k].id = NewRecordId();
    return rs;
}

// Columns are start, station, operator, MAC, outcome, attempt, LOID, first PPPoE user and sent
// file names joined by a space; rs[0] shows only its first user, and its file names come from
// FullRecord.
const char* const kLines[] = {
    "2026-03-10 09:30:00\tbench-a\tann\t02:00:00:00:00:01\tsucceeded\t1\tL1\talice\tcfg1.xml "
    "logo1.jpg\n",
    "2026-03-11 14:00:00\tbench-b\tbo\t02:00:00:00:00:01\tfailed\t2\tL2\tcarol\tc.xml\n",
    "2026-03-11 23:59:30\tbench-a\tann\t02:00:00:00:00:02\tunfinished\t1\t\t\tlogo.jpg\n",
    "2026-03-12 08:00:00\tbench-b\tAnn\\t\"QA\", "
    "x\tAA:BB:CC:00:00:03\tsucceeded\t1\talice\t\tx.xml\n",
};

// Joins the lines in the order given; tests pass indexes newest first, as the program lists them.
std::string LinesOf(const std::vector<int>& indexes) {
    std::string text;
    for (int i : indexes)
        text += kLines[i];
    return text;
}

class HistoryCliTest : public ::testing::Test {
protected:
    // Each test gets a fresh home holding the four records.
    void SetUp() override {
        records_ = Attempts();
        PutAll(dir_.path(), records_);
    }

    qvtest::TempProgramDir dir_;
    std::vector<HistoryRecord> records_;
};

} // namespace

TEST_F(HistoryCliTest, FiltersListTheMatchingAttemptsNewestFirst) {
    const struct {
        std::vector<std::string> args;
        std::vector<int> expected;
    } cases[] = {
        {{}, {3, 2, 1, 0}},
        {{"--mac", "02:00:00:00:00:01"}, {1, 0}},
        {{"--mac", "02-00-00-00-00-01"}, {1, 0}},
        {{"--mac", "aa-bb-cc-00-00-03"}, {3}},
        {{"--mac", "aabbcc000003"}, {3}},
        {{"--value", "bob"}, {0}},      // second PPPoE user
        {{"--value", "alice"}, {3, 0}}, // a LOID and a PPPoE user
        {{"--value", "carol"}, {2, 1}}, // an SSID and a PPPoE user
        {{"--value", "net-a5"}, {0}},   // the 5 GHz SSID
        {{"--value", "ali"}, {}},       // whole values only
        {{"--since", "2026-03-11"}, {3, 2, 1}},
        {{"--until", "2026-03-11"}, {2, 1, 0}}, // the whole day
        {{"--since", "2026-03-11 14:00"}, {3, 2, 1}},
        {{"--since", "2026-03-11 14:01"}, {3, 2}},
        {{"--until", "2026-03-11 14:00"}, {1, 0}},
        {{"--since", "2026-03-11", "--until", "2026-03-11"}, {2, 1}},
        {{"--outcome", "succeeded"}, {3, 0}},
        {{"--outcome", "failed"}, {1}},
        {{"--outcome", "unfinished"}, {2}},
        {{"--station", "bench-a"}, {2, 0}},
        {{"--station", "bench-b", "--outcome", "succeeded"}, {3}},
        {{"--limit", "2"}, {3, 2}},
        {{"--mac", "02:00:00:00:00:01", "--limit", "1"}, {1}},
    };
    // Each case runs history with its filters and expects exact output: --value matches whole
    // PPPoE users, LOIDs and either SSID; a date-only --until takes the whole day; a --since with
    // a time includes a start at exactly that minute.
    for (const auto& c : cases) {
        std::vector<std::string> args{"history"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (const std::string& a : args)
            trace += a + " ";
        // Shows the full command line of a failing case.
        SCOPED_TRACE(trace);
        const CliRun r = Cli(dir_.path(), args);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, LinesOf(c.expected));
    }
}

// --json prints one object per line, newest first, so line k belongs to records_[3 - k].
TEST_F(HistoryCliTest, JsonHasEveryFieldOfEachAttemptAndNoSecret) {
    const CliRun r = Cli(dir_.path(), {"history", "--json"});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<QJsonObject> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        ASSERT_TRUE(doc.isObject()) << line;
        lines.push_back(doc.object());
    }
    ASSERT_EQ(lines.size(), 4u) << r.out;
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(lines[k].value(QStringLiteral("id")).toString().toStdString(),
                  records_[3 - k].id);

    // The oldest record, the only one filled by FullRecord, is the last line.
    const HistoryRecord& f = records_[0];
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    const auto list = [&](const std::vector<std::string>& v) {
        QJsonArray a;
        for (const std::string& s : v)
            a.append(text(s));
        return a;
    };
    // Sizes become doubles because QJsonValue keeps numbers as double.
    const auto file = [&](const SentFile& s) {
        return QJsonObject{{QStringLiteral("name"), text(s.name)},
                           {QStringLiteral("size"), static_cast<double>(s.size)},
                           {QStringLiteral("sha256"), text(s.sha256)}};
    };
    // Comparing whole objects fails on a missing key and on an extra one, so a leaked field would
    // also be caught.
    const QJsonObject expected{
        {QStringLiteral("id"), text(f.id)},
        {QStringLiteral("station"), QStringLiteral("bench-a")},
        {QStringLiteral("operator"), QStringLiteral("ann")},
        {QStringLiteral("version"), QStringLiteral("V0.20.6.69")},
        {QStringLiteral("adapter"), QStringLiteral("eth1")},
        {QStringLiteral("batch"), QStringLiteral("batch-1")},
        {QStringLiteral("attempt"), 1},
        {QStringLiteral("mac"), QStringLiteral("02:00:00:00:00:01")},
        {QStringLiteral("ssid2"), QStringLiteral("net-a")},
        {QStringLiteral("ssid5"), QStringLiteral("net-a5")},
        {QStringLiteral("template"), QStringLiteral("Template1.xls")},
        {QStringLiteral("templateSha256"), text(std::string(64, 'a'))},
        {QStringLiteral("sheet"), QStringLiteral("pool1.xlsx")},
        {QStringLiteral("sheetSha256"), text(std::string(64, 'b'))},
        {QStringLiteral("sheetRow"), 8},
        {QStringLiteral("config"), file(f.configFile)},
        {QStringLiteral("logo"), file(f.logoFile)},
        {QStringLiteral("wanNames"), list({"INTERNET_R_VID_1", "TR069"})},
        {QStringLiteral("vlanIds"), list({"41", "46"})},
        {QStringLiteral("pppoeUsers"), list({"alice", "bob"})},
        {QStringLiteral("loid"), QStringLiteral("L1")},
        {QStringLiteral("startMs"), static_cast<double>(f.startMs)},
        {QStringLiteral("endMs"), static_cast<double>(f.startMs + 9000)},
        {QStringLiteral("logoStatus"), 3},
        {QStringLiteral("configStatus"), 2},
        {QStringLiteral("outcome"), QStringLiteral("succeeded")},
        {QStringLiteral("logoVerdict"), QStringLiteral("image too large")},
        {QStringLiteral("configVerdict"), QStringLiteral("accepted")},
        {QStringLiteral("transmissions"), 41},
        {QStringLiteral("retransmissions"), 3},
    };
    EXPECT_EQ(lines[3], expected) << r.out;
    // A file that was not part of an attempt is left out.
    EXPECT_FALSE(lines[1].contains(QStringLiteral("config")));
    EXPECT_EQ(lines[1].value(QStringLiteral("logo")).toObject(), file(records_[2].logoFile));
    EXPECT_EQ(lines[0].value(QStringLiteral("operator")).toString(),
              QStringLiteral("Ann\t\"QA\", x"));
    // Fragments of secret field names must not appear anywhere; "assword" covers either
    // capitalisation.
    for (const char* secret : {"assword", "passwd", "wpakey", "key2", "key5"})
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
}

TEST_F(HistoryCliTest, CsvHasAByteOrderMarkAHeaderAndQuotedFields) {
    const CliRun r = Cli(dir_.path(), {"history", "--csv", "--station", "bench-b"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // UTF-8 byte order mark, a header, CRLF line ends and every field quoted, with inner quotes
    // doubled and the tab kept as is; only the bench-b records, newest first.
    EXPECT_EQ(r.out, "\xEF\xBB\xBF"
                     "\"start\",\"station\",\"operator\",\"mac\",\"outcome\",\"attempt\","
                     "\"loid\",\"pppoeUser\",\"files\"\r\n"
                     "\"2026-03-12 08:00:00\",\"bench-b\",\"Ann\t\"\"QA\"\", x\","
                     "\"AA:BB:CC:00:00:03\",\"succeeded\",\"1\",\"alice\",\"\",\"x.xml\"\r\n"
                     "\"2026-03-11 14:00:00\",\"bench-b\",\"bo\",\"02:00:00:00:00:01\","
                     "\"failed\",\"2\",\"L2\",\"carol\",\"c.xml\"\r\n");
}

// With -o nothing goes to stdout; a symlink at the output name is replaced by a regular file, and
// the file it pointed to keeps its content.
TEST_F(HistoryCliTest, OutputFileIsMadePrivateAndALinkAtItsNameIsReplaced) {
    dir_.write("victim", "keep");
    std::filesystem::create_symlink(dir_.file("victim"), dir_.file("linked.tsv"));
    for (const char* name : {"new.tsv", "linked.tsv"}) {
        SCOPED_TRACE(name);
        const CliRun r =
            Cli(dir_.path(), {"history", "--outcome", "succeeded", "-o", dir_.file(name)});
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(std::filesystem::is_symlink(dir_.file(name)));
        EXPECT_EQ(dir_.read(name), LinesOf({3, 0}));
        struct stat st {};
        ASSERT_EQ(::stat(dir_.file(name).c_str(), &st), 0);
        // Masking with 07777 also checks that no setuid, setgid or sticky bit is set.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(dir_.read("victim"), "keep");
}

// Each refused input exits with 2, prints nothing to stdout, and stderr starts with the given
// message; rfind(prefix, 0) == 0 is a prefix test.
TEST_F(HistoryCliTest, RefusedInputExitsTwoWithoutListing) {
    const struct {
        std::vector<std::string> args;
        std::string err; // the start of stderr
    } cases[] = {
        {{"--mac", "02:00:00:00:00"}, "history: --mac 02:00:00:00:00: not a MAC address\n"},
        {{"--mac", "02:00-00:00:00:01"}, "history: --mac 02:00-00:00:00:01: not a MAC address\n"},
        {{"--since", "2026-02-30"},
         "history: --since 2026-02-30: not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM)\n"},
        {{"--until", "11.03.2026"},
         "history: --until 11.03.2026: not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM)\n"},
        {{"--since", "2026-03-11 25:00"},
         "history: --since 2026-03-11 25:00: not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM)\n"},
        {{"--outcome", "done"}, "history: --outcome done: give succeeded, failed or unfinished\n"},
        {{"--json", "--csv"}, "history: give --json or --csv, not both\n"},
        {{"--limit", "0"}, "history: --limit needs a whole number from 1 to 1000000, not '0'\n"},
        {{"sync", "--json"}, "history: sync takes no options\n"},
        {{"sync"}, "history: sync needs a shared history"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"history"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Only the first argument is traced, so cases that share it are told apart by the stderr
        // shown on failure.
        SCOPED_TRACE(args[1]);
        const CliRun r = Cli(dir_.path(), args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
}

TEST_F(HistoryCliTest, AHistoryThatCannotBeOpenedExitsOneAndIsKept) {
    const struct {
        const char* name;
        std::function<void(const qvtest::TempProgramDir&)> plant;
    } cases[] = {
        {"not a database",
         [](const qvtest::TempProgramDir& d) {
             // 4096 bytes of text that cannot be a database.
             d.write(LocalHistory::kFileName, std::string(4096, 'x'));
         }},
        {"a link to another history",
         [](const qvtest::TempProgramDir& d) {
             // A valid history elsewhere, reached through a symlink, is refused like a broken
             // file.
             std::filesystem::create_directories(d.file("elsewhere"));
             PutAll(d.file("elsewhere"), Attempts());
             std::filesystem::create_symlink(d.file("elsewhere/history.db"),
                                             d.file(LocalHistory::kFileName));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempProgramDir home;
        c.plant(home);
        // read follows the link, so the check covers the target's content too.
        const std::string before = home.read(LocalHistory::kFileName);
        const CliRun r = Cli(home.path(), {"history"});
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(
            r.err.rfind("history: the history " + home.path() + "history.db cannot be opened: ", 0),
            0u)
            << r.err;
        // The program must neither repair nor replace what it could not open.
        EXPECT_EQ(home.read(LocalHistory::kFileName), before);
    }
}

class HistorySyncCliTest : public historytest::PgServerTest {};

// Two homes each send their records to the server, and the listing from either home then shows
// both stations.
TEST_F(HistorySyncCliTest, SyncSendsEveryRecordAndTheSharedListHasBothStations) {
    qvtest::TempProgramDir a;
    qvtest::TempProgramDir b;
    std::vector<HistoryRecord> ofA{FullRecord(1, "bench-a"), FullRecord(2, "bench-a")};
    std::vector<HistoryRecord> ofB{FullRecord(3, "bench-b")};
    PutAll(a.path(), ofA);
    PutAll(b.path(), ofB);

    // The shared history's connection is given with --history-url before the subcommand.
    const CliRun sentA = Cli(a.path(), {"--history-url", conninfo_, "history", "sync"});
    EXPECT_EQ(sentA.rc, 0) << sentA.err;
    EXPECT_EQ(sentA.out, "history: 2 records sent, 0 waiting\n");
    EXPECT_EQ(sentA.err, "");
    const CliRun sentB = Cli(b.path(), {"--history-url", conninfo_, "history", "sync"});
    EXPECT_EQ(sentB.rc, 0) << sentB.err;
    EXPECT_EQ(sentB.out, "history: 1 records sent, 0 waiting\n");

    const auto stationsAndIds = [](const std::string& out) {
        std::vector<std::string> got;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            got.push_back(o.value(QStringLiteral("station")).toString().toStdString() + " " +
                          o.value(QStringLiteral("id")).toString().toStdString());
        }
        return got;
    };
    // Newest first: FullRecord(n) starts n ms after the others.
    const CliRun shared = Cli(a.path(), {"--history-url", conninfo_, "history", "--json"});
    EXPECT_EQ(shared.rc, 0) << shared.err;
    EXPECT_EQ(stationsAndIds(shared.out),
              (std::vector<std::string>{"bench-b " + ofB[0].id, "bench-a " + ofA[1].id,
                                        "bench-a " + ofA[0].id}));
    const CliRun local =
        Cli(a.path(), {"--history-url", conninfo_, "history", "--json", "--local"});
    EXPECT_EQ(local.rc, 0) << local.err;
    EXPECT_EQ(stationsAndIds(local.out),
              (std::vector<std::string>{"bench-a " + ofA[1].id, "bench-a " + ofA[0].id}));

    // With the server gone the new record waits; the password is never shown.
    PutAll(a.path(), {FullRecord(4, "bench-a")});
    ASSERT_TRUE(server_->Stop()) << server_->error();
    // A password is added to the connection text so the check below can show that neither output
    // stream repeats it.
    const std::string withPassword = conninfo_ + " password=Hunter2-pw connect_timeout=2";
    const CliRun waiting = Cli(a.path(), {"--history-url", withPassword, "history", "sync"});
    EXPECT_EQ(waiting.rc, 1);
    EXPECT_EQ(waiting.out, "history: 0 records sent, 1 waiting\n");
    EXPECT_EQ(waiting.err.rfind("history: ", 0), 0u) << waiting.err;
    const CliRun unread = Cli(a.path(), {"--history-url", withPassword, "history"});
    EXPECT_EQ(unread.rc, 1);
    EXPECT_EQ(unread.out, "");
    EXPECT_EQ(unread.err.rfind("history: the shared history cannot be read: ", 0), 0u)
        << unread.err;
    for (const CliRun* r : {&waiting, &unread})
        EXPECT_EQ((r->out + r->err).find("Hunter2"), std::string::npos) << r->err;
}
