// The daemon's settings as every program of the project reads them: the keys
// of section VANTRELD with their kinds, defaults and ranges, and the reading
// of one settings file into values, with one problem line for each value
// that cannot be used as written. Used by vantreld (its loader copies the
// values into its globals), vantreldctl and vantreld-mirror.
//
// No exceptions, no allocation beyond the INI library's; every call is made
// on one thread (the daemon's main thread, before its server starts).
#ifndef VANTRELD_SETTINGS_DAEMONSETTINGS_H
#define VANTRELD_SETTINGS_DAEMONSETTINGS_H

#include <cstddef>

namespace vantreld_settings {

extern const char kSection[]; // "VANTRELD"

enum SettingId {
    kServiceLocatorPort,
    kAcceptLocalOnly,
    kModifyLocalOnly,
    kMaxTableMegabytes,
    kMaxReplyMegabytes, // its default is MaxTableMegabytes's value
    kLocalSlotReserve,
    kChangeLogEntries,
    kChangeLogMegabytes,
    kOperatorPort,
    kOperatorAddress,
    kOperatorConnections,
    kSettingCount
};

enum class SettingKind {
    Port,    // an unsigned number; its low 16 bits count
    Boolean, // True or False in any letter case
    Number,  // an unsigned number from low to high
    Address, // a dotted IPv4 address, kept in host byte order
};

struct SettingRule {
    const char* key;
    SettingKind kind;
    unsigned long defaultValue;
    unsigned long low; // Number only
    unsigned long high;
};

extern const SettingRule kSettingRules[kSettingCount];

struct SettingValues {
    unsigned long value[kSettingCount];
    bool fromFile[kSettingCount]; // the file's value is the one in force
};

void SetDefaults(SettingValues& values);

// Receives one line describing a problem, without a program prefix and
// without a line end.
typedef void (*ReportFunction)(const char* line, void* context);

struct Reporter {
    ReportFunction report = nullptr; // null reports nothing
    void* context = nullptr;

    void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// Reads the settings file at path (already found and checked) into values
// and reports each value that is not used as written: a value that is not
// valid for its kind or out of range, a port above 65535, a key of the
// section that no part of the daemon reads, and ModifyLocalOnly overridden
// by AcceptLocalOnly. A file that cannot be opened is reported as ignored
// and leaves the values as they were. Returns false for such a file.
bool ReadSettingsFile(const char* path, SettingValues& values, const Reporter& reporter);

// The text of a value of the given setting as the file would write it
// ("True", "3580"), for messages and listings.
void FormatValue(SettingId id, unsigned long value, char* text, size_t size);

} // namespace vantreld_settings

#endif
