/*
 * Checks that an absolute path in ZVPUBAPPDATADIR is returned exactly as written, and that a
 * relative, empty or unset value gives the fixed folder under /etc instead. Each row sets the
 * variable through a scoped object.
 */
#include "crux/osdep/GetCommonAppDataDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using zv::crux::WideString;
using zv::crux::osdep::GetCommonAppDataDirectory;

namespace {

// Sets ZVPUBAPPDATADIR for one test and restores the previous value.
class OverrideVariable {
public:
    // A null value unsets the variable. The old text is copied first, because setenv and unsetenv
    // may invalidate the pointer from getenv.
    explicit OverrideVariable(const char* value) {
        const char* old = getenv("ZVPUBAPPDATADIR");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        if (value == nullptr)
            unsetenv("ZVPUBAPPDATADIR");
        else
            setenv("ZVPUBAPPDATADIR", value, 1);
    }
    ~OverrideVariable() {
        if (hadOld_)
            setenv("ZVPUBAPPDATADIR", old_.c_str(), 1);
        else
            unsetenv("ZVPUBAPPDATADIR");
    }

private:
    // Tells a variable that was unset from one that was empty, which old_ alone could not.
    bool hadOld_ = false;
    std::string old_;
};

std::wstring Text(const WideString& s) { return std::wstring(s.c_str(), s.length()); }

} // namespace

TEST(GetCommonAppDataDirectory, AbsoluteOverrideIsReturnedUnchanged) {
    struct Row {
        const char* value;
        const wchar_t* expected;
    } rows[] = {
        {"/srv/data", L"/srv/data"},
        {"/srv/data/", L"/srv/data/"},
        {"/srv/./x/../data", L"/srv/./x/../data"},
    };
    for (const Row& row : rows) {
        // Lives for one pass of the loop, so the previous value is back before the next row.
        OverrideVariable set(row.value);
        EXPECT_EQ(Text(GetCommonAppDataDirectory()), row.expected) << row.value;
    }
}

TEST(GetCommonAppDataDirectory, RelativeEmptyOrMissingOverrideGivesTheMachineFolder) {
    // /etc is a directory on every Linux machine this runs on.
    const char* values[] = {"data", "", "./srv", nullptr};
    for (const char* value : values) {
        OverrideVariable set(value);
        EXPECT_EQ(Text(GetCommonAppDataDirectory()), L"/etc/Tarvenex")
            << (value ? value : "(unset)");
    }
}
