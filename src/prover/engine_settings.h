// The search settings of the first-order engine as one table: each row is a
// setting's name, the kind of value it takes, its default, the values it
// allows, a line of meaning, the measurement behind its default, and how a
// value goes into `Options` (engine.h). A default-made `Options` holds the
// table's defaults; C++ callers and the bindings set a setting by its name
// through `set_setting`, which checks the value as the table says. The
// Python settings record and its type stub are made from the rows when the
// package is imported and built; the option table of docs/engine.md is
// written from them by scripts/settings_table.py, and
// tests/test_engine_settings.py fails while the page's table differs from
// the rows. Adding a setting is one row here, its use in the engine and a
// run of that script.
//
// Settings that once were and are no more (removed, or renamed) are listed
// too, so that a configuration naming one gets an error that says so.
#pragma once

#include "prover/engine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv {
namespace fol {

// The kinds of value a setting takes: on or off (Flag), one of the row's
// texts (Choice), a real number (Number), an integer (Count), or three pick
// counts (goal, weight, age).
enum class SettingKind : uint8_t { Flag, Choice, Number, Count, Picks };

using PickCounts = std::array<int64_t, 3>;
// A setting's value, the alternative of its kind: bool (Flag), std::string
// (Choice), double (Number), int64_t (Count), PickCounts (Picks).
using SettingValue = std::variant<bool, std::string, double, int64_t, PickCounts>;

struct SearchSetting {
    const char *name;
    SettingKind kind;
    SettingValue initial;              // the default
    std::vector<const char *> choices;  // Choice: the texts it takes, in the order of the enum they stand for
    // Number, Count, Picks: the values it takes, as the docs say them, and
    // what a refused value is told it must be (after the setting's name).
    const char *allowed;
    const char *refusal;
    // Number, Count, Picks: whether a value of the kind is allowed (null:
    // every one).
    bool (*accepts)(const SettingValue &);
    // Puts an allowed value into the options (a choice as its index in
    // `choices`, an int64_t).
    void (*apply)(Options &, const SettingValue &);
    const char *meaning;
    // The measurement behind the default: what was measured, on which
    // problems, with which figures.
    const char *measured;
};

// The rows, in the order the settings record lists its fields.
const std::vector<SearchSetting> &search_settings();
// The row of `name`, or null.
const SearchSetting *find_setting(std::string_view name);

// A setting no longer there: its name, and why (naming what replaced it).
struct RetiredSetting {
    const char *name;
    const char *why;
};
const std::vector<RetiredSetting> &retired_settings();
// "<name> is no longer a setting of the engine: <why>".
std::string retired_message(const RetiredSetting &r);

// The values a setting allows, as the docs list them.
std::string allowed_text(const SearchSetting &s);
// A value as a message shows it when the caller gives no text of its own.
std::string value_text(const SettingValue &v);

// Sets setting `s` of `o` to `value`. Throws TypeError("<name> must be
// <kind>") for a value of another kind, ValueError("<name> <refusal>, got
// <shown>") for one the row refuses; `shown` gives the value's text for the
// message (null: value_text).
void set_setting(Options &o, const SearchSetting &s, const SettingValue &value,
                 const std::function<std::string()> &shown = {});
// The same by name; TypeError naming the setting when there is none of that
// name (with retired_message for a retired one).
void set_setting(Options &o, std::string_view name, const SettingValue &value);

}  // namespace fol
}  // namespace orv
