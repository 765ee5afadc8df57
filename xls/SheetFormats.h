#pragma once

#include "xls/SheetGrid.h"

#include <QXmlStreamReader>
#include <string>

// The readers and writers of each format behind ReadSheetGridFromBytes and
// WriteSheetBytes. A reader fills grid from a file's bytes and, when it
// refuses, sets error to the reason.
bool ReadXlsGrid(const std::string& bytes, SheetGrid& grid, std::string& error);
bool ReadXlsxGrid(const std::string& bytes, SheetGrid& grid, std::string& error);
bool ReadOdsGrid(const std::string& bytes, SheetGrid& grid, std::string& error);
bool ReadCsvGrid(const std::string& bytes, SheetGrid& grid, std::string& error);

std::string WriteXlsxBytes(const SheetContent& content);
std::string WriteOdsBytes(const SheetContent& content);
std::string WriteCsvBytes(const SheetContent& content);

// The next token of xml; a document type declaration (which could declare
// entities to expand) and malformed XML are errors. False at the end of the
// document or on an error, error then set (empty at a clean end).
bool NextXmlToken(QXmlStreamReader& xml, const std::string& entry, std::string& error);

// The text of a cell for writing into XML: characters XML 1.0 cannot hold
// (control characters other than tab, line feed and carriage return) left out.
QString XmlSafeText(const std::string& text);
