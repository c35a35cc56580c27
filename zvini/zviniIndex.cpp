/*
 * The name index beside a list of records (sections of a document, items of
 * a section): an open-addressing table from the hash of a name to the
 * record's position, so that a lookup by name costs the same whatever the
 * length of the list and whatever names it holds.
 *
 * The list stays the one record of order and content; the index only says
 * where to look. A name is hashed as a matching rule sees it: every byte
 * when names are matched exactly, otherwise without surrounding white space
 * and upper-cased by toupper, the very folding the comparison applies, so
 * two names the comparison finds equal always hash alike. The hash is keyed
 * with a secret drawn once per process from getrandom(2), so that nobody can
 * choose names that share a slot. Every candidate is confirmed with the
 * comparison itself.
 *
 * One slot stands for all the records whose names match one another: it
 * holds the first of them, which is what a search from the start finds,
 * their number and, while it is known, the position of the second. A
 * thousand items of one name (with duplicate checking off) thus take one
 * slot, and no probe passes them. When the first of them goes (removed or
 * renamed), the second takes its place; where the second is not known (the
 * first of three or more went before), it is looked for in the list from
 * there, the next record of that name.
 *
 * Each matching rule has a table of its own, built by the first lookup
 * under that rule; both are kept in step with the list while they are. The
 * operations of the document keep them so: appending adds a position (also
 * when a caller appended through the list functions: the list's change count
 * and its last record show it), removing one takes it out and renumbers
 * those behind it (nothing to renumber for the newest), renaming moves a
 * record to its new name. Whatever else changes the list behind the index's
 * back, joining continuation items, or a table that cannot grow marks the
 * index stale; the next lookup rebuilds it, and if that finds no memory the
 * lookup searches the list from the start, with the same result. Short
 * lists are never indexed: a search of a few names costs less than hashing
 * one.
 */
#include "zvini/zviniInternal.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

/* Lists up to this length are searched without an index. */
static const int kIndexMinimumLength = 8;

long zvini_gIndexTablesBeforeFailure = -1;

/* A zeroed table of capacity slots, or null. */
static zvini_NameIndexSlot* zvini_NewTable(uint32_t capacity) {
  if (zvini_gIndexTablesBeforeFailure == 0) return NULL;
  if (zvini_gIndexTablesBeforeFailure > 0) zvini_gIndexTablesBeforeFailure--;
  return (zvini_NameIndexSlot*)calloc(capacity, sizeof(zvini_NameIndexSlot));
}

/* Bytes from ! to ~ are graphic in every locale, never white space. */
static int zvini_IndexIsSpace(unsigned char c) { return (c <= ' ' || c >= 127) && isspace(c); }

/* The upper-casing table of the current locale: glibc's toupper reads it
 * behind a call per byte; fetching it once per name gives the same bytes. */
#if defined(__GLIBC__)
typedef const int32_t* zvini_UpperTable;
static zvini_UpperTable zvini_CurrentUpperTable(void) { return *__ctype_toupper_loc(); }
static unsigned char zvini_Fold(zvini_UpperTable table, unsigned char c) {
  return (unsigned char)table[c];
}
#else
typedef int zvini_UpperTable;
static zvini_UpperTable zvini_CurrentUpperTable(void) { return 0; }
static unsigned char zvini_Fold(zvini_UpperTable, unsigned char c) {
  return (unsigned char)toupper(c);
}
#endif

/* The secret of the hash, drawn once per process. getrandom needs no file
 * (the program may have changed its root); where it has no entropy yet, the
 * clock, the process id and addresses (randomised) make do. */
typedef struct zvini_HashKey {
  uint64_t mix;
  uint64_t multiplier;
} zvini_HashKey;

static zvini_HashKey zvini_DrawHashKey(void) {
  zvini_HashKey key = {0, 0};
  if (getrandom(&key, sizeof(key), GRND_NONBLOCK) != (ssize_t)sizeof(key)) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    key.mix = ((uint64_t)now.tv_sec << 32) ^ (uint64_t)now.tv_nsec ^ (uint64_t)(uintptr_t)&key;
    key.multiplier = ((uint64_t)getpid() << 40) ^ (uint64_t)(uintptr_t)&zvini_DrawHashKey;
  }
  key.multiplier |= 1;
  return key;
}

