/*
 * Lists of fixed-size items, kept in one handle: a header of 32-bit
 * integers (item size, item count, capacity) followed by the items.
 *
 * Capacity grows by exactly the number of items inserted and never shrinks.
 * The document's own lists, which grow one record at a time while a text is
 * read, reserve room in larger steps first (zvini_ListReserve), so that
 * appending stays linear in the number of records.
 * Positions are 1-based, -1 names the first item and 0 the last. Every
 * access is checked against the count before memory is touched, so a bad
 * position or count is a no-op rather than an overrun.
 */
#include "zvini/zviniInternal.h"

#include <stdint.h>
#include <string.h>

long gListMemBlockCompareSize = 0;

/* Padded to 16 bytes so that items of pointers and doubles stay aligned;
 * the padding counts the insertions and removals, so that an index kept
 * beside a list can tell whether the list changed behind its back. */
typedef struct zvini_ListHeader {
  int32_t itemSize;
  int32_t count;
  int32_t capacity;
  uint32_t changes;
} zvini_ListHeader;

static zvini_ListHeader* zvini_ListHead(zvini_List list) { return (zvini_ListHeader*)list->data; }

static char* zvini_ListItemAt(zvini_List list, int pos) {
  zvini_ListHeader* head = zvini_ListHead(list);
  return (char*)list->data + sizeof(zvini_ListHeader) + (size_t)(pos - 1) * (size_t)head->itemSize;
}

/* Resolves -1 and 0 and checks that pos..pos+count-1 lies within 1..n. */
static int zvini_ListResolveRange(zvini_List list, int* pos, int count) {
  if (list == NULL || list->data == NULL || count < 1) return 0;
  int n = zvini_ListHead(list)->count;
  if (n < 1) return 0;
  int p = *pos;
  if (p == -1)
    p = 1;
  else if (p == 0)
    p = n;
  if (p < 1 || p > n || count > n - p + 1) return 0;
  *pos = p;
  return 1;
}

zvini_List zvini_ListCreate(int itemSize) {
  if (itemSize < 1) return NULL;
  zvini_List list = zvini_PI_NewHandle(sizeof(zvini_ListHeader));
  if (list == NULL) return NULL;
  zvini_ListHead(list)->itemSize = itemSize;
  return list;
}

void zvini_ListDispose(zvini_List list) { zvini_PI_DisposeHandle(list); }

int zvini_ListNumItems(zvini_List list) {
  if (list == NULL || list->data == NULL) return 0;
  return zvini_ListHead(list)->count;
}

/* Sets the capacity of a list to capacity slots (never below the count). */
static int zvini_ListSetCapacity(zvini_List list, int32_t capacity) {
  size_t bytes =
      sizeof(zvini_ListHeader) + (size_t)capacity * (size_t)zvini_ListHead(list)->itemSize;
  if (!zvini_PI_SetHandleSize(list, bytes)) return 0;
  zvini_ListHead(list)->capacity = capacity;
  return 1;
}

int zvini_ListReserve(zvini_List list, int count) {
  if (list == NULL || list->data == NULL || count < 1) return 0;
  zvini_ListHeader* head = zvini_ListHead(list);
  if (count <= head->capacity - head->count) return 1;
  if (count > INT32_MAX - head->count) return 0;
  int32_t need = head->count + count;
  int32_t doubled = head->capacity > INT32_MAX / 2 ? INT32_MAX : head->capacity * 2;
  int32_t capacity = need > doubled ? need : doubled;
  if (capacity < 4) capacity = 4;
  /* Doubling may ask for more than memory allows where the exact need fits. */
  return zvini_ListSetCapacity(list, capacity) || zvini_ListSetCapacity(list, need);
}

uint32_t zvini_ListChanges(zvini_List list) {
  if (list == NULL || list->data == NULL) return 0;
  return zvini_ListHead(list)->changes;
}

int zvini_ListInsertItem(zvini_List list, const void* item, int pos) {
  return zvini_ListInsertItems(list, item, pos, 1);
}

int zvini_ListInsertItems(zvini_List list, const void* items, int pos, int count) {
  if (list == NULL || list->data == NULL || count < 1) return 0;
  zvini_ListHeader* head = zvini_ListHead(list);
  int n = head->count;
  if (pos == n + 1) pos = 0;
  if (pos > n || (pos < 0 && pos != -1)) return 0;
  if (count > INT32_MAX - n) return 0;
  size_t itemSize = (size_t)head->itemSize;
  if (head->capacity - n < count) {
    if (count > INT32_MAX - head->capacity) return 0;
    if (!zvini_ListSetCapacity(list, head->capacity + count)) return 0;
    head = zvini_ListHead(list);
  }
  int at = pos == 0 ? n + 1 : (pos == -1 ? 1 : pos);
  char* slot = zvini_ListItemAt(list, at);
  memmove(slot + (size_t)count * itemSize, slot, (size_t)(n - at + 1) * itemSize);
  if (items != NULL)
    memcpy(slot, items, (size_t)count * itemSize);
  else
    memset(slot, 0, (size_t)count * itemSize);
  head->count = n + count;
  head->changes++;
  return 1;
}

void zvini_ListGetItem(zvini_List list, void* out, int pos) {
  zvini_ListGetItems(list, out, pos, 1);
}

void zvini_ListGetItems(zvini_List list, void* out, int pos, int count) {
  if (out == NULL || !zvini_ListResolveRange(list, &pos, count)) return;
  memcpy(out, zvini_ListItemAt(list, pos), (size_t)count * (size_t)zvini_ListHead(list)->itemSize);
}

void zvini_ListRemoveItem(zvini_List list, void* out, int pos) {
  zvini_ListRemoveItems(list, out, pos, 1);
}

void zvini_ListRemoveItems(zvini_List list, void* out, int pos, int count) {
  if (!zvini_ListResolveRange(list, &pos, count)) return;
  zvini_ListHeader* head = zvini_ListHead(list);
  size_t itemSize = (size_t)head->itemSize;
  char* first = zvini_ListItemAt(list, pos);
  if (out != NULL) memcpy(out, first, (size_t)count * itemSize);
  int behind = head->count - (pos + count - 1);
  memmove(first, first + (size_t)count * itemSize, (size_t)behind * itemSize);
  head->count -= count;
  head->changes++;
}

void* zvini_ListGetPtrToItem(zvini_List list, int pos) {
  if (!zvini_ListResolveRange(list, &pos, 1)) return NULL;
  return zvini_ListItemAt(list, pos);
}

int zvini_ListFindItem(zvini_List list, const void* key, int startPos,
                       zvini_ListCompareFunc compare) {
  if (list == NULL || key == NULL || zvini_ListNumItems(list) == 0) return 0;
  if (compare == NULL) {
    gListMemBlockCompareSize = zvini_ListHead(list)->itemSize;
    compare = ListMemBlockCompare;
  }
  if (!zvini_ListResolveRange(list, &startPos, 1)) return 0;
  int n = zvini_ListHead(list)->count;
  for (int pos = startPos; pos <= n; pos++) {
    if (compare(key, zvini_ListItemAt(list, pos)) == 0) return pos;
  }
  return 0;
}

int ListMemBlockCompare(const void* a, const void* b) {
  if (gListMemBlockCompareSize <= 0) return 0;
  return memcmp(a, b, (size_t)gListMemBlockCompareSize);
}
