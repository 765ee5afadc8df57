#include "payload/ConfigXml.h"

#include "base/FileUtil.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/ProgramDirectory.h"
#include "base/SafeFile.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kClose = "\"/>";

// Every read of a template stops past the chooser's limit, so a file that
// grew after it was chosen is refused rather than read without bound.
constexpr std::size_t kMaxTemplateRead = static_cast<std::size_t>(kMaxTemplateBytes);

bool Contains(std::string_view line, std::string_view pattern) {
    return line.find(pattern) != std::string_view::npos;
}

// The text after pattern up to the next closing sequence; empty when the
// pattern is there but not closed. nullopt when the pattern is absent.
std::optional<std::string_view> ValueAfter(std::string_view line, std::string_view pattern) {
    std::size_t at = line.find(pattern);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t from = at + pattern.size();
    std::size_t close = line.find(kClose, from);
    if (close == std::string_view::npos)
        return std::string_view{};
    return line.substr(from, close - from);
}

} // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

void ParseTemplateText(std::string_view text, DeviceParams& p) {
    ZeroDeviceParams(p);
    bool seenWlan1 = false;
    bool seenWlan0 = false;
    bool inWanTable = false;
    bool seenLoidOld = false;
    bool seenLoidPasswordOld = false;
    std::optional<std::string_view> plainLoid;
    std::optional<std::string_view> plainLoidPassword;
    DeviceParamsOverflow& o = p.overflow;

    for (std::string_view line : SplitLines(text)) {
        if (Contains(line, "WLAN1_"))
            seenWlan1 = true;
        if (Contains(line, "WLAN_"))
            seenWlan0 = true;

        if (auto v = ValueAfter(line, R"(<Value Name="GPON_PLOAM_PASSWD" Value=")")) {
            SetField(p.ploamPassword, o.ploamPassword, *v);
            continue;
        }
        if (auto v = ValueAfter(line, R"(<Value Name="LOID_PASSWD_OLD" Value=")")) {
            SetField(p.loidPassword, o.loidPassword, *v);
            seenLoidPasswordOld = true;
            continue;
        }
        if (auto v = ValueAfter(line, R"(<Value Name="LOID_OLD" Value=")")) {
            SetField(p.loid, o.loid, *v);
            seenLoidOld = true;
            continue;
        }
        // A template without the _OLD entries carries its LOID in the plain
        // entries, which the rewrite replaces as well: the sheet must show them.
        if (!plainLoidPassword)
            plainLoidPassword = ValueAfter(line, R"(<Value Name="LOID_PASSWD" Value=")");
        if (!plainLoid)
            plainLoid = ValueAfter(line, R"(<Value Name="LOID" Value=")");
        if (auto v = ValueAfter(line, R"(<Value Name="SUSER_PASSWORD" Value=")")) {
            SetField(p.loginPassword, o.loginPassword, *v);
            continue;
        }

        if (Contains(line, "ATM_VC_TBL") && p.wanCount < 10)
            inWanTable = true;
        if (!inWanTable || p.wanCount >= 10)
            continue;
        const int j = p.wanCount;
        if (auto v = ValueAfter(line, R"(<Value Name="WanName" Value=")"))
            SetField(p.wanName[j], o.wanName[j], *v);
        else if (auto v = ValueAfter(line, R"(<Value Name="vid" Value=")"))
            SetField(p.vid[j], o.vid[j], *v);
        else if (auto v = ValueAfter(line, R"(<Value Name="pppPasswd" Value=")"))
            SetField(p.pppPassword[j], o.pppPassword[j], *v);
        else if (auto v = ValueAfter(line, R"(<Value Name="pppUser" Value=")"))
            SetField(p.pppUser[j], o.pppUser[j], *v);
        else if (auto v = ValueAfter(line, R"(<Value Name="ChannelMode" Value=")")) {
            SetField(p.channelMode[j], o.channelMode[j], *v);
            ++p.wanCount;
        }
    }
    if (!seenLoidOld && plainLoid)
        SetField(p.loid, o.loid, *plainLoid);
    if (!seenLoidPasswordOld && plainLoidPassword)
        SetField(p.loidPassword, o.loidPassword, *plainLoidPassword);
    p.dualBand = (seenWlan1 && seenWlan0) ? 1 : 0;
}

bool ParseTemplateXml(const std::string& templatePath, DeviceParams& params) {
    ZeroDeviceParams(params);
    std::optional<std::string> bytes = ReadWholeFile(templatePath, kMaxTemplateRead);
    if (!bytes)
        return false;
    ParseTemplateText(*bytes, params);
    return true;
}

namespace {

// One line of the rewrite: either kept or replaced by "  <Value Name="NAME"
// Value="field"/>".
class LineRewriter {
public:
    explicit LineRewriter(std::string_view line) : line_(line) {}

    // Replaces the line when it holds the entry NAME; true when it did.
    template <std::size_t N> bool Entry(std::string_view name, const char (&field)[N]) {
        if (done_)
            return false;
        if (!HasEntry(name))
            return false;
        replacement_ = "  <Value Name=\"";
        replacement_.append(name);
        replacement_ += "\" Value=\"";
        replacement_.append(FieldText(field));
        replacement_.append(kClose);
        done_ = replaced_ = true;
        return true;
    }

    // The same for a radio entry, which keeps the template's line when the
    // device has no value for it: a sheet without radio columns carries none,
    // and no radio runs with an empty SSID or key. The entry still counts as
    // found, so the counts of SSIDs and tables run as for a replaced one.
    template <std::size_t N> bool RadioEntry(std::string_view name, const char (&field)[N]) {
        if (!FieldText(field).empty())
            return Entry(name, field);
        if (done_ || !HasEntry(name))
            return false;
        done_ = true;
        return true;
    }

    bool HasEntry(std::string_view name) const {
        std::string pattern = "<Value Name=\"";
        pattern.append(name);
        pattern += "\" Value";
        return Contains(line_, pattern);
    }

    bool Done() const { return done_; }
    void AppendTo(std::string& out) const {
        if (replaced_)
            out += replacement_;
        else
            out.append(line_);
        out += "\r\n";
    }

private:
    std::string_view line_;
    std::string replacement_;
    bool done_ = false;
    bool replaced_ = false;
};

} // namespace

std::string RewriteTemplateText(std::string_view text, const DeviceParams& d, int dualBand) {
    int ssidCount = 0;
    int wpaCount = 0;
    bool inTable1 = false;
    bool seenTable1 = false;
    bool inTable0 = false;
    bool seenTable0 = false;
    bool inWanTable = false;
    int wanIndex = 0;
    const int wanCount = d.wanCount < 0 ? 0 : (d.wanCount > 10 ? 10 : d.wanCount);

    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (std::string_view line : SplitLines(text)) {
        LineRewriter r(line);

        // GPON and login entries.
        r.Entry("GPON_PLOAM_PASSWD", d.ploamPassword) ||
            r.Entry("LOID_PASSWD_OLD", d.loidPassword) || r.Entry("LOID_OLD", d.loid) ||
            r.Entry("LOID_PASSWD", d.loidPassword) || r.Entry("LOID", d.loid) ||
            r.Entry("SUSER_PASSWORD", d.loginPassword);

        // Radio entries. The first radio has no "WLAN1_" prefix: it is the
        // 5 GHz radio of a dual-band device, the only (2.4 GHz) radio otherwise.
        if (!r.Done() && dualBand == 1) {
            r.RadioEntry("WSC_PSK", d.wlanPsk5g) || r.RadioEntry("WLAN1_WSC_PSK", d.wlanPsk24g) ||
                r.RadioEntry("WLAN1_WPA_PSK", d.wlanPsk24g) ||
                r.RadioEntry("WLAN1_SSID", d.ssid24g) || r.RadioEntry("WLAN_WPA_PSK", d.wlanPsk5g);
            if (!r.Done() && ssidCount == 0 && r.RadioEntry("SSID", d.ssid5g))
                ++ssidCount;
            if (!r.Done()) {
                if (Contains(line, "WLAN1_MBSSIB_TBL") && !seenTable1)
                    inTable1 = seenTable1 = true;
                if (inTable1) {
                    r.RadioEntry("wscPsk", d.wlanPsk24g) || r.RadioEntry("ssid", d.ssid24g);
                    if (!r.Done() && r.RadioEntry("wpaPSK", d.wlanPsk24g))
                        inTable1 = false;
                }
            }
            if (!r.Done()) {
                if (Contains(line, "WLAN_MBSSIB_TBL") && !seenTable0)
                    inTable0 = seenTable0 = true;
                if (inTable0) {
                    r.RadioEntry("wscPsk", d.wlanPsk5g) || r.RadioEntry("ssid", d.ssid5g);
                    if (!r.Done() && r.RadioEntry("wpaPSK", d.wlanPsk5g))
                        inTable0 = false;
                }
            }
        } else if (!r.Done()) {
            if (ssidCount == 0 && r.RadioEntry("ssid", d.ssid24g))
                ++ssidCount;
            if (!r.Done() && wpaCount == 0 && r.RadioEntry("WLAN_WPA_PSK", d.wlanPsk24g))
                ++wpaCount;
            if (!r.Done()) {
                if (Contains(line, "WLAN_MBSSIB_TBL") && !seenTable0)
                    inTable0 = seenTable0 = true;
                if (inTable0) {
                    r.RadioEntry("wscPsk", d.wlanPsk24g) || r.RadioEntry("ssid", d.ssid24g);
                    if (!r.Done() && r.RadioEntry("wpaPSK", d.wlanPsk24g))
                        inTable0 = false;
                }
            }
        }

        // WAN entries, counted as the template's parse counts them: the first
        // "ATM_VC_TBL" opens the connections and each "ChannelMode" entry
        // closes one, so every value goes to the connection whose sheet
        // columns it was read into. Connections beyond the device's count
        // keep the template's values.
        if (!r.Done()) {
            if (Contains(line, "ATM_VC_TBL"))
                inWanTable = true;
            if (inWanTable && wanIndex < wanCount) {
                const int j = wanIndex;
                r.Entry("vid", d.vid[j]) || r.Entry("pppPasswd", d.pppPassword[j]) ||
                    r.Entry("pppUser", d.pppUser[j]);
                if (!r.Done() && r.HasEntry("ChannelMode"))
                    ++wanIndex;
            }
        }
        r.AppendTo(out);
    }
    return out;
}

int FirstCrowdedLine(std::string_view text) {
    // Every name the parse reads or the rewrite may replace.
    static constexpr std::string_view kNames[] = {"GPON_PLOAM_PASSWD",
                                                  "LOID_PASSWD_OLD",
                                                  "LOID_OLD",
                                                  "LOID_PASSWD",
                                                  "LOID",
                                                  "SUSER_PASSWORD",
                                                  "WSC_PSK",
                                                  "WLAN1_WSC_PSK",
                                                  "WLAN1_WPA_PSK",
                                                  "WLAN1_SSID",
                                                  "WLAN_WPA_PSK",
                                                  "SSID",
                                                  "ssid",
                                                  "wscPsk",
                                                  "wpaPSK",
                                                  "WanName",
                                                  "vid",
                                                  "pppPasswd",
                                                  "pppUser",
                                                  "ChannelMode"};
    constexpr std::string_view kOpen = "<Value Name=\"";
    int number = 0;
    for (std::string_view line : SplitLines(text)) {
        ++number;
        int entries = 0;
        bool known = false;
        for (std::size_t at = line.find(kOpen); at != std::string_view::npos;
             at = line.find(kOpen, at + kOpen.size())) {
            ++entries;
            const std::size_t from = at + kOpen.size();
            const std::size_t quote = line.find('"', from);
            const std::string_view name = line.substr(
                from, quote == std::string_view::npos ? std::string_view::npos : quote - from);
            for (std::string_view n : kNames)
                known = known || n == name;
        }
        if (entries > 1 && known)
            return number;
    }
    return 0;
}

bool RewriteXml(const std::string& templatePath, const std::string& outputPath,
                const DeviceParams& device, int dualBand) {
    std::optional<std::string> bytes = ReadWholeFile(templatePath, kMaxTemplateRead);
    if (!bytes)
        return false;
    // A line holding more than one entry would lose the others when one is
    // replaced; such a template is refused when chosen, and again here should
    // the file have changed since.
    if (FirstCrowdedLine(*bytes) != 0)
        return false;
    const std::string out = RewriteTemplateText(*bytes, device, dualBand);

    // A new file renamed into place: a link planted at the name is replaced,
    // never written through, and a failed write leaves no partial copy.
    return WriteWholeFile(outputPath, out);
}

std::string DeviceXmlPath(const std::string& macText, const std::string& folder) {
    std::string name;
    for (char c : macText) {
        if (c != ':')
            name += c;
    }
    if (folder.empty())
        return GetProgramDirectory() + "ModifyXml/" + name + ".xml";
    return folder + (folder.back() == '/' ? "" : "/") + name + ".xml";
}

namespace {
// A MAC text that would lead the copy out of ModifyXml/ (or name no file).
bool IsUnsafeFileStem(const std::string& macText) {
    std::string stem;
    for (char c : macText) {
        if (c != ':')
            stem += c;
    }
    return stem.empty() || stem.find('/') != std::string::npos ||
           stem.find('\0') != std::string::npos || stem == "." || stem == "..";
}
} // namespace

bool BuildDeviceXml(const std::string& templatePath, bool useSheet, const DeviceParams& device,
                    const std::string& macText, int dualBand, std::string& outputPath,
                    const std::string& folder) {
    outputPath = DeviceXmlPath(macText, folder);
    const bool written =
        WriteDeviceXml(templatePath, useSheet, device, macText, dualBand, outputPath);
    // An unchanged copy's result is not tested: the transfer fails without it.
    if (!useSheet)
        return true;
    if (!written)
        ShowMessage(TranslateText(std::string("Modify New Xml file fail!")),
                    MessageIcon::Exclamation);
    return written;
}

bool WriteDeviceXml(const std::string& templatePath, bool useSheet, const DeviceParams& device,
                    const std::string& macText, int dualBand, const std::string& outputPath) {
    if (IsUnsafeFileStem(macText))
        return false;
    std::error_code ec;
    std::filesystem::remove(outputPath, ec);
    if (!useSheet) {
        const std::optional<std::string> bytes = ReadWholeFile(templatePath, kMaxTemplateRead);
        return bytes && WriteWholeFile(outputPath, *bytes);
    }
    return RewriteXml(templatePath, outputPath, device, dualBand);
}

bool CheckTemplateFile(const std::string& templatePath) {
    if (OpenedFileKind(templatePath) == FileKind::Other) {
        ShowMessage(TranslateText(std::string("Xml file is not a regular file!")),
                    MessageIcon::Exclamation);
        return false;
    }
    if (GetFileSize(templatePath) > kMaxTemplateBytes) {
        ShowMessage(TranslateText(std::string("Xml file cannot be larger than 300000 bytes!")),
                    MessageIcon::Exclamation);
        return false;
    }
    // A file that cannot be read is left to the template's parse to report.
    if (std::optional<std::string> bytes = ReadWholeFile(templatePath, kMaxTemplateRead)) {
        if (const int line = FirstCrowdedLine(*bytes); line != 0) {
            std::string text =
                TranslateText(std::string("Xml file line %d holds more than one entry!"));
            if (const std::size_t at = text.find("%d"); at != std::string::npos)
                text.replace(at, 2, std::to_string(line));
            ShowMessage(text, MessageIcon::Exclamation);
            return false;
        }
    }
    return true;
}

namespace {
template <std::size_t N>
bool RefuseCut(bool cut, const char (&)[N], const char* entry, int wan = 0) {
    if (!cut)
        return false;
    std::string text = "The template's entry ";
    text += entry;
    if (wan > 0)
        text += " of WAN connection " + std::to_string(wan);
    text += " is longer than " + std::to_string(N - 1) + " bytes!";
    ShowMessage(text, MessageIcon::Exclamation);
    return true;
}
} // namespace

bool CheckTemplateValues(const DeviceParams& t) {
    const DeviceParamsOverflow& o = t.overflow;
    if (RefuseCut(o.ploamPassword, t.ploamPassword, "GPON_PLOAM_PASSWD") ||
        RefuseCut(o.loidPassword, t.loidPassword, "LOID_PASSWD_OLD") ||
        RefuseCut(o.loid, t.loid, "LOID_OLD") ||
        RefuseCut(o.loginPassword, t.loginPassword, "SUSER_PASSWORD"))
        return false;
    for (int j = 0; j < 10; ++j) {
        if (RefuseCut(o.wanName[j], t.wanName[j], "WanName", j + 1) ||
            RefuseCut(o.vid[j], t.vid[j], "vid", j + 1) ||
            RefuseCut(o.pppUser[j], t.pppUser[j], "pppUser", j + 1) ||
            RefuseCut(o.pppPassword[j], t.pppPassword[j], "pppPasswd", j + 1) ||
            RefuseCut(o.channelMode[j], t.channelMode[j], "ChannelMode", j + 1))
            return false;
    }
    return true;
}