static const zvini_HashKey& zvini_TheHashKey(void) {
  static const zvini_HashKey key = zvini_DrawHashKey();
  return key;
}

/* One step of the hash: eight bytes of the name into the state, through a
 * full 64 x 64 bit product with the secret, folded, so that how a change of
 * the input spreads depends on the secret. */
static uint64_t zvini_HashStep(const zvini_HashKey& key, uint64_t h, uint64_t word) {
  unsigned __int128 product = (unsigned __int128)(h ^ word ^ key.mix) * key.multiplier;
  return (uint64_t)product ^ (uint64_t)(product >> 64);
}

/* The final mix, so that the low bits, which pick the slot, depend on
 * every byte. */
static uint32_t zvini_FinishHash(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return (uint32_t)h;
}

/* The bytes p[0..n) as a little-endian word, n at most 8, each folded when
 * upper is given. */
static uint64_t zvini_HashWord(const unsigned char* p, size_t n, const zvini_UpperTable* upper) {
  uint64_t word = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = upper != NULL ? zvini_Fold(*upper, p[i]) : p[i];
    word |= (uint64_t)c << (8 * i);
  }
  return word;
}

/* Eight bytes at a time, so that the chain of multiplications is an eighth
 * of the name's length; the folded form hashes the name without the white
 * space at its ends. */
uint32_t zvini_NameHashOfLength(const char* name, size_t length, int exact) {
  const unsigned char* p = (const unsigned char*)name;
  size_t n = length;
  zvini_UpperTable table = zvini_CurrentUpperTable();
  const zvini_UpperTable* upper = exact ? NULL : &table;
  if (!exact) {
    while (n > 0 && zvini_IndexIsSpace(*p)) p++, n--;
    while (n > 0 && zvini_IndexIsSpace(p[n - 1])) n--;
  }
  const zvini_HashKey& key = zvini_TheHashKey();
  uint64_t h = 0x243f6a8885a308d3ull ^ n;
  for (; n >= 8; p += 8, n -= 8) h = zvini_HashStep(key, h, zvini_HashWord(p, 8, upper));
  return zvini_FinishHash(zvini_HashStep(key, h, zvini_HashWord(p, n, upper)));
}

uint32_t zvini_NameHash(const char* name, int exact) {
  return zvini_NameHashOfLength(name, strlen(name), exact);
}

/* Both records begin with their name. */
static const char* zvini_RecordName(void* record) { return ((char**)record)[0]; }

static void* zvini_RecordAt(zvini_List list, int pos) {
  return *(void**)zvini_ListGetPtrToItem(list, pos);
}

static int zvini_Matches(const char* key, const char* name, int exact) {
  return exact ? strcmp(key, name) == 0 : zvini_StrICmpWithoutSurrWhiteSpace(key, name) == 0;
}

static void zvini_TableFree(zvini_NameTable* table) {
  free(table->slots);
  memset(table, 0, sizeof(*table));
}

void zvini_IndexInit(zvini_NameIndex* index) { memset(index, 0, sizeof(*index)); }

void zvini_IndexFree(zvini_NameIndex* index) {
  zvini_TableFree(&index->tables[0]);
  zvini_TableFree(&index->tables[1]);
}

void zvini_IndexInvalidate(zvini_NameIndex* index) {
  index->tables[0].valid = 0;
  index->tables[1].valid = 0;
}

/* Puts a slot into a table known to have room. */
static void zvini_TablePlace(zvini_NameIndexSlot* slots, uint32_t mask,
                             const zvini_NameIndexSlot* slot) {
  uint32_t i = slot->hash & mask;
  while (slots[i].pos != 0) i = (i + 1) & mask;
  slots[i] = *slot;
}

