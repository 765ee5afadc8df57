/*
 * Checks device parameter records against the rules a device accepts before the records are
 * written into its configuration. ValidateRecord tests one record against the template record in a
 * fixed order, stops at the first broken rule, and either shows it or stores it through Refuse.
 * FindDuplicateAccounts then looks across records for a MAC, PPPoE user name or LOID given to two
 * devices. ValidateParameterRecords stops at the first problem and shows it, while
 * FindParameterRuleFailures collects one failure per record plus every duplicate. The template
 * decides which WAN connections need a VLAN id or a PPPoE account, and whether the 5 GHz fields
 * count.
 */
#include "payload/ParameterRules.h"

#include "base/MacAddress.h"
#include "base/MessageSeam.h"
#include "base/Settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

// Counts UTF-8 bytes per UTF-16 unit: 1 below 0x80, 2 below 0x800, else 3. So "é" counts 2, "中"
// counts 3 and "aé中" counts 6.
int Utf8Length(const QString& text) {
    int n = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
    }
    return n;
}

// True for a code unit in the range 0x4E00..0x9FA5 or for one of the listed punctuation marks; the
// static_assert keeps the list at 33 entries.
bool IsChineseChar(char16_t u) {
    static constexpr char16_t kMarks[] = {
        0x3002, 0xFF1F, 0xFF01, 0xFF0C, 0x3001, 0xFF1B, 0xFF1A, 0x201C, 0x201D, 0x2018, 0x2019,
        0xFF08, 0xFF09, 0x300A, 0x300B, 0x3008, 0x3009, 0x3010, 0x3011, 0x300E, 0x300F, 0x300C,
        0x300D, 0xFE43, 0xFE44, 0x3014, 0x3015, 0x2026, 0x2014, 0xFF5E, 0xFE4F, 0xFFE5, 0x00B7};
    static_assert(std::size(kMarks) == 33);
    if (u >= 0x4E00 && u <= 0x9FA5)
        return true;
    return std::find(std::begin(kMarks), std::end(kMarks), u) != std::end(kMarks);
}

int NumberValue(std::string_view text) {
    return TextToInt(text);
}

namespace {

bool IsLetter(char16_t u) {
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}
bool IsDigit(char16_t u) {
    return u >= '0' && u <= '9';
}
bool IsOneOf(char16_t u, std::u16string_view set) {
    return set.find(u) != std::u16string_view::npos;
}

// Empty text passes here; the length tests of the callers refuse it.
bool PppCharsOk(const QString& text) {
    for (QChar c : text) {
        if (IsOneOf(c.unicode(), u"&`()|\\<>;'\""))
            return false;
    }
    return true;
}

// Only ASCII letters, digits and . : - _ / @ pass; empty text passes.
bool GponCharsOk(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!IsLetter(u) && !IsDigit(u) && !IsOneOf(u, u".:-_/@"))
            return false;
    }
    return true;
}

} // namespace

bool IsValidPppUser(const QString& text) {
    if (!PppCharsOk(text))
        return false;
    // The limit is on UTF-8 bytes, not characters: 32 two-byte characters make 64 bytes and fail
    // the 63 limit.
    const int n = Utf8Length(text);
    return n >= 1 && n <= 63;
}

bool IsValidPppPassword(const QString& text) {
    if (!PppCharsOk(text))
        return false;
    const int n = Utf8Length(text);
    return n >= 1 && n <= 29;
}

// A space or any character that IsChineseChar accepts is refused anywhere in the name, and the 32
// limit is in UTF-8 bytes.
bool IsValidSsid(const QString& text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (IsChineseChar(c.unicode()) || c.unicode() == u' ')
            return false;
    }
    const int n = Utf8Length(text);
    return n >= 1 && n <= 32;
}

bool IsValidWlanPsk(const QString& text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0x7F || IsOneOf(u, u"\\'\""))
            return false;
    }
    // By this point every character is ASCII, so the character count equals the byte count; 7
    // characters fail and 8 pass.
    return text.size() >= 8 && text.size() <= 63;
}

// An empty LOID passes. Any other text must consist of ASCII letters, digits or the listed symbols
// and be at most 24 bytes long.
bool IsValidLoid(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!IsLetter(u) && !IsDigit(u) && !IsOneOf(u, u"`~!@#$%^&*()_+-=[]\\{}|;':\"<>,./"))
            return false;
    }
    return Utf8Length(text) <= 24;
}

