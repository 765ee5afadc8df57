#include "screens/BatchFollower.h"

#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/ProgramDirectory.h"
#include "controls/CTStatic.h"
#include "payload/Submission.h"
#include "records/CSqlManagement.h"
#include "screens/ScreenSeams.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

void BatchFollower::SetStore(CSqlManagement* store) {
    m_run = store ? std::make_unique<BatchRun>(*store) : nullptr;
}

const BatchReport& BatchFollower::Last() const {
    static const BatchReport none;
    return m_run ? m_run->Report() : none;
}

void BatchFollower::Begin(BatchReport batch, std::shared_ptr<ReservedReport> reserved) {
    if (m_run)
        m_run->Begin(std::move(batch), std::move(reserved));
}

std::optional<QString> BatchFollower::Poll() {
    if (!m_run || !m_run->Open())
        return std::nullopt;
    m_run->Poll();
    if (!m_run->AllFinal())
        return std::nullopt;
    m_run->Write();
    return QString::fromStdString(TranslateText(std::string("Batch done: %1 succeeded, %2 failed")))
        .arg(m_run->Report().SucceededCount())
        .arg(m_run->Report().FailedCount());
}

bool BatchFollower::RetryFailed(std::vector<std::string>& devices) {
    if (!m_run)
        return false;
    m_run->Poll();
    const std::vector<BatchRow> rows = m_run->FailedRows();
    if (rows.empty()) {
        ShowMessage(TranslateText(std::string("No failed device in the last batch!")),
                    MessageIcon::Exclamation, std::string());
        return false;
    }
    const std::string question =
        QString::fromStdString(
            TranslateText(std::string("Retry the %1 failed devices of the last batch?")))
            .arg(rows.size())
            .toStdString();
    if (ShowMessage(question, MessageIcon::Question, std::string()) != MessageAnswer::Ok)
        return false;
    if (!m_run->Retry(CurrentDeviceLink(), rows, GetProgramDirectory()))
        return false;
    devices.clear();
    for (const BatchRow& row : rows)
        devices.push_back(row.mac);
    return true;
}

void BatchFollower::ShowNotice(const QString& text, CTStatic* countArea) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        for (QSystemTrayIcon* tray : window->findChildren<QSystemTrayIcon*>()) {
            if (tray->isVisible()) {
                tray->showMessage(QStringLiteral("Quorvantix"), text);
                return;
            }
        }
    }
    if (countArea != nullptr) {
        countArea->setText(text);
        countArea->update();
    }
}
