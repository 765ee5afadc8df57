#pragma once

#include "controls/CTPage.h"
#include "history/HistoryRecord.h"
#include "station/HistoryView.h"

#include <vector>

class CTButtonPicture;
class CTEdit;
class CTStatic;
class QTableWidget;

// The provisioning history in the window: a filter (a MAC address, else a
// PPPoE user, LOID or SSID), the attempts it finds newest first, and Export,
// which writes them as CSV. It reads the installed StationHistory (the
// shared history when one is set, else this station's); HistoryView does the
// work, the page only shows it.
class CHistoryPage : public CTPage {
    Q_OBJECT
public:
    explicit CHistoryPage(QWidget* parent);

    // On show: lists again, trying a shared history that failed before.
    void RefreshPage() override;
    void ShowListPage(int) override {}

    void OnFilterChanged();
    // Asks for a file (FileChooser) and writes the listed attempts into it.
    void OnExport();

    CTEdit* FilterEdit() const { return m_filter; }
    QTableWidget* Grid() const { return m_grid; }
    CTStatic* CountText() const { return m_count; }
    CTButtonPicture* ExportButton() const { return m_export; }
    const std::vector<HistoryRecord>& Listed() const { return m_records; }

private:
    void List(bool reconnect);

    HistoryView m_view;
    std::vector<HistoryRecord> m_records;
    CTEdit* m_filter = nullptr;
    QTableWidget* m_grid = nullptr;
    CTStatic* m_count = nullptr;
    CTButtonPicture* m_export = nullptr;
};
