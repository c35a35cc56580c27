#include "SLRegistry.h"

#include "SLAlloc.h"
#include "SLList.h"
#include "SLRegistrySnapshot.h"
#include "SLStringMatch.h"

#include <cstdint>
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
    , m_StoredBytes(0)
    , m_MaxBytes(SIZE_MAX)
    , m_Version(0)
    , m_Snapshot(nullptr)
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
    // Every reader has released its snapshot by now: the registry outlives
    // all connection threads. A snapshot still held would be a caller's bug.
}

void SLRegistry::SetMaxBytes(size_t maxBytes)
{
    if (!Lock())
        return;
    m_MaxBytes = maxBytes;
    Unlock();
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

bool SLRegistry::_FitsBound(long index, const char* key, const char* content) const
{
    size_t kept = m_StoredBytes;
    if (index >= 0)
        kept -= strlen(m_Keys[index]) + strlen(m_Values[index]);
    if (kept > m_MaxBytes)
        return false;
    size_t room = m_MaxBytes - kept;
    size_t keyLength = strlen(key);
    return keyLength <= room && strlen(content) <= room - keyLength;
}

long SLRegistry::Add(const char* key, char* content)
{
    if (!key || !content)
        return 0;
    if (!Lock())
        return 0;
    long index = _Find(key);
    bool stored = false;
    if (_FitsBound(index, key, content)) {
        // Both copies are made before the table is touched, so a failure
        // leaves every entry (including one being replaced) as it was.
        char* keyCopy = SLCopyString(key);
        char* contentCopy = keyCopy ? SLCopyString(content) : nullptr;
        stored = keyCopy && contentCopy && _Store(index, keyCopy, contentCopy);
        if (!stored) {
            free(keyCopy);
            free(contentCopy);
        }
    }
    Unlock();
    return stored ? 1 : 0;
}

bool SLRegistry::_Store(long index, char* keyCopy, char* contentCopy)
{
    bool appended = index < 0;
    if (appended) {
        if (!_GrowArrays())
            return false;
        index = m_NumEntries++;
    } else {
        m_StoredBytes -= strlen(m_Keys[index]) + strlen(m_Values[index]);
        free(m_Keys[index]);
        free(m_Values[index]);
    }
    m_Keys[index] = keyCopy;
    m_Values[index] = contentCopy;
    if (appended && !m_Index.Append(m_Keys, m_NumEntries))
        m_Index.Rebuild(m_Keys, m_NumEntries);
    m_StoredBytes += strlen(keyCopy) + strlen(contentCopy);
    ++m_Version;
    return true;
}

bool SLRegistry::_GrowArrays()
{
    size_t size = sizeof(char*) * (m_NumEntries + 1);
    // realloc keeps a block it could not grow; a grown keys array with an
    // ungrown values array only has one unused slot.
    void* keys = gSLRealloc(m_Keys, size);
    if (!keys)
        return false;
    m_Keys = static_cast<char**>(keys);
    void* values = gSLRealloc(m_Values, size);
    if (!values)
        return false;
    m_Values = static_cast<char**>(values);
    return true;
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
    m_StoredBytes -= strlen(removedKey) + strlen(m_Values[index]);
    ++m_Version;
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

        result = 1;
        const char* slash = strchr(remainder, '/');
        if (slash)
            dirs->AddItemIfNotDuplicate(remainder, static_cast<size_t>(slash - remainder));
        else
            leaves->AddItem(remainder);
        // A level with a name missing is no listing: stop at once.
        if (!dirs->IsComplete() || !leaves->IsComplete())
            break;
    }
    Unlock();
    return result;
}

SLRegistrySnapshot* SLRegistry::AcquireSnapshot()
{
    if (!Lock())
        return nullptr;
    if (m_Snapshot && m_Snapshot->m_Version == m_Version) {
        ++m_Snapshot->m_Readers;
    } else {
        // An older snapshot stays with its readers, who free it.
        SLRegistrySnapshot* made = SLRegistrySnapshot::_Create(m_Keys, m_Values, m_NumEntries, m_Version);
        if (!made) {
            Unlock();
            return nullptr;
        }
        m_Snapshot = made;
    }
    SLRegistrySnapshot* shared = m_Snapshot;
    Unlock();
    return shared;
}

void SLRegistry::ReleaseSnapshot(SLRegistrySnapshot* snapshot)
{
    if (!snapshot)
        return;
    // The count is guarded by the lock; without it the snapshot is kept
    // rather than freed under another reader.
    if (!Lock())
        return;
    bool last = --snapshot->m_Readers == 0;
    if (last && m_Snapshot == snapshot)
        m_Snapshot = nullptr;
    Unlock();
    if (last)
        SLRegistrySnapshot::_Destroy(snapshot);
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
