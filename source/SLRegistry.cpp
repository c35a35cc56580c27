#include "SLRegistry.h"

#include "SLConnection.h"
#include "SLList.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Removes one trailing "/" from a non-empty key.
void StripTrailingSlash(char* key)
{
    size_t length = strlen(key);
    if (length > 0 && key[length - 1] == '/')
        key[length - 1] = '\0';
}

// Whether entryKey lies in the tree of key: key is its prefix (without
// case) and the prefix is followed by the end or "/".
bool IsInTree(const char* entryKey, const char* key)
{
    if (!StringMatches(entryKey, key))
        return false;
    char next = entryKey[strlen(key)];
    return next == '\0' || next == '/';
}

} // namespace

SLRegistry::SLRegistry()
    : m_Keys(nullptr)
    , m_Values(nullptr)
    , m_NumEntries(0)
{
}

SLRegistry::~SLRegistry()
{
    for (long i = 0; i < m_NumEntries; ++i) {
        free(m_Keys[i]);
        free(m_Values[i]);
    }
    free(m_Keys);
    free(m_Values);
}

long SLRegistry::Lock()
{
    return m_Lock.Acquire() ? 1 : 0;
}

long SLRegistry::Unlock()
{
    return m_Lock.Release() ? 1 : 0;
}

long SLRegistry::_CopyOut(const char* text, char* buffer, long size)
{
    if (!buffer || size < 0)
        return 0;
    strncpy(buffer, text, static_cast<size_t>(size));
    return 1;
}

long SLRegistry::_Find(const char* key)
{
    if (!key)
        return -1;
    if (m_Index.IsValid())
        return m_Index.Find(key, m_Keys);
    for (long i = 0; i < m_NumEntries; ++i) {
        if (strcasecmp(m_Keys[i], key) == 0)
            return i;
    }
    return -1;
}

long SLRegistry::Add(const char* key, char* content)
{
    if (!key || !content)
        return 0;
    if (!Lock())
        return 0;

    // Both copies are made before the table is touched, so a failure leaves
    // every entry (including one being replaced) as it was.
    long result = 0;
    char* keyCopy = SLCopyString(key);
    char* contentCopy = keyCopy ? SLCopyString(content) : nullptr;
    if (keyCopy && contentCopy) {
        long index = _Find(key);
        if (index >= 0) {
            free(m_Keys[index]);
            free(m_Values[index]);
            m_Keys[index] = keyCopy;
            m_Values[index] = contentCopy;
            result = 1;
        } else {
            size_t size = sizeof(char*) * (m_NumEntries + 1);
            // realloc keeps a block it could not grow; a grown keys array
            // with an ungrown values array only has one unused slot.
            void* keys = gSLRealloc(m_Keys, size);
            if (keys)
                m_Keys = static_cast<char**>(keys);
            void* values = keys ? gSLRealloc(m_Values, size) : nullptr;
            if (values) {
                m_Values = static_cast<char**>(values);
                m_Keys[m_NumEntries] = keyCopy;
                m_Values[m_NumEntries] = contentCopy;
                ++m_NumEntries;
                if (!m_Index.Append(m_Keys, m_NumEntries))
                    m_Index.Rebuild(m_Keys, m_NumEntries);
                result = 1;
            }
        }
    }
    if (!result) {
        free(keyCopy);
        free(contentCopy);
    }
    Unlock();
    return result;
}

long SLRegistry::Return(const char* key, char* buffer, long size)
{
    if (!Lock())
        return 0;
    long result = 0;
    if (key && m_Keys) {
        long index = _Find(key);
        if (index >= 0)
            result = _CopyOut(m_Values[index], buffer, size);
    }
    Unlock();
    return result;
}

long SLRegistry::Delete(const char* key)
{
    if (!key || !Lock())
        return 0;
    long result = _Delete(key);
    Unlock();
    return result;
}

long SLRegistry::_Delete(const char* key)
{
    if (!key || !m_Keys || m_NumEntries == 0)
        return 0;
    long index = _Find(key);
    if (index < 0)
        return 0;
    _DeleteAt(index);
    return 1;
}

void SLRegistry::_DeleteAt(long index, bool updateIndex)
{
    char* removedKey = m_Keys[index];
    free(m_Values[index]);
    long later = m_NumEntries - index - 1;
    memmove(m_Keys + index, m_Keys + index + 1, sizeof(char*) * later);
    memmove(m_Values + index, m_Values + index + 1, sizeof(char*) * later);
    --m_NumEntries;
    if (updateIndex)
        m_Index.Remove(index, removedKey, m_Keys, m_NumEntries);
    free(removedKey);

    if (m_NumEntries == 0) {
        free(m_Keys);
        free(m_Values);
        m_Keys = nullptr;
        m_Values = nullptr;
        return;
    }
    // A block that cannot shrink stays valid and merely keeps a spare slot.
    size_t size = sizeof(char*) * m_NumEntries;
    if (void* keys = gSLRealloc(m_Keys, size))
        m_Keys = static_cast<char**>(keys);
    if (void* values = gSLRealloc(m_Values, size))
        m_Values = static_cast<char**>(values);
}

long SLRegistry::DeleteTree(char* key)
{
    if (!key || !Lock())
        return 0;
    StripTrailingSlash(key);
    long deleted = 0;
    long index = 0;
    while (index < m_NumEntries) {
        if (IsInTree(m_Keys[index], key)) {
            _DeleteAt(index, false);
            deleted = 1;
        } else {
            ++index;
        }
    }
    if (deleted)
        m_Index.Rebuild(m_Keys, m_NumEntries);
    Unlock();
    return deleted;
}

long SLRegistry::GetSubKeyList(char* key, SLList* dirs, SLList* leaves)
{
    if (!key || !dirs || !leaves || !Lock())
        return 0;
    StripTrailingSlash(key);
    size_t prefixLength = strlen(key);
    long result = prefixLength == 0 ? 1 : 0;

    for (long i = 0; i < m_NumEntries; ++i) {
        const char* entryKey = m_Keys[i];
        if (!StringMatches(entryKey, key))
            continue;
        const char* remainder = entryKey + prefixLength;
        if (prefixLength > 0 && *remainder != '/')
            continue;
        if (*remainder == '/')
            ++remainder;

        const char* slash = strchr(remainder, '/');
        if (slash) {
            size_t dirLength = static_cast<size_t>(slash - remainder);
            char* dir = static_cast<char*>(malloc(dirLength + 1));
            if (dir) {
                memcpy(dir, remainder, dirLength);
                dir[dirLength] = '\0';
                dirs->AddItemIfNotDuplicate(dir);
                free(dir);
            }
        } else {
            leaves->AddItem(remainder);
        }
        result = 1;
    }
    Unlock();
    return result;
}

long SLRegistry::GetKey(long index, char* buffer, long size)
{
    if (index < 0 || index >= m_NumEntries)
        return 0;
    return _CopyOut(m_Keys[index], buffer, size);
}

long SLRegistry::GetValue(long index, char* buffer, long size)
{
    if (index < 0 || index >= m_NumEntries)
        return 0;
    return _CopyOut(m_Values[index], buffer, size);
}
