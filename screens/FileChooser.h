#pragma once

#include <QString>

class QWidget;

// The file choosers of the pages and dialogs. A test answers it in advance with
// setNextFileName (an empty name answers Cancel); otherwise QFileDialog asks.
namespace FileChooser {

// filter in Qt form, e.g. "Files (*.xml);;All files (*)", in English: the
// chooser shows the language file's text for it. Empty on cancel.
QString GetOpenFileName(QWidget* parent, const QString& filter);
// The same for a file to write (QFileDialog asks before replacing one).
QString GetSaveFileName(QWidget* parent, const QString& filter);

void setNextFileName(const QString& path);
// The filter of the last chooser opened, as shown (tests check it).
QString lastFilter();

} // namespace FileChooser
