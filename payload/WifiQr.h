#pragma once

#include <string>
#include <vector>

// The Wi-Fi join text that phones read from a QR code, and its QR matrix.

// "WIFI:T:WPA;S:<ssid>;P:<key>;;" with \ ; , : " escaped by a backslash;
// without a key "WIFI:T:nopass;S:<ssid>;;".
std::string WifiJoinText(const std::string& ssid, const std::string& key);

// A QR code's modules, row by row, true for dark; width modules a side.
struct QrMatrix {
    int width = 0;
    std::vector<bool> dark;

    bool Dark(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};

// The QR code of text (byte mode, error correction M); width 0 when the
// text does not fit a QR code.
QrMatrix EncodeQr(const std::string& text);
