#pragma once

#include "payload/LabelLayout.h"
#include "payload/UnitLabel.h"

#include <functional>
#include <vector>

class QPrinter;
class QWidget;

// Printing units' labels on the system's printers (CUPS, through Qt's print
// support), one label a page at the label's size.

// Prints rows on printer; false when the printer could not be started.
bool PrintLabels(QPrinter& printer, const LabelLayout& layout, const std::vector<LabelRow>& rows);

// Lets the operator choose the printer (QPrintDialog); false on Cancel. Tests
// replace it so that no dialog blocks them.
using LabelPrinterChooser = std::function<bool(QPrinter& printer, QWidget* parent)>;
LabelPrinterChooser SetLabelPrinterChooser(LabelPrinterChooser chooser);
bool ChooseLabelPrinter(QPrinter& printer, QWidget* parent);
