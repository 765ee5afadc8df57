/*
 * Builds the history page: a filter box, an Export button, a read-only grid that selects whole
 * rows, and a count line, all placed in dialog units and coloured from the settings. Each filter
 * edit and each RefreshPage relists through List. List asks m_view for the matching records of the
 * current StationHistory, keeps them in m_records and rebuilds every grid row; only RefreshPage
 * passes reconnect as true. Export writes exactly the records last listed, so the file holds what
 * the grid shows.
 */
#include "screens/CHistoryPage.h"

#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/Settings.h"
#include "controls/CTButtonPicture.h"
#include "controls/CTEdit.h"
#include "controls/CTStatic.h"
#include "controls/DialogUnits.h"
#include "controls/SkinStyle.h"
#include "screens/FileChooser.h"
#include "shell/SkinPaths.h"
#include "station/StationHistory.h"

#include <QHeaderView>
#include <QTableWidget>

namespace {

// Runs a UTF-8 literal through the language table.
QString Tr(const char* text) {
    return TranslateText(QString::fromUtf8(text));
}

// The grid's headers, in HistoryView::Columns order, with their widths.
constexpr struct {
    const char* header;
    int width;
} kColumns[] = {{"Time", 150},   {"Station", 90}, {"Operator", 80},    {"MAC", 120},
                {"Outcome", 80}, {"LOID", 100},   {"PPPoE user", 120}, {"Files", 160}};
// Only this column's text is translated per row. MACs, users, LOIDs and file names are shown
// exactly as stored.
constexpr int kOutcomeColumn = 4;

} // namespace

CHistoryPage::CHistoryPage(QWidget* parent) : CTPage(kHistoryPage, parent) {
    setObjectName(QStringLiteral("historyPage"));
    const AppSettings& s = Settings();
    const DialogUnits& du = DialogUnits::Default();
    SetFillBackground(true, s.childBkColor);
    // The du calls turn dialog units into pixels, so the layout scales with the dialog font.
    resize(du.Size(406, 362));

    m_filter = new CTEdit(this);
    m_filter->setObjectName(QStringLiteral("historyFilter"));
    m_filter->setGeometry(du.Rect(7, 6, 180, 14));
    m_filter->setPlaceholderText(Tr("MAC, PPPoE user, LOID or SSID"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 3px; }")
            .arg(ToQColor(s.lineColor).name()));
    // Every keystroke relists at once, without asking for a reconnect.
    connect(m_filter, &QLineEdit::textChanged, this, [this] { OnFilterChanged(); });

    m_export = new CTButtonPicture(this);
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->SetButtonImages(Skin().buttonSearch, Skin().buttonSearch, Skin().buttonSearch,
                              Skin().buttonSearch);
    CTButtonPicture::SetupButton(*m_export, Tr("Export"));
    m_export->setGeometry(du.Rect(349, 4, 40, 18));
    m_export->setCursor(Qt::PointingHandCursor);
    connect(m_export, &QPushButton::clicked, this, [this] { OnExport(); });

    m_grid = new QTableWidget(this);
    m_grid->setObjectName(QStringLiteral("historyGrid"));
    m_grid->setGeometry(du.Rect(7, 25, 389, 309));
    m_grid->verticalHeader()->hide();
    m_grid->setColumnCount(static_cast<int>(std::size(kColumns)));
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setWordWrap(false);
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setTabKeyNavigation(false);
    m_grid->setStyleSheet(
        QStringLiteral("QTableWidget { background-color: %1; border: none; gridline-color: %2; }"
                       "QHeaderView::section { background-color: %3; color: %4; border: none;"
                       " border-bottom: 1px solid %2; padding: 4px; }")
            .arg(ToQColor(s.childBkColor).name(), ToQColor(s.lineColor).name(),
                 ToQColor(s.gridTitleBkColor).name(), ToQColor(s.gridTitleTextColor).name()));
    // The headers are translated once here and are not updated if the language changes later.
    QStringList headers;
    for (const auto& column : kColumns)
        headers << Tr(column.header);
    m_grid->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c)
        m_grid->setColumnWidth(c, kColumns[c].width);
    // The last column, Files, takes whatever width the others leave.
    m_grid->horizontalHeader()->setStretchLastSection(true);

    m_count = new CTStatic(this);
    m_count->setObjectName(QStringLiteral("historyCount"));
    m_count->SetupStaticFromSettings(s);
    m_count->SetTextColor(s.staticTextNumberColor);
    m_count->setGeometry(du.Rect(7, 346, 389, 12));
}

void CHistoryPage::RefreshPage() {
    List(true);
}

void CHistoryPage::OnFilterChanged() {
    List(false);
}

void CHistoryPage::List(bool reconnect) {
    StationHistory* history = CurrentStationHistory();
    const HistoryView::Listing listing =
        m_view.List(history, m_filter->text().toStdString(), reconnect);
    m_records = listing.records;

    m_grid->setUpdatesEnabled(false);
    // clearContents deletes the old items. setRowCount then sizes the grid to the new listing, and
    // an empty result leaves zero rows.
    m_grid->clearContents();
    m_grid->setRowCount(static_cast<int>(m_records.size()));
    for (int r = 0; r < static_cast<int>(m_records.size()); ++r) {
        const std::vector<std::string> columns =
            HistoryView::Columns(m_records[static_cast<std::size_t>(r)]);
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            const std::string& text = columns[static_cast<std::size_t>(c)];
            const QString shown =
                c == kOutcomeColumn ? Tr(text.c_str()) : QString::fromStdString(text);
            // The grid takes ownership of each new item.
            m_grid->setItem(r, c, new QTableWidgetItem(shown));
        }
    }
    m_grid->setUpdatesEnabled(true);

    QString count;
    // The first matching case decides the message. If no history is installed, it says there is
    // none. A shared listing counts every station. A failed shared history falls back to this
    // station's records and says so: with 12 records and a non-empty sharedError, the text is "12
    // attempts of this station: the shared history cannot be reached". Otherwise it shows a plain
    // count.
    if (history == nullptr)
        count = Tr("No provisioning history");
    else if (listing.shared)
        count = Tr("%1 attempts of every station").arg(m_records.size());
    else if (!listing.sharedError.empty())
        count = Tr("%1 attempts of this station: the shared history cannot be reached")
                    .arg(m_records.size());
    else
        count = Tr("%1 attempts").arg(m_records.size());
    m_count->setText(count);
    // The tooltip carries the shared error text. An empty error clears any earlier tooltip.
    m_count->setToolTip(QString::fromStdString(listing.sharedError));
}

void CHistoryPage::OnExport() {
    const QString path =
        FileChooser::GetSaveFileName(this, QStringLiteral("Files (*.csv);;All files (*)"));
    // An empty path returns without writing anything.
    if (path.isEmpty())
        return;
    // Only a failed write is reported. A success is silent.
    if (!HistoryView::WriteCsv(path.toStdString(), m_records))
        ShowMessage(TranslateText(std::string("The list cannot be written to this file!")));
}
