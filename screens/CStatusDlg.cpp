/*
 * Runs the status page: it lists the host's network adapters in a chooser, points the current
 * device link at the chosen one and runs timed device searches. Search creates a SearchSession on
 * the link and the page's store, locks the list controls, the chooser and the host's menu buttons,
 * and reloads page 1 of the list on each timer tick while Tick returns true. Stop or a false Tick
 * end the search, unlock everything and warn when more devices answered than the list can hold.
 */
#include "screens/CStatusDlg.h"

#include "base/Language.h"
#include "base/MessageSeam.h"
#include "controls/CTPicture.h"
#include "controls/DialogUnits.h"
#include "controls/PageHostLink.h"
#include "link/AcTransmitManage.h" // kMaxDevicesPerAdapter
#include "records/CSqlManagement.h"
#include "screens/ScreenSeams.h"
#include "shell/SkinPaths.h"

namespace {

QString Tr(const char* text) {
    return TranslateText(QString::fromUtf8(text));
}

std::vector<ListColumn> StatusColumns() {
    return {{"", 60, -1}, {"Serial", 120, -1}, {"MAC", 264, SortByDate}, {"Time", 160, SortByDate}};
}

} // namespace

QString CStatusDlg::NetCardText(const AdapterRecord& adapter) {
    // The description names the model or driver, which two cards of one model
    // share; the interface name tells them apart.
    const std::string description(adapter.description,
                                  qstrnlen(adapter.description, sizeof adapter.description));
    const std::string name(adapter.adapterName,
                           qstrnlen(adapter.adapterName, sizeof adapter.adapterName));
    // The chooser text starts with the description, so the interface name goes right after it:
    // description "e1000e" (6 characters) with name "enp3s0" inserts " - enp3s0" at position 6. An
    // empty name, or one equal to the description, adds nothing.
    std::string text = AdapterChooserText(adapter);
    if (!name.empty() && name != description)
        text.insert(description.size(), " - " + name);
    return QString::fromStdString(text);
}

CStatusDlg::CStatusDlg(QWidget* parent, CSqlManagement* store)
    : CDeviceListPage(kStatusPage, parent, StatusColumns(), SortByParaStatus, true, store) {
    setObjectName(QStringLiteral("statusPage"));
    SetHandColumns({0});
    const DialogUnits& du = DialogUnits::Default();

    m_search = MakePageButton("Search", du.Rect(7, 1, 40, 18));
    m_search->setObjectName(QStringLiteral("searchButton"));
    connect(m_search, &QPushButton::clicked, this, [this] { OnSearchButton(); });

    m_netCardLabel = new CTStatic(this);
    m_netCardLabel->SetupStaticFromSettings();
    m_netCardLabel->setText(Tr("NetCard"));
    m_netCardLabel->setGeometry(du.Rect(85, 5, 35, 12));

    m_netCard = new QComboBox(this);
    m_netCard->setObjectName(QStringLiteral("netCardChooser"));
    m_netCard->setGeometry(du.Rect(120, 4, 264, 14));
    connect(m_netCard, &QComboBox::activated, this, [this](int index) { OnNetCardChanged(index); });

    m_busy = new CTPicture(this);
    m_busy->setObjectName(QStringLiteral("busyIndicator"));
    m_busy->LoadPicture(Skin().waitSearch);
    const QRect busy = du.Rect(150, 162, 16, 15);
    // The indicator stands in the middle of the grid, at its own size.
    m_busy->move(busy.topLeft());
    // Only a picture that failed to load takes its size from the rectangle.
    if (!m_busy->IsLoaded())
        m_busy->resize(busy.size());
    m_busy->hide();

    // Ticks are one second apart; the timer starts only with a search.
    m_timer.setInterval(kSearchPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(kSearchTimer); });

    // Filling the chooser also selects an adapter on the device link as soon as the page is built.
    FillNetCards();
}

CStatusDlg::~CStatusDlg() {
    // Both are stopped so neither runs while the page is torn down.
    m_timer.stop();
    m_busy->StopAnimation();
}

void CStatusDlg::FillRecordCells(int row, const ap_info_stu& record) {
    // The store gives the date blank-padded to its column width.
    const QString date =
        QString::fromUtf8(record.ap_date, qstrnlen(record.ap_date, sizeof record.ap_date));
    SetCell(row, 3, date.trimmed(), Settings().gridTextColor);
}