/* Moves the slots into a table of capacity slots (a power of two). */
static int zvini_TableResize(zvini_NameTable* table, uint32_t capacity) {
  zvini_NameIndexSlot* slots = zvini_NewTable(capacity);
  if (slots == NULL) return 0;
  for (uint32_t k = 0; k < table->capacity; k++) {
    if (table->slots[k].pos != 0) zvini_TablePlace(slots, capacity - 1, &table->slots[k]);
  }
  free(table->slots);
  table->slots = slots;
  table->capacity = capacity;
  return 1;
}

/* The table holds at most four fifths as many slots as it has: the smaller
 * table is worth the longer runs of slots a search passes, as these lie
 * side by side in memory. */
static int zvini_TableFits(uint64_t count, uint64_t capacity) { return count * 5 <= capacity * 4; }

/* Room for count slots (a slot per position at most). */
static int zvini_TableMakeRoom(zvini_NameTable* table, int count) {
  if (table->capacity != 0 && zvini_TableFits((uint64_t)count, table->capacity)) return 1;
  uint32_t capacity = table->capacity != 0 ? table->capacity : 16;
  while (!zvini_TableFits((uint64_t)count, capacity)) {
    if (capacity > UINT32_MAX / 2) return 0;
    capacity *= 2;
  }
  return zvini_TableResize(table, capacity);
}

/* The slot of the records matching name (hash given), or capacity. */
static uint32_t zvini_TableSlotOf(const zvini_NameTable* table, const char* name, uint32_t hash) {
  uint32_t mask = table->capacity - 1;
  for (uint32_t i = hash & mask; table->slots[i].pos != 0; i = (i + 1) & mask) {
    const zvini_NameIndexSlot* slot = &table->slots[i];
    if (slot->hash == hash && zvini_Matches(name, zvini_RecordName(slot->record), table->exact)) {
      return i;
    }
  }
  return table->capacity;
}

/* Counts the record at pos, named name, in: a slot of its own, or the slot
 * of the records it matches, which it heads when it comes before them. */
static void zvini_TableAdd(zvini_NameTable* table, const char* name, uint32_t hash, void* record,
                           int32_t pos) {
  /* One walk: the slot of the name, or the empty slot that ends the probe. */
  uint32_t mask = table->capacity - 1, i = hash & mask;
  while (table->slots[i].pos != 0 &&
         !(table->slots[i].hash == hash &&
           zvini_Matches(name, zvini_RecordName(table->slots[i].record), table->exact))) {
    i = (i + 1) & mask;
  }
  zvini_NameIndexSlot* slot = &table->slots[i];
  if (slot->pos == 0) {
    zvini_NameIndexSlot fresh = {hash, pos, record, 0, 1};
    *slot = fresh;
    return;
  }
  if (pos < slot->pos) {
    /* The head it was is the second now. */
    slot->next = slot->pos;
    slot->pos = pos;
    slot->record = record;
  } else if (slot->members == 1 || (slot->next != 0 && pos < slot->next)) {
    slot->next = pos;
  }
  slot->members++;
}

/* Empties slot i and moves the slots of its cluster that belong before it
 * back into place, so that no probe sequence is broken by the gap. */
static void zvini_TableVacate(zvini_NameTable* table, uint32_t i) {
  uint32_t mask = table->capacity - 1;
  uint32_t gap = i;
  for (uint32_t j = (i + 1) & mask; table->slots[j].pos != 0; j = (j + 1) & mask) {
    uint32_t home = table->slots[j].hash & mask;
    /* The slot at j may fill the gap unless its home lies after the gap,
     * cyclically, up to j. */
    int stays = gap <= j ? (gap < home && home <= j) : (gap < home || home <= j);
    if (stays) continue;
    table->slots[gap] = table->slots[j];
    gap = j;
  }
  memset(&table->slots[gap], 0, sizeof(table->slots[gap]));
}

/* The record at pos, heading the slot i, is no longer of its name: the slot
 * goes to the second record of its name where that is known, else to the
 * next record of the list from position from on that matches, or is
 * emptied with its last record. */
