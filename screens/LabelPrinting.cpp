/*
 * Prints label rows one per page on a margin-free page cut to the label's size. It also routes the
 * choice of printer through a replaceable chooser, which falls back to QPrintDialog. The chooser
 * lives in a function-local static, so SetLabelPrinterChooser swaps it in and hands back the
 * previous one for restoring.
 */
#include "screens/LabelPrinting.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

namespace {
LabelPrinterChooser& Chooser() {
    static LabelPrinterChooser chooser;
    return chooser;
}
} // namespace

bool PrintLabels(QPrinter& printer, const LabelLayout& layout, const std::vector<LabelRow>& rows) {
    // With no rows the printer is left untouched and no painter is started, so an empty print
    // counts as done.
    if (rows.empty())
        return true;
    printer.setFullPage(true);
    printer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(layout.widthMm, layout.heightMm), QPageSize::Millimeter),
                    QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Millimetres become device pixels at the printer's resolution, e.g. a 50 mm wide label at 300
    // dpi gives 50 / 25.4 * 300 ≈ 590.6 pixels.
    const QRectF area(0, 0, layout.widthMm / 25.4 * printer.resolution(),
                      layout.heightMm / 25.4 * printer.resolution());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A new page comes before every label except the first, so three rows make exactly three
        // pages and none is left blank at the end.
        if (i > 0)
            printer.newPage();
        PaintLabel(painter, area, layout, rows[i]);
    }
    return painter.end();
}

LabelPrinterChooser SetLabelPrinterChooser(LabelPrinterChooser chooser) {
    LabelPrinterChooser previous = std::move(Chooser());
    Chooser() = std::move(chooser);
    return previous;
}

bool ChooseLabelPrinter(QPrinter& printer, QWidget* parent) {
    if (Chooser())
        return Chooser()(printer, parent);
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}
