/*
 * Reads the daemon's settings from one section of an INI file, guided by a table of rules.
 * SetDefaults() belongs before ReadSettingsFile(), which replaces just the values the file gives
 * in usable form. Values are held as unsigned long, a boolean as 0 or 1 and an address in host
 * byte order, each with a flag for whether it came from the file. An unusable value is reported
 * and does not fail the read.
 */
#include "DaemonSettings.h"

#include "zvini/zvini.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace vantreld_settings {

const char kSection[] = "VANTRELD";

// Rows are looked up with the SettingId as index, so they must stand in the order of that enum.
// After key and kind come the default, the lowest and the highest value; ReadSetting() applies
// these limits to the Number kind alone.
const SettingRule kSettingRules[kSettingCount] = {
    {"ServiceLocatorPort", SettingKind::Port, 3580, 0, 0xFFFFFFFFul},
    {"AcceptLocalOnly", SettingKind::Boolean, 0, 0, 1},
    {"ModifyLocalOnly", SettingKind::Boolean, 1, 0, 1},
    {"MaxTableMegabytes", SettingKind::Number, 64, 1, 4096},
    {"MaxReplyMegabytes", SettingKind::Number, 64, 1, 4096},
    {"LocalSlotReserve", SettingKind::Number, 64, 0, 256},
    {"ChangeLogEntries", SettingKind::Number, 100000, 0, 10000000},
    {"ChangeLogMegabytes", SettingKind::Number, 16, 1, 1024},
    {"OperatorPort", SettingKind::Number, 3581, 0, 65535},
    {"OperatorAddress", SettingKind::Address, 0x7F000001ul, 0, 0xFFFFFFFFul},
    {"OperatorConnections", SettingKind::Number, 64, 1, 1024},
};

namespace {

const size_t kMaxShownValue = 200;

bool IsTableKey(const char* key) {
    // Letter case is ignored, so a known key in other capitals is not reported as misspelt.
    for (const SettingRule& rule : kSettingRules)
        if (strcasecmp(rule.key, key) == 0)
            return true;
    return false;
}

// The value as the file gives it, cut for a message line.
void ShownValue(const char* text, char* shown, size_t size) {
    // A null text becomes an empty string, which ReadSetting() treats as a key without a value.
    snprintf(shown, size, "%.*s", int(kMaxShownValue), text ? text : "");
}

// Reads one setting; reports and keeps the current value when the file's
// value cannot be used.
void ReadSetting(IniHandle document, const char* path, SettingId id, SettingValues& values,
                 const Reporter& reporter) {
    const SettingRule& rule = kSettingRules[id];
    if (IniItemExists(document, kSection, rule.key) != 1)
        return; // absent: the default, nothing to say
    const char* text = nullptr;
    IniGetPointerToString(document, kSection, rule.key, &text);
    char shown[kMaxShownValue + 1];
    ShownValue(text, shown, sizeof shown);
    char current[32];
    // Formatted before anything is changed, so the messages name the value that stays in force.
    FormatValue(id, values.value[id], current, sizeof current);
    // This also catches a null text, which inet_pton below could not take.
    if (shown[0] == '\0') {
        reporter("%s: %s has no value; using %s", path, rule.key, current);
        return;
    }

    if (rule.kind == SettingKind::Boolean) {
        int flag = 0;
        if (IniGetBoolean(document, kSection, rule.key, &flag) != 1) {
            reporter("%s: %s = %s is not a boolean (True or False); using %s", path, rule.key,
                     shown, current);
            return;
        }
        values.value[id] = flag ? 1 : 0;
        values.fromFile[id] = true;
        return;
    }
    if (rule.kind == SettingKind::Address) {
        struct in_addr address;
        // Takes four decimal parts and nothing else: a host name or the short form 127.1 is
        // refused.
        if (inet_pton(AF_INET, text, &address) != 1) {
            reporter("%s: %s = %s is not an IPv4 address; using %s", path, rule.key, shown,
                     current);
            return;
        }
        values.value[id] = ntohl(address.s_addr);
        values.fromFile[id] = true;
        return;
    }
    unsigned int number = 0;
    if (IniGetUInt(document, kSection, rule.key, &number) != 1) {
        reporter("%s: %s = %s is not %s; using %s", path, rule.key, shown,
                 rule.kind == SettingKind::Port ? "a port number" : "a whole number", current);
        return;
    }
    if (rule.kind == SettingKind::Port) {
        // A port that is too large is cut, not refused: 69116 is 65536 + 3580 and gives port 3580,
        // with a message.
        values.value[id] = number & 0xFFFFu;
        values.fromFile[id] = true;
        if (number > 0xFFFFu)
            reporter("%s: %s = %s is above 65535; using its low 16 bits, port %lu", path, rule.key,
                     shown, values.value[id]);
        return;
    }
    // Both limits are allowed values. MaxTableMegabytes accepts 1 and 4096, while 0 or 4097 leaves
    // the current value in place.
    if (number < rule.low || number > rule.high) {
        reporter("%s: %s = %s is out of range (%lu to %lu); using %s", path, rule.key, shown,
                 rule.low, rule.high, current);
        return;
    }
    values.value[id] = number;
    values.fromFile[id] = true;
}

void ReportUnknownKeys(IniHandle document, const char* path, const Reporter& reporter) {
    int count = IniNumberOfItems(document, kSection);
    // The INI reader counts items from 1.
    for (int n = 1; n <= count; ++n) {
        const char* key = nullptr;
        const char* text = nullptr;
        if (IniNthItemName(document, kSection, n, &key) != 1 || key == nullptr)
            continue;
        if (IsTableKey(key))
            continue;
        IniNthItemPointerToString(document, kSection, n, &text);
        char shown[kMaxShownValue + 1];
        ShownValue(text, shown, sizeof shown);
        reporter("%s: %s = %s is no setting of [%s] (a misspelt key?); ignored", path, key, shown,
                 kSection);
    }
}

// A daemon that refuses other machines' connections refuses their changes
// too, whatever the file says.
void TieModifyToAccept(const char* path, SettingValues& values, const Reporter& reporter) {
    if (!values.value[kAcceptLocalOnly] || values.value[kModifyLocalOnly])
        return;
    // The message is for a value the file itself set; one that was not read from it is changed
    // silently.
    if (values.fromFile[kModifyLocalOnly])
        reporter("%s: ModifyLocalOnly = False does not apply with AcceptLocalOnly = True; using "
                 "True",
                 path);
    values.value[kModifyLocalOnly] = 1;
    // The value in force is no longer the file's, so the flag must not say so.
    values.fromFile[kModifyLocalOnly] = false;
}

} // namespace

