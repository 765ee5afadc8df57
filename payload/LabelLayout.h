#pragma once

#include <string>
#include <vector>

// How a unit's label looks, from Label.ini: the operator's own copy in the
// working folder, else the shipped one (FindResourceFile); every key has a
// default, so a missing file or key leaves the default label.
//
// [Label]  WidthMm, HeightMm, MarginMm, FontName, FontSizePt, QrSizeMm (0: no
//          QR code)
// [Lines]  Line1 .. Line20: texts with the fields {MAC}, {SSID}, {KEY},
//          {SSID5G}, {KEY5G}, {LOGIN_PASSWORD}, {LOID}, {PPPOE_USER1}
struct LabelLayout {
    double widthMm = 60;
    double heightMm = 40;
    double marginMm = 2;
    std::string fontName = "DejaVu Sans";
    double fontSizePt = 7;
    double qrSizeMm = 24;
    std::vector<std::string> lines;
};

LabelLayout LoadLabelLayout(const std::string& programDirectory);
// The same from the bytes of a Label.ini.
LabelLayout LabelLayoutFromBytes(const std::string& bytes);