static void zvini_TableDropHead(zvini_NameTable* table, zvini_List list, uint32_t i,
                                const char* name, int from) {
  zvini_NameIndexSlot* slot = &table->slots[i];
  if (--slot->members == 0) {
    zvini_TableVacate(table, i);
    return;
  }
  int head = slot->next;
  for (int pos = from, n = zvini_ListNumItems(list); head == 0 && pos <= n; pos++) {
    if (zvini_Matches(name, zvini_RecordName(zvini_RecordAt(list, pos)), table->exact)) head = pos;
  }
  if (head == 0) {
    zvini_TableVacate(table, i);
    return;
  }
  slot->pos = head;
  slot->record = zvini_RecordAt(list, head);
  slot->next = 0; /* unknown while more than one is left */
}

/* A record of the slot i's name other than its head, at pos, is no longer
 * of that name. */
static void zvini_TableDropMember(zvini_NameTable* table, uint32_t i, int pos) {
  zvini_NameIndexSlot* slot = &table->slots[i];
  slot->members--;
  if (slot->next == pos) slot->next = 0;
}

/* Indexes every record of the list under the table's rule; 1, or 0 (stale)
 * when memory runs out. */
static int zvini_TableBuild(zvini_NameTable* table, zvini_List list, int exact) {
  int n = zvini_ListNumItems(list);
  zvini_TableFree(table);
  table->exact = exact;
  if (!zvini_TableMakeRoom(table, n)) return 0;
  for (int pos = 1; pos <= n; pos++) {
    void* record = zvini_RecordAt(list, pos);
    const char* name = zvini_RecordName(record);
    zvini_TableAdd(table, name, zvini_NameHash(name, exact), record, pos);
  }
  table->count = n;
  table->changes = zvini_ListChanges(list);
  table->last = n > 0 ? zvini_RecordAt(list, n) : NULL;
  table->valid = 1;
  return 1;
}

/* Whether the table describes the list as it is. */
static int zvini_TableCurrent(const zvini_NameTable* table, zvini_List list) {
  return table->valid && table->count == zvini_ListNumItems(list) &&
         table->changes == zvini_ListChanges(list);
}

/* Whether the one change since the table was last in step appended a
 * record: one insertion more, and the record that was last still is at its
 * place (an insertion anywhere before it would have moved it). */
static int zvini_TableOneAppendBehind(const zvini_NameTable* table, zvini_List list) {
  return table->valid && table->count + 1 == zvini_ListNumItems(list) &&
         table->changes + 1 == zvini_ListChanges(list) &&
         (table->count == 0 || zvini_RecordAt(list, table->count) == table->last);
}

/* Takes the appended record in if that is the one change; 1 when the table
 * is then in step, 0 when it is stale. */
static int zvini_TableCatchUp(zvini_NameTable* table, zvini_List list, const uint32_t* knownHash) {
  if (!zvini_TableOneAppendBehind(table, list)) {
    table->valid = 0;
    return 0;
  }
  int n = table->count + 1;
  if (!zvini_TableMakeRoom(table, n)) {
    table->valid = 0;
    return 0;
  }
  void* record = zvini_RecordAt(list, n);
  const char* name = zvini_RecordName(record);
  zvini_TableAdd(table, name, knownHash != NULL ? *knownHash : zvini_NameHash(name, table->exact),
                 record, n);
  table->count = n;
  table->changes++;
  table->last = record;
  return 1;
}

void zvini_IndexAppended(zvini_NameIndex* index, zvini_List list, void* record, int exact,
                         const uint32_t* knownHash) {
  (void)record;
  for (int rule = 0; rule <= 1; rule++) {
    zvini_NameTable* table = &index->tables[rule];
    if (table->valid) zvini_TableCatchUp(table, list, rule == (exact != 0) ? knownHash : NULL);
  }
}

