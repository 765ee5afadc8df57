// The submission dialogs as windows of their own (one title bar, dragged by
// it, closed by its X) and the texts around them in the shipped Chinese:
// message-box buttons, file-chooser filters and the MAC refusal.
#include "base/Language.h"
#include "controls/CTButtonPicture.h"
#include "controls/DialogTitleBar.h"
#include "records/CSqlManagement.h"
#include "screens/CModifyRouterInfoConfigDlg.h"
#include "screens/CModifyWebLogConfigDlg.h"
#include "screens/FileChooser.h"
#include "screens/WidgetMessageSink.h"
#include "tests/screens/ScreenTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

using namespace qvtest;

namespace {

class DialogFinishTest : public ScreenFixture {};

// The shipped Chinese for the length of one test.
class ChineseDialogTest : public ScreenFixture {
protected:
    // LC_ALL is saved before zh_CN.UTF-8 is forced and the language is reloaded; the destructor
    // restores or unsets it and reloads, so later tests get their own language back.
    ChineseDialogTest() {
        const char* old = std::getenv("LC_ALL");
        // The text is copied into a string because the pointer from getenv may no longer be valid
        // after the setenv below.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("LC_ALL", "zh_CN.UTF-8", 1);
        InitLanguage(BinDir());
    }
    ~ChineseDialogTest() override {
        if (saved_)
            setenv("LC_ALL", saved_->c_str(), 1);
        else
            unsetenv("LC_ALL");
        InitLanguage(BinDir());
    }

private:
    std::optional<std::string> saved_;
};

// Each entry builds a new submission dialog for device 1 on the given store, so every loop pass
// starts from a fresh dialog.
std::vector<std::pair<const char*, std::function<std::unique_ptr<CTDialog>(CSqlManagement*)>>>
Dialogs() {
    return {
        {"parameter dialog",
         [](CSqlManagement* s) {
             return std::make_unique<CModifyRouterInfoConfigDlg>(
                 std::vector<MacAddress>{DeviceAddr(1)}, nullptr, s);
         }},
        {"logo dialog",
         [](CSqlManagement* s) {
             return std::make_unique<CModifyWebLogConfigDlg>(std::vector<MacAddress>{DeviceAddr(1)},
                                                             nullptr, s);
         }},
    };
}

TEST_F(DialogFinishTest, SubmissionDialogsHaveOneTitleBar) {
    for (const auto& [name, make] : Dialogs()) {
        std::unique_ptr<CTDialog> dialog = make(store.get());
        // The dialog is frameless, so its only title bar is its own titleText label, which must
        // start at the top-left corner and span the full width.
        EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint) << name;
        auto* title = dialog->findChild<QLabel*>(QStringLiteral("titleText"));
        auto* close = dialog->findChild<CTButtonPicture*>(QStringLiteral("closeButton"));
        ASSERT_NE(title, nullptr) << name;
        ASSERT_NE(close, nullptr) << name;
        EXPECT_EQ(title->geometry().topLeft(), QPoint(0, 0)) << name;
        EXPECT_EQ(title->width(), dialog->width()) << name;

        dialog->move(50, 60);
        dialog->show();
        // Mouse events need a mapped window, so the drag waits until the dialog is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        const QPoint start = dialog->pos();
        const QPoint grip(title->width() / 3, title->height() / 2);
        // Pressing a third of the way along the title and moving by (-30, 70) must move the window
        // by exactly that offset.
        QTest::mousePress(dialog.get(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(dialog.get(), grip + QPoint(-30, 70));
        QTest::mouseRelease(dialog.get(), Qt::LeftButton, {}, grip + QPoint(-30, 70));
        EXPECT_EQ(dialog->pos(), start + QPoint(-30, 70)) << name << " is dragged by its title";

        // The spy counts finished signals: clicking the X must finish the dialog once, as
        // rejected.
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        QTest::mouseClick(close, Qt::LeftButton);
        ASSERT_EQ(finished.count(), 1) << name;
        EXPECT_EQ(dialog->result(), QDialog::Rejected) << name << " is closed by its X";
    }
}

// Show blocks while the box is up, so a repeating 10 ms timer finds the visible box, records its
// button texts and presses Cancel, or Ok when there is no Cancel.
TEST_F(ChineseDialogTest, MessageBoxButtonsComeFromTheLanguageFile) {
    WidgetMessageSink boxes;
    QStringList seen;
    // Answers the box once it is up: notes its buttons, then presses Cancel.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            for (QAbstractButton* b : box->buttons())
                seen << b->text();
            box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click()
                                             : box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();
    EXPECT_EQ(boxes.Show("?", MessageIcon::Question, std::string()), MessageAnswer::Cancel);
    // Sorted so the check does not depend on the order of the buttons.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));
    seen.clear();
    // An exclamation box offers Ok alone, so the timer presses Ok and that is the answer returned.
    EXPECT_EQ(boxes.Show("!", MessageIcon::Exclamation, "Quorvantix"), MessageAnswer::Ok);
    EXPECT_EQ(seen, QStringList{QStringLiteral("确定")});
}

TEST_F(ChineseDialogTest, FileChoosersShowTheTranslatedFilters) {
    CModifyRouterInfoConfigDlg parameter({DeviceAddr(1)}, nullptr, store.get());
    // With an empty next name nothing is chosen, and the check is on the filter the dialog passed.
    FileChooser::setNextFileName(QString());
    parameter.OnChooseTemplate();
    EXPECT_EQ(FileChooser::lastFilter(), QStringLiteral("配置文件 (*.xml);;所有文件 (*)"));
    FileChooser::setNextFileName(QString());
    parameter.OnChoosePicture();
    EXPECT_EQ(FileChooser::lastFilter(), QStringLiteral("图片文件 (*.jpg);;所有文件 (*)"));
    CModifyWebLogConfigDlg logo({DeviceAddr(1)}, nullptr, store.get());
    FileChooser::setNextFileName(QString());
    logo.OnChoosePicture();
    // The logo dialog's picture filter accepts any file name, unlike the parameter dialog's *.jpg.
    EXPECT_EQ(FileChooser::lastFilter(), QStringLiteral("图片文件 (*);;所有文件 (*)"));
}

} // namespace