// Empty text passes here; ValidateRecord separately refuses a password that has no LOID.
bool IsValidLoidPassword(const QString& text) {
    return GponCharsOk(text) && Utf8Length(text) <= 12;
}

// Empty text fails here, which is why ValidateRecord calls this only for a non-empty field.
bool IsValidPloamPassword(const QString& text) {
    if (!GponCharsOk(text))
        return false;
    const int n = Utf8Length(text);
    return n >= 1 && n <= 10;
}

// Unlike the LOID fields, this one is required: 1 to 30 ASCII characters with no space.
bool IsValidLoginPassword(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0x7F || u == u' ')
            return false;
    }
    return text.size() >= 1 && text.size() <= 30;
}

namespace {

template <std::size_t N> QString Wide(const char (&field)[N]) {
    const std::string_view t = FieldText(field);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

// A rule's failure: kept in failure when the caller collects them, else shown.
void Refuse(ParameterRuleFailure* failure, const std::string& column, const std::string& text) {
    // With failure set, only the column and message are filled; mac stays empty here and is added
    // by FindParameterRuleFailures.
    if (failure)
        *failure = ParameterRuleFailure{std::string(), column, text};
    else
        ShowMessage(text, MessageIcon::Exclamation, std::string());
}

template <typename... Args> std::string Format(const char* format, Args... args) {
    // The first call only measures. For "vid%d" with 3, n is 4, the buffer gets 5 bytes for the
    // terminator and is then cut back to 4. A length of zero or less gives empty text.
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Trimmed(std::string_view text) {
    // Every byte up to the space counts as blank, control characters included; UTF-8 bytes stay
    // because the comparison is unsigned.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Empty text is refused.
bool IsDigitsOnly(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first character of text that cannot stand inside an entry's value: the
// double quote ends the value early, and a line break or other control
// character splits or corrupts the line. 0 when there is none.
char UnwritableChar(std::string_view text) {
    // A NUL never reaches this loop, since FieldText stops at the terminator, so a return of 0 is
    // unambiguous.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '"' || u < 0x20 || u == 0x7F)
            return c;
    }
    return 0;
}

// Every value the rewrite puts into the device's copy must leave the line
// well formed. The rules above allow a double quote in some fields (LOID,
// SSID, login password) and control characters in most, and do not test
// every field the rewrite writes (a WAN connection without PPPoE, the radio
// fields of a sheet without radio columns, which are written when not empty).
bool WrittenTextsOk(const DeviceParams& r, const DeviceParams& t, const char* mac,
                    ParameterRuleFailure* failure) {
    struct Written {
        std::string column;
        std::string_view text;
    };
    std::vector<Written> written;
    // Every connection in use is listed whatever its channel mode; the 5 GHz fields are listed
    // only when the template is dual-band.
    const int wanCount = std::clamp(r.wanCount, 0, 10);
    for (int j = 0; j < wanCount; ++j) {
        written.push_back({Format("vid%d", j + 1), FieldText(r.vid[j])});
        written.push_back({Format("pppUser%d", j + 1), FieldText(r.pppUser[j])});
        written.push_back({Format("pppPassword%d", j + 1), FieldText(r.pppPassword[j])});
    }
    if (t.dualBand == 1) {
        written.push_back({"ssid_5g", FieldText(r.ssid5g)});
        written.push_back({"wlanPsk_5g", FieldText(r.wlanPsk5g)});
    }
    written.push_back({"ssid_2.4g", FieldText(r.ssid24g)});
    written.push_back({"wlanPsk_2.4g", FieldText(r.wlanPsk24g)});
    written.push_back({"loid", FieldText(r.loid)});
    written.push_back({"loidPassword", FieldText(r.loidPassword)});
    written.push_back({"ploamPassword", FieldText(r.ploamPassword)});
    written.push_back({"loginPassword", FieldText(r.loginPassword)});

    // Only the first bad field is reported: a double quote shows as '"' (U+0022) and a tab as
    // U+0009.
    for (const Written& w : written) {
        const char c = UnwritableChar(w.text);
        if (c == 0)
            continue;
        const auto u = static_cast<unsigned char>(c);
        const std::string shown = u == '"' ? Format("'\"' (U+%04X)", u) : Format("U+%04X", u);
        Refuse(failure, w.column,
               Format("The MAC:%s %s is invalid: the character %s cannot be written into the "
                      "configuration file!",
                      mac, w.column.c_str(), shown.c_str()));
        return false;
    }
    return true;
}

// Rules run in a fixed order: WAN connections first, then the radio, LOID, PLOAM and login fields.
// The first broken rule returns false. A field flagged as cut fails whenever its rule is tested,
// whatever its stored text.
bool ValidateRecord(const DeviceParams& r, const DeviceParams& t, bool wlanColumns,
                    ParameterRuleFailure* failure = nullptr) {
    const std::string macStr(FieldText(r.mac));
    const char* mac = macStr.c_str();
    const DeviceParamsOverflow& o = r.overflow;
    const int wanCount = std::clamp(r.wanCount, 0, 10);

    for (int j = 0; j < wanCount; ++j) {
        // The template's VLAN id decides: when NumberValue gives 0 for it, the connection's id is
        // not checked.
        if (NumberValue(FieldText(t.vid[j])) != 0) {
            const std::string_view text = FieldText(r.vid[j]);
            const int v = NumberValue(text);
            if (o.vid[j] || v < 1 || v > 4094) {
                Refuse(failure, Format("vid%d", j + 1),
                       Format("The MAC:%s vid%d value:%d is invalid. Please check that the "
                              "following rules are met:VLAN ID must be an integer ranging from 1 "
                              "to 4094!",
                              mac, j + 1, v));
                return false;
            }
            // The id is written into the file as it stands: "41abc", "+41"
            // or "4e3" would reach the device although their number passes.
            if (!IsDigitsOnly(text)) {
                // This message shows the text as written, because its number already passed.
                Refuse(failure, Format("vid%d", j + 1),
                       Format("The MAC:%s vid%d value:%s is invalid. Please check that the "
                              "following rules are met:VLAN ID must be an integer ranging from 1 "
                              "to 4094!",
                              mac, j + 1, std::string(text).c_str()));
                return false;
            }
        }
        // Only connections whose template channel mode is 2 need a PPPoE user and password. For
        // the others both may be anything, even empty, although WrittenTextsOk still checks their
        // characters.
        if (NumberValue(FieldText(t.channelMode[j])) == 2) {
            if (o.pppUser[j] || !IsValidPppUser(Wide(r.pppUser[j]))) {
                Refuse(failure, Format("pppUser%d", j + 1),
                       Format("The MAC:%s pppUser%d is invalid. Please check that the following "
                              "rules are met:userName must contain 1 to 63 characters, except "
                              "special characters &`()|\\<>;'\"",
                              mac, j + 1));
                return false;
            }
            if (o.pppPassword[j] || !IsValidPppPassword(Wide(r.pppPassword[j]))) {
                Refuse(failure, Format("pppPassword%d", j + 1),
                       Format("The MAC:%s pppPassword%d is invalid. Please check that the "
                              "following rules are met:must contain 1 to 29 characters, except "
                              "special characters &`()|\\<>;'\"",
                              mac, j + 1));
                return false;
            }
        }
    }

    // With wlanColumns false, every radio rule is skipped and only the character test of
    // WrittenTextsOk remains; the 5 GHz fields are tested only when the template's dualBand is 1.
    if (wlanColumns) {
        const bool dual = t.dualBand == 1;
        if (dual && (o.ssid5g || !IsValidSsid(Wide(r.ssid5g)))) {
            Refuse(failure, "ssid_5g",
                   Format("The MAC:%s ssid_5g is invalid. Please check that the following rules "
                          "are met:ssid_5G must contain 1 to 32 UTF-8 bytes.except Chinese or "
                          "empty!",
                          mac));
            return false;
        }
        if (o.ssid24g || !IsValidSsid(Wide(r.ssid24g))) {
            Refuse(failure, "ssid_2.4g",
                   Format("The MAC:%s ssid_2.4g is invalid. Please check that the following rules "
                          "are met:ssid_2.4G must contain 1 to 32 UTF-8 bytes.except Chinese or "
                          "empty!",
                          mac));
            return false;
        }
        if (dual && (o.wlanPsk5g || !IsValidWlanPsk(Wide(r.wlanPsk5g)))) {
            Refuse(failure, "wlanPsk_5g",
                   Format("The MAC:%s wlanPsk_5g is invalid. Please check that the following "
                          "rules are met:wlanPsk_5G must contain 8 to 63 ASCII characters, except "
                          "special characters \\ ' \" ",
                          mac));
            return false;
        }
        if (o.wlanPsk24g || !IsValidWlanPsk(Wide(r.wlanPsk24g))) {
            Refuse(failure, "wlanPsk_2.4g",
                   Format("The MAC:%s wlanPsk_2.4g is invalid. Please check that the following "
                          "rules are met\xEF\xBC\x9AwlanPsk_2.4G must contain 8 to 63 ASCII "
                          "characters, except special characters \\ ' \" ",
                          mac));
            return false;
        }
    }

    if (o.loid || !IsValidLoid(Wide(r.loid))) {
        // The rule text passes through snprintf, so its percent sign is written %% to print once.
        Refuse(failure, "loid",
               Format("The MAC:%s loidis is invalid. Please check that the following rules are "
                      "met\xEF\xBC\x9Aloid contains a maximum of 24 characters, including digits, "
                      "uppercase and lowercase letters, and special characters  "
                      "`~!@#$%%^&*()_+-=[]\\{}|;':\"<>,./",
                      mac));
        return false;
    }
    if (o.loidPassword || !IsValidLoidPassword(Wide(r.loidPassword))) {
        Refuse(failure, "loidPassword",
               Format("The MAC:%s loidPassword is invalid. Please check that the following rules "
                      "are met\xEF\xBC\x9Ato enter the loidPassword, you must first enter "
                      "loid;The 'loidPassword' support 12 characters, including digits, letters, "
                      "and special characters.:-_/@;",
                      mac));
        return false;
    }
    // The LOID password's own rule lets it stand alone, so its need for a LOID is tested here.
    if (FieldText(r.loid).empty() && !FieldText(r.loidPassword).empty()) {
        Refuse(failure, "loidPassword",
               Format("The MAC:%s to set loidPassword, you must set loid first.", mac));
        return false;
    }
    // An empty PLOAM password is allowed; only a non-empty one is measured.
    if (!FieldText(r.ploamPassword).empty() &&
        (o.ploamPassword || !IsValidPloamPassword(Wide(r.ploamPassword)))) {
        Refuse(failure, "ploamPassword",
               Format("The MAC:%s ploamPassword is invalid. Please check that the following rules "
                      "are met\xEF\xBC\x9AploamPassword must contain 1 to 10 characters, "
                      "including digits, letters, and special characters .:-_/@",
                      mac));
        return false;
    }
    if (o.loginPassword || !IsValidLoginPassword(Wide(r.loginPassword))) {
        Refuse(failure, "loginPassword",
               Format("The MAC:%s loginPassword is invalid. Please check that the following rules "
                      "are met\xEF\xBC\x9AloginPassword must contain 1 to 30 ASCII characters "
                      "without spaces,not allowed blank space!",
                      mac));
        return false;
    }
    // Reached only when every rule above passed.
    return WrittenTextsOk(r, t, mac, failure);
}

} // namespace

// Example: wanCount 3 with template channel modes "2", "1", "2" gives pppUser1 and pppUser3 when
// their fields are not empty, then loid when it is set.
std::vector<std::pair<std::string, std::string>> RecordAccounts(const DeviceParams& r,
                                                                const DeviceParams& t) {
    std::vector<std::pair<std::string, std::string>> accounts;
    const int wanCount = std::clamp(int(r.wanCount), 0, 10);
    for (int j = 0; j < wanCount; ++j) {
        if (NumberValue(FieldText(t.channelMode[j])) != 2)
            continue;
        const std::string_view user = FieldText(r.pppUser[j]);
        if (!user.empty())
            accounts.emplace_back(Format("pppUser%d", j + 1), std::string(user));
    }
    if (const std::string_view loid = FieldText(r.loid); !loid.empty())
        accounts.emplace_back("loid", std::string(loid));
    return accounts;
}

std::string DuplicateAccount::Message() const {
    // Example without MACs: "Row 5 loid value:abc repeats row 3 loid: an account can be given to
    // one device only!"
    const auto name = [](const std::string& mac, int row, bool first) {
        if (mac.empty())
            return Format(first ? "Row %d" : "row %d", row);
        return Format(first ? "The MAC:%s (row %d)" : "the MAC:%s (row %d)", mac.c_str(), row);
    };
    return name(secondMac, secondRow, true) + " " + secondColumn + " value:" + value + " repeats " +
           name(firstMac, firstRow, false) + " " + firstColumn +
           ": an account can be given to one device only!";
}

std::vector<DuplicateAccount> FindDuplicateAccounts(const std::vector<DeviceParams>& records,
                                                    const DeviceParams& t) {
    struct Seen {
        std::size_t index;
        std::string column;
    };
    // Keyed by kind and value: a PPPoE user name and a LOID never collide.
    std::map<std::pair<int, std::string>, Seen> seen;
    std::vector<DuplicateAccount> found;
    const auto rowOf = [&](std::size_t k) {
        // The record's own row when it is known, else its 1-based position in records.
        return records[k].row > 0 ? int(records[k].row) : int(k) + 1;
    };
    for (std::size_t k = 0; k < records.size(); ++k) {
        const DeviceParams& r = records[k];
        // Kinds: 0 is the MAC, 1 a PPPoE user name and 2 a LOID.
        std::vector<std::tuple<int, std::string, std::string>> keys;
        const std::string macText = Trimmed(FieldText(r.mac));
        if (!macText.empty()) {
            // Any spelling of one MAC is one device.
            const std::optional<MacAddress> mac = MacAddress::Parse(macText);
            // A MAC that does not parse is compared as its trimmed text.
            keys.emplace_back(0, "mac", mac ? mac->Text() : macText);
        }
        std::set<std::pair<int, std::string>> own;
        for (auto& [column, value] : RecordAccounts(r, t))
            keys.emplace_back(column == "loid" ? 2 : 1, column, value);
        for (auto& [kind, column, value] : keys) {
            // One record using one user name on two connections gives it to
            // one device: not a duplicate.
            if (!own.emplace(kind, value).second)
                continue;
            // The first record to use a value stays its owner, so when three records share a LOID,
            // both later ones are reported against the first, not against each other.
            const auto [it, fresh] = seen.try_emplace({kind, value}, Seen{k, column});
            if (fresh)
                continue;
            const DeviceParams& first = records[it->second.index];
            DuplicateAccount d;
            d.firstRow = rowOf(it->second.index);
            d.secondRow = rowOf(k);
            d.firstMac = Trimmed(FieldText(first.mac));
            d.secondMac = macText;
            d.firstColumn = it->second.column;
            d.secondColumn = column;
            // For a MAC, the second record's trimmed text is shown as written there, not
            // normalised.
            d.value = kind == 0 ? d.secondMac : value;
            found.push_back(std::move(d));
        }
    }
    return found;
}

// Stops at the first record that breaks a rule, which Refuse shows. Duplicates are looked for only
// when every record passes, and only the first duplicate is shown.
bool ValidateParameterRecords(const std::vector<DeviceParams>& records,
                              const DeviceParams& templateParams, bool wlanColumns) {
    for (const DeviceParams& r : records) {
        if (!ValidateRecord(r, templateParams, wlanColumns))
            return false;
    }
    const std::vector<DuplicateAccount> duplicates = FindDuplicateAccounts(records, templateParams);
    if (!duplicates.empty()) {
        ShowMessage(duplicates.front().Message(), MessageIcon::Exclamation, std::string());
        return false;
    }
    return true;
}

std::vector<ParameterRuleFailure>
FindParameterRuleFailures(const std::vector<DeviceParams>& records,
                          const DeviceParams& templateParams, bool wlanColumns) {
    std::vector<ParameterRuleFailure> failures;
    // Each record yields at most one rule failure, its first; duplicates are added for all
    // records, including those that failed a rule.
    for (const DeviceParams& r : records) {
        ParameterRuleFailure failure;
        if (!ValidateRecord(r, templateParams, wlanColumns, &failure)) {
            // The record's MAC is taken untrimmed from its field.
            failure.mac = std::string(FieldText(r.mac));
            failures.push_back(std::move(failure));
        }
    }
    for (const DuplicateAccount& d : FindDuplicateAccounts(records, templateParams))
        failures.push_back({d.secondMac, d.secondColumn, d.Message()});
    return failures;
}
