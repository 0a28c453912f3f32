// Which names hold secrets, and hiding their values: the one name rule shared
// by the store's redacted view and the audit log's arguments.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin {

// A name is secret when, lower-cased, it contains any of these (plain substring).
inline constexpr std::array<std::string_view, 6> SECRET_HINTS = {"pass", "password", "secret",
                                                                 "token", "key", "pwd"};

// What a redacted argument shows instead of its value.
inline constexpr std::string_view REDACTED = "***";

bool is_secret_name(std::string_view name);

// How deep the walks over a caller's values descend (redaction, masking,
// the audit line); anything deeper is replaced whole by REDACTED. The
// transports refuse messages nested past 64 levels, so this only bounds the
// recursion, and what it cuts off is never shown unmasked.
inline constexpr std::size_t kMaxWalkDepth = 128;

// The value with every mapping member whose key is a secret name replaced by
// "***", whatever it held but null (no value given stays null); mappings and
// lists are walked to any depth.
nlohmann::ordered_json redact_by_name(const nlohmann::ordered_json& value);

}  // namespace tavrin
