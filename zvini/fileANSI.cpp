/*
 * File replacement helpers of the INI writer: temporary names beside the
 * target, their creation, and carrying the old file's rights over.
 *
 * Names are built into fixed buffers of kIniMaxWritePathLength + 1 bytes;
 * a name that would not fit is refused, never cut.
 */
#include "zvini/zviniInternal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kTempExtension[] = "TMP";

__attribute__((format(printf, 3, 4))) static int zvini_FormatName(char* out, size_t size,
                                                                  const char* format, ...) {
  va_list args;
  va_start(args, format);
  int len = vsnprintf(out, size, format, args);
  va_end(args);
  return len >= 0 && (size_t)len < size && len <= kIniMaxWritePathLength;
}

int zvini_BuildTempName(const char* path, int uniqueTemplate, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  if (uniqueTemplate) {
    int dirLength = slash != NULL ? (int)(slash - path + 1) : 0;
    return zvini_FormatName(out, size, "%s%.*sini$$.%sXXXXXX", "", dirLength, path, kTempExtension);
  }
  const char* dot = slash != NULL ? strrchr(slash, '.') : NULL;
  if (dot != NULL && strcmp(dot + 1, kTempExtension) != 0) {
    int stemLength = (int)(dot - path + 1);
    return zvini_FormatName(out, size, "%.*s%s", stemLength, path, kTempExtension);
  }
  return zvini_FormatName(out, size, "%s.%s", path, kTempExtension);
}

int zvini_CreateUniqueTempFile(char* name, const struct stat* old) {
  int fd;
  do {
    fd = mkstemp(name);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kIniErrCreateTemp;
  /* mkstemp makes the file owner-only. While it replaces an old file it
   * stays so until the old rights are put on before the rename: a reader
   * who opened it any earlier would keep reading the new text. */
  if (old == NULL) fchmod(fd, 0644);
  close(fd);
  return 0;
}

FILE* zvini_OpenTempForWrite(const char* name, int alreadyCreated, mode_t mode) {
  int flags = O_WRONLY | O_TRUNC | O_NOFOLLOW;
  if (!alreadyCreated) {
    /* Whatever lies at the fixed name (a stale file, a planted link) is
     * replaced, never written through. */
    unlink(name);
    flags = O_WRONLY | O_CREAT | O_EXCL;
  }
  int fd;
  do {
    fd = open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NULL;
  FILE* file = fdopen(fd, "wb");
  if (file == NULL) {
    close(fd);
    unlink(name);
  }
  return file;
}

void zvini_CopyFileAttributes(const char* name, const struct stat* old) {
  /* Only a privileged writer can hand the file to another owner; anyone
   * else keeps at least the group when allowed. The mode goes last because
   * a change of owner clears the set-id bits. */
  if (chown(name, old->st_uid, old->st_gid) != 0 && chown(name, (uid_t)-1, old->st_gid) != 0) {
    /* The new file keeps the writer's owner and group. */
  }
  chmod(name, old->st_mode & 07777);
}

int zvini_RemoveFileIfExists(const char* path) {
  if (path == NULL) return -1;
  return remove(path) == 0 ? 0 : -1;
}
