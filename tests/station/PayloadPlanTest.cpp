/*
 * Checks PayloadPlan's refusals on the fixture's record store. Prepare runs each check in turn
 * through a CParameterSubmission, and the first failure yields a PlanRefusal. That refusal carries
 * the submission's PrepareRefusal kind, a text naming the option and file, and whether a message
 * was already shown. CheckFiles tests the chosen files on their own, and ReadSheetRows reads the
 * sheet into sheetRows. GivenRows supplies the rows, or a failed read, the submission asks for.
 */
#include "station/PayloadPlan.h"

#include "payload/ConfigXml.h"
#include "tests/station/StationFixture.h"

using namespace qvtest;

namespace {

// A sheet whose rows are given; what the submission reads back.
class GivenRows : public ParameterSheetSource {
public:
    // ReadSheet copies rows out in any case and returns readOk, so a case can make the read fail.
    bool readOk = true;
    std::vector<DeviceParams> rows;
    bool ReadSheet(const std::string&, const DeviceParams&, int,
                   std::vector<DeviceParams>& records) override {
        records = rows;
        return readOk;
    }
    bool WlanColumns() const override { return false; }
    bool OpenSheet(const std::string&) override { return true; }
};

// A sheet row for one MAC with a LOID and login password "admin"; every other field is zero.
DeviceParams Row(const std::string& mac, const char* loid) {
    DeviceParams r{};
    CopyToField(r.mac, mac);
    CopyToField(r.loid, loid);
    CopyToField(r.loginPassword, "admin");
    return r;
}

class PayloadPlanTest : public StationFixture {
protected:
    // Every test gets a template t.xml holding a LOID value.
    PayloadPlanTest() { dir.write("t.xml", "<Value Name=\"LOID\" Value=\"x\"/>\n"); }
};

// Prepare stops at the first check that fails, and the refusal names the
// option, the file and the reason; shown: the program's own message told it all.
TEST_F(PayloadPlanTest, EachRefusalNamesTheChoiceAtFault) {
    // A slash, 300 'a's and ".jpg": a path too long for a transfer job, as the expected text says.
    const std::string longLogo = "/" + std::string(300, 'a') + ".jpg";
    struct Case {
        const char* name;
        std::string logo, config, sheet;
        bool cancel;
        bool rowsReadable;
        PrepareRefusal why;
        std::string text; // PlanRefusal::Text()
        bool shown;
    };
    const std::string t = dir.file("t.xml"), s = dir.file("s.xls"), l = dir.file("logo.jpg");
    // The names are checked before anything else, then whether anything was chosen, the cancel
    // answer, the logo path's length, the sheet's read and its rules. Only the cancel and the long
    // logo path mark the refusal as shown.
    const Case cases[] = {
        {"logo name", "x.png", "", "", false, true, PrepareRefusal::LogoName,
         "--logo x.png: the name must end in .jpg", false},
        {"template name", "", "t.txt", "", false, true, PrepareRefusal::TemplateName,
         "--config t.txt: the name must end in .xml", false},
        {"sheet name", "", t, "s.txt", false, true, PrepareRefusal::SheetName,
         "--sheet s.txt: the name must end in .xls, .xlsx, .ods or .csv", false},
        {"nothing chosen", "", "", "", false, true, PrepareRefusal::NothingChosen,
         "give --config FILE.xml, --logo FILE.jpg or both", false},
        {"cancelled", l, "", "", true, true, PrepareRefusal::Cancelled, "cancelled", true},
        {"logo path", longLogo, "", "", false, true, PrepareRefusal::LogoPath,
         "--logo " + longLogo + ": the path does not fit a transfer job", true},
        {"rows unreadable", "", t, s, false, false, PrepareRefusal::SheetUnreadable,
         "--sheet " + s + ": the rows cannot be read for this batch", false},
        {"rows break a rule", "", t, s, false, true, PrepareRefusal::SheetRules,
         "--sheet " + s + ": correct the row above in the sheet and watch again", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // The next question the program asks is answered Cancel, which yields
        // PrepareRefusal::Cancelled.
        if (c.cancel)
            messages.setNextAnswer(MessageAnswer::Cancel);
        PayloadPlan plan;
        plan.logo = c.logo;
        plan.config = c.config;
        plan.sheet = c.sheet;
        GivenRows rows;
        rows.readOk = c.rowsReadable;
        // Every case gets the same single row. With LOID "bad loid" it is the row the rules case
        // refuses.
        rows.rows = {Row(DeviceMac(1), "bad loid")};
        CParameterSubmission submission(*store, {}, TransferJobStarter{}, &rows);
        const std::optional<PlanRefusal> refusal =
            plan.Prepare(submission, {Mac(1)}, true, "watch");
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(submission.LastRefusal(), c.why);
        EXPECT_EQ(refusal->Text(), c.text);
        EXPECT_EQ(refusal->shown, c.shown);
        EXPECT_FALSE(messages.texts().empty()) << "the program's own message is shown too";
    }
    // A plan that passes gives no refusal and the kind it makes.
    PayloadPlan plan;
    plan.logo = l;
    plan.config = t;
    CParameterSubmission submission(*store, {}, TransferJobStarter{});
    EXPECT_EQ(plan.Prepare(submission, {Mac(1)}), std::nullopt);
    EXPECT_EQ(submission.LastRefusal(), PrepareRefusal::None);
    EXPECT_EQ(submission.PreparedKind(), plan.Kind());
    EXPECT_EQ(plan.Kind(), PayloadKind::Both);
}

// The checks made when a file is chosen, before the program's own tests.
TEST_F(PayloadPlanTest, ChosenFilesThatCannotBeReadAreRefused) {
    // Writing a file inside folder.xls makes it a directory, so the sheet path is not a regular
    // file.
    dir.write("folder.xls/.keep", "");
    dir.write("bad.jpg", "not a picture");
    struct Case {
        const char* option;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"--config", dir.file("missing.xml"), "no such file"},
        {"--logo", dir.file("bad.jpg"), "the picture is refused"},
        {"--sheet", dir.file("folder.xls"), "not a regular file"},
        {"--sheet", dir.file("missing.xls"), "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PayloadPlan plan;
        (std::string(c.option) == "--config" ? plan.config
         : std::string(c.option) == "--logo" ? plan.logo
                                             : plan.sheet) = c.path;
        const std::optional<PlanRefusal> refusal = plan.CheckFiles();
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->Text(), std::string(c.option) + " " + c.path + ": " + c.reason);
    }
    // With no file chosen there is nothing to check, so CheckFiles gives no refusal.
    EXPECT_EQ(PayloadPlan().CheckFiles(), std::nullopt);
}

TEST_F(PayloadPlanTest, ASheetThatIsNotOneIsRefusedNamingIt) {
    // The name ends in .xls but the contents are not a workbook. The refusal comes at reading, and
    // sheetRows stays empty.
    dir.write("s.xls", "not a workbook");
    PayloadPlan plan;
    plan.sheet = dir.file("s.xls");
    const std::optional<PlanRefusal> refusal = plan.ReadSheetRows();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->Text(),
              "--sheet " + plan.sheet + ": not a parameter sheet (.xls) that can be read");
    EXPECT_TRUE(plan.sheetRows.empty());
}

} // namespace