void CStatusDlg::FillNetCards() {
    const std::vector<AdapterRecord> adapters = CurrentDeviceLink().Adapters();
    m_netCard->clear();
    for (size_t i = 0; i < adapters.size(); ++i)
        m_netCard->addItem(NetCardText(adapters[i]), static_cast<int>(i));
    // With no adapters the chooser stays empty and no adapter is selected here.
    if (adapters.empty())
        return;
    int first = 0;
    // The last adapter whose interface name equals the preferred name wins; with no preferred name
    // or no match, the first adapter is used.
    for (size_t i = 0; i < adapters.size(); ++i)
        if (!PreferredAdapter().empty() && PreferredAdapter() == adapters[i].adapterName)
            first = static_cast<int>(i);
    SelectAdapter(first, adapters);
}

void CStatusDlg::SelectAdapter(int index, const std::vector<AdapterRecord>& adapters) {
    m_netCard->setCurrentIndex(index);
    // index must be inside adapters; both callers make sure it is.
    CurrentDeviceLink().SelectAdapter(adapters[static_cast<size_t>(index)]);
    ReportLinkError();
}

void CStatusDlg::ReportLinkError() {
    // Without the socket a search would only show an empty segment.
    const std::string error = CurrentDeviceLink().LinkError();
    if (!error.empty())
        ShowMessage(error, MessageIcon::Exclamation);
}

void CStatusDlg::OnNetCardChanged(int index) {
    // The list is read again, so an index beyond the current adapters is ignored.
    const std::vector<AdapterRecord> adapters = CurrentDeviceLink().Adapters();
    if (index >= 0 && index < static_cast<int>(adapters.size()))
        SelectAdapter(index, adapters);
}

void CStatusDlg::OnSearchButton() {
    if (m_idle)
        StartSearch();
    else
        EndSearch();
}

void CStatusDlg::StartSearch() {
    m_idle = false;
    // A new session replaces the last one; the last one is kept after EndSearch, where Ticks still
    // reads it.
    m_session.emplace(CurrentDeviceLink(), Store());
    m_session->Start(kSearchTicks);
    ReportLinkError();

    m_storedFilter.clear();
    {
        // The blocker silences the edit while it is cleared; the list is then reloaded once,
        // below, with the empty filter.
        const QSignalBlocker block(FilterEdit());
        FilterEdit()->clear();
    }
    LoadList(SortColumn(), 1, !NextDirection(), m_storedFilter);

    m_busy->show();
    m_busy->raise();
    m_busy->DrawPicture();
    m_search->SetButtonText(Tr("Stop"));
    SetSearchLocked(true);
    m_timer.start(kSearchPeriodMs);
}

void CStatusDlg::OnTimer(int timerId) {
    // A timeout left over after EndSearch, or one with another id, changes nothing.
    if (timerId != kSearchTimer || m_idle || !m_session)
        return;
    // While Tick returns true page 1 is reloaded; when it returns false the search ends just as a
    // Stop click would end it.
    if (m_session->Tick())
        LoadList(SortColumn(), 1, !NextDirection(), m_storedFilter);
    else
        EndSearch();
}

void CStatusDlg::EndSearch() {
    // The timer stops first so no tick runs against a stopped session.
    m_timer.stop();
    m_busy->StopAnimation();
    m_busy->hide();
    m_search->SetButtonText(Tr("Search"));
    SetSearchLocked(false);
    m_idle = true;
    // The session is stopped but kept.
    if (m_session)
        m_session->Stop();
    RefreshPage();
    // A flooded segment: the list holds only the first devices, and says so.
    if (CurrentDeviceLink().RepliesBeyondDeviceBound() != 0) {
        std::string text = TranslateText(
            std::string("More than %d devices answered: only the first %d are listed!"));
        // Each %d becomes the same bound; each search starts again from the beginning, which ends
        // because the inserted digits contain no %d.
        for (std::size_t at; (at = text.find("%d")) != std::string::npos;)
            text.replace(at, 2, std::to_string(kMaxDevicesPerAdapter));
        ShowMessage(text, MessageIcon::Exclamation);
    }
}

void CStatusDlg::SetSearchLocked(bool locked) {
    SetListControlsEnabled(!locked);
    m_netCard->setEnabled(!locked);
    // Without a host only the page's own controls are locked; with one, its menu buttons and
    // auto-refresh are also paused during the search.
    if (CPageHostLink* host = PageHostLink()) {
        host->SetMenuButtonsEnabled(!locked);
        host->SetAutoRefresh(!locked);
    }
}
