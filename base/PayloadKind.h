#pragma once

#include <optional>

// What a job sends a device: the logo, the configuration copy, or both. The
// numbers are those of the job record and the batch reports.
enum class PayloadKind { Logo = 1, Config = 2, Both = 3 };

inline bool SendsLogo(PayloadKind kind) {
    return kind != PayloadKind::Config;
}
inline bool SendsConfig(PayloadKind kind) {
    return kind != PayloadKind::Logo;
}
inline int KindNumber(PayloadKind kind) {
    return static_cast<int>(kind);
}
// The kind of a stored number; nullopt outside 1..3.
inline std::optional<PayloadKind> KindFromNumber(int number) {
    if (number < 1 || number > 3)
        return std::nullopt;
    return static_cast<PayloadKind>(number);
}
// The kind of a chosen logo and/or template; nullopt when neither was chosen.
inline std::optional<PayloadKind> KindOf(bool logo, bool config) {
    if (logo && config)
        return PayloadKind::Both;
    if (logo)
        return PayloadKind::Logo;
    if (config)
        return PayloadKind::Config;
    return std::nullopt;
}
