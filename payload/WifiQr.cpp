/*
 * Builds the Wi-Fi join text a phone reads and encodes text as a grid of QR modules; WifiJoinText
 * escapes the SSID and key, and EncodeQr passes the bytes to libqrencode and copies each module
 * into a row-major bool vector.
 */
#include "payload/WifiQr.h"

#include <qrencode.h>

namespace {

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Example: "a;b" becomes "a\;b".
        if (c == '\\' || c == ';' || c == ',' || c == ':' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string WifiJoinText(const std::string& ssid, const std::string& key) {
    // An empty key selects the open-network form, with no password field.
    if (key.empty())
        return "WIFI:T:nopass;S:" + Escaped(ssid) + ";;";
    return "WIFI:T:WPA;S:" + Escaped(ssid) + ";P:" + Escaped(key) + ";;";
}

QrMatrix EncodeQr(const std::string& text) {
    QrMatrix matrix;
    // Version 0 lets the library pick the smallest QR version that fits the text.
    QRcode* code =
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
    // A failed encode leaves width 0 and no modules.
    if (code == nullptr)
        return matrix;
    matrix.width = code->width;
    matrix.dark.resize(static_cast<std::size_t>(code->width) * code->width);
    for (std::size_t i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return matrix;
}