void Reporter::operator()(const char* format, ...) const {
    // Without a callback messages are dropped, so callers need no check of their own.
    if (report == nullptr)
        return;
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // The line lives on this stack frame, so a callback that wants to keep it must copy it. Longer
    // messages arrive cut to 1023 characters, without a line end.
    report(line, context);
}

void SetDefaults(SettingValues& values) {
    for (int id = 0; id < kSettingCount; ++id) {
        values.value[id] = kSettingRules[id].defaultValue;
        values.fromFile[id] = false;
    }
}

// On false, values is untouched and the caller goes on with what it held. Bad values or unknown
// keys in a file that opened still give true.
bool ReadSettingsFile(const char* path, SettingValues& values, const Reporter& reporter) {
    IniHandle document = IniNew(0);
    if (document == nullptr) {
        reporter("ignoring settings file %s: there is no memory to read it", path);
        return false;
    }
    // A file that opens but cannot be read to its end (malformed, a read
    // error) gives what was read, as the INI reader leaves it.
    int result = IniReadFromFile(document, path);
    if (result == kIniErrOpenForRead || result == kIniErrInvalidArgument) {
        IniDispose(document);
        reporter("ignoring settings file %s: it cannot be read", path);
        return false;
    }
    for (int id = 0; id < kSettingCount; ++id)
        ReadSetting(document, path, SettingId(id), values, reporter);
    ReportUnknownKeys(document, path, reporter);
    IniDispose(document);
    // Has to follow the loop, as it weighs two settings against each other and either may come
    // later in the file.
    TieModifyToAccept(path, values, reporter);
    return true;
}

void FormatValue(SettingId id, unsigned long value, char* text, size_t size) {
    if (kSettingRules[id].kind == SettingKind::Boolean)
        snprintf(text, size, "%s", value ? "True" : "False");
    else if (kSettingRules[id].kind == SettingKind::Address)
        snprintf(text, size, "%lu.%lu.%lu.%lu", (value >> 24) & 255, (value >> 16) & 255,
                 (value >> 8) & 255, value & 255);
    else
        snprintf(text, size, "%lu", value);
}

} // namespace vantreld_settings