static void zvini_TableRemoved(zvini_NameTable* table, zvini_List list, const char* name, int pos) {
  /* In step only if this removal is the one change since the last. */
  int n = zvini_ListNumItems(list);
  uint32_t i = table->capacity;
  if (table->count == n + 1 && table->changes + 1 == zvini_ListChanges(list)) {
    i = zvini_TableSlotOf(table, name, zvini_NameHash(name, table->exact));
  }
  if (i == table->capacity || table->slots[i].pos > pos) {
    table->valid = 0;
    return;
  }
  /* Behind the newest record there is nothing to renumber. */
  if (pos <= n) {
    for (uint32_t j = 0; j < table->capacity; j++) {
      zvini_NameIndexSlot* slot = &table->slots[j];
      if (slot->pos > pos) slot->pos--;
      if (slot->next > pos) slot->next--;
    }
  }
  if (table->slots[i].pos == pos)
    zvini_TableDropHead(table, list, i, name, pos);
  else
    zvini_TableDropMember(table, i, pos);
  table->count = n;
  table->changes++;
  table->last = n > 0 ? zvini_RecordAt(list, n) : NULL;
}

void zvini_IndexRemoved(zvini_NameIndex* index, zvini_List list, const char* name, int pos) {
  for (int rule = 0; rule <= 1; rule++) {
    if (index->tables[rule].valid) zvini_TableRemoved(&index->tables[rule], list, name, pos);
  }
}

static void zvini_TableRenamed(zvini_NameTable* table, zvini_List list, const char* oldName,
                               const char* newName, int pos) {
  uint32_t i = zvini_TableSlotOf(table, oldName, zvini_NameHash(oldName, table->exact));
  if (!zvini_TableCurrent(table, list) || i == table->capacity || table->slots[i].pos > pos) {
    table->valid = 0;
    return;
  }
  void* record = zvini_RecordAt(list, pos);
  if (table->slots[i].pos == pos)
    zvini_TableDropHead(table, list, i, oldName, pos + 1);
  else
    zvini_TableDropMember(table, i, pos);
  zvini_TableAdd(table, newName, zvini_NameHash(newName, table->exact), record, pos);
}

void zvini_IndexRenamed(zvini_NameIndex* index, zvini_List list, const char* oldName,
                        const char* newName, int pos) {
  for (int rule = 0; rule <= 1; rule++) {
    if (index->tables[rule].valid) {
      zvini_TableRenamed(&index->tables[rule], list, oldName, newName, pos);
    }
  }
}

int zvini_IndexFind(zvini_NameIndex* index, zvini_List list, const char* key, int exact,
                    void** record, const uint32_t* knownHash) {
  if (key == NULL) return 0;
  int n = zvini_ListNumItems(list);
  zvini_NameTable* table = &index->tables[exact != 0];
  if (n <= kIndexMinimumLength ||
      (!zvini_TableCurrent(table, list) && !zvini_TableCatchUp(table, list, NULL) &&
       !zvini_TableBuild(table, list, exact != 0))) {
    int pos =
        zvini_ListFindItem(list, key, -1, exact ? IniCompareEntryToName : IniCompareIEntryToName);
    if (pos > 0) *record = zvini_RecordAt(list, pos);
    return pos;
  }
  uint32_t i = zvini_TableSlotOf(
      table, key, knownHash != NULL ? *knownHash : zvini_NameHash(key, table->exact));
  if (i == table->capacity) return 0;
  *record = table->slots[i].record;
  return table->slots[i].pos;
}

int zvini_IndexPrepare(zvini_NameIndex* index, int count, int exact) {
  zvini_IndexFree(index);
  zvini_NameTable* table = &index->tables[exact != 0];
  table->exact = exact != 0;
  if (!zvini_TableMakeRoom(table, count)) return 0;
  table->valid = 1;
  return 1;
}

void zvini_IndexPut(zvini_NameIndex* index, void* record, int pos, int exact) {
  zvini_NameTable* table = &index->tables[exact != 0];
  zvini_NameIndexSlot slot = {zvini_NameHash(zvini_RecordName(record), table->exact), pos, record,
                              0, 1};
  zvini_TablePlace(table->slots, table->capacity - 1, &slot);
}

int zvini_IndexLookup(const zvini_NameIndex* index, const char* key, int exact, void** record) {
  const zvini_NameTable* table = &index->tables[exact != 0];
  uint32_t i = zvini_TableSlotOf(table, key, zvini_NameHash(key, table->exact));
  if (i == table->capacity) return 0;
  *record = table->slots[i].record;
  return table->slots[i].pos;
}
