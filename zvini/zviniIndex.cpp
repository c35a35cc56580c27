/*
 * The name index beside a list of records (sections of a document, items of
 * a section): an open-addressing table from the hash of a name to the
 * record's position, so that a lookup by name costs the same whatever the
 * length of the list.
 *
 * The list stays the one record of order and content; the index only says
 * where to look. A name is hashed as the document's matching rule sees it:
 * every byte when names are matched exactly, otherwise without surrounding
 * white space and upper-cased by toupper, the very folding the comparison
 * applies, so two names the comparison finds equal always hash alike. Every
 * candidate is confirmed with the comparison itself. Linear probing keeps
 * the slots of one hash in the order of their positions along the probe
 * sequence (appends go behind them, removal shifts slots back without
 * passing each other, growing moves whole clusters in order, and a rename
 * that would break the order makes the index stale), so the first match met
 * is the first record in the list, which is what a search from the start
 * finds.
 *
 * The operations of the document keep the index in step: appending adds a
 * position, removing one takes it out and renumbers those behind it,
 * renaming moves a record to its new hash. Whatever cannot be kept in step
 * cheaply (joining continuation items, a change of the matching rule, a
 * list changed through the list functions behind the index's back, which
 * the list's change count shows, a table that cannot grow) marks the index
 * stale; the next lookup rebuilds it, and if that finds no memory the
 * lookup searches the list from the start, with the same result. Short
 * lists are never indexed: a search of a few names costs less than hashing
 * one.
 */
#include "zvini/zviniInternal.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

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

/* One step of the hash: eight bytes of the name into the state. */
static uint64_t zvini_HashStep(uint64_t h, uint64_t word) {
  h = (h ^ word) * 0x9e3779b97f4a7c15ull;
  return (h << 31) | (h >> 33);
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
  uint64_t h = 0x243f6a8885a308d3ull ^ n;
  for (; n >= 8; p += 8, n -= 8) h = zvini_HashStep(h, zvini_HashWord(p, 8, upper));
  return zvini_FinishHash(zvini_HashStep(h, zvini_HashWord(p, n, upper)));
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

void zvini_IndexInit(zvini_NameIndex* index) { memset(index, 0, sizeof(*index)); }

void zvini_IndexFree(zvini_NameIndex* index) {
  free(index->slots);
  zvini_IndexInit(index);
}

void zvini_IndexInvalidate(zvini_NameIndex* index) { index->valid = 0; }

/* Puts a slot into a table known to have room. */
static void zvini_IndexPlace(zvini_NameIndexSlot* slots, uint32_t mask,
                             const zvini_NameIndexSlot* slot) {
  uint32_t i = slot->hash & mask;
  while (slots[i].pos != 0) i = (i + 1) & mask;
  slots[i] = *slot;
}

static zvini_NameIndexSlot zvini_SlotFor(const char* name, int32_t pos, void* record, int exact) {
  zvini_NameIndexSlot slot = {zvini_NameHash(name, exact), pos, record};
  return slot;
}

/* Moves the slots into a table of capacity slots (a power of two). */
static int zvini_IndexResize(zvini_NameIndex* index, uint32_t capacity) {
  zvini_NameIndexSlot* slots = zvini_NewTable(capacity);
  if (slots == NULL) return 0;
  /* Moved cluster by cluster, each from its start (the slot after an empty
   * one), so that slots of one hash keep their order. */
  uint32_t mask = index->capacity - 1, start = 0;
  while (index->capacity != 0 && index->slots[start].pos != 0) start++;
  for (uint32_t k = 1; k <= index->capacity; k++) {
    const zvini_NameIndexSlot* slot = &index->slots[(start + k) & mask];
    if (slot->pos != 0) zvini_IndexPlace(slots, capacity - 1, slot);
  }
  free(index->slots);
  index->slots = slots;
  index->capacity = capacity;
  return 1;
}

/* The table holds at most four fifths as many positions as it has slots:
 * the smaller table is worth the longer runs of slots a search passes, as
 * these lie side by side in memory. */
static int zvini_IndexFits(uint64_t count, uint64_t capacity) { return count * 5 <= capacity * 4; }

static int zvini_IndexMakeRoom(zvini_NameIndex* index, int count) {
  if (zvini_IndexFits((uint64_t)count, index->capacity)) return 1;
  uint32_t capacity = index->capacity != 0 ? index->capacity : 16;
  while (!zvini_IndexFits((uint64_t)count, capacity)) {
    if (capacity > UINT32_MAX / 2) return 0;
    capacity *= 2;
  }
  return capacity == index->capacity || zvini_IndexResize(index, capacity);
}

/* Indexes every record of the list under the rule; 1, or 0 (stale) when
 * memory runs out. */
static int zvini_IndexRebuild(zvini_NameIndex* index, zvini_List list, int exact) {
  int n = zvini_ListNumItems(list);
  zvini_IndexFree(index);
  if (!zvini_IndexMakeRoom(index, n)) return 0;
  for (int pos = 1; pos <= n; pos++) {
    void* record = zvini_RecordAt(list, pos);
    zvini_NameIndexSlot slot = zvini_SlotFor(zvini_RecordName(record), pos, record, exact);
    zvini_IndexPlace(index->slots, index->capacity - 1, &slot);
  }
  index->count = n;
  index->changes = zvini_ListChanges(list);
  index->exact = exact;
  index->valid = 1;
  return 1;
}

/* Whether the index describes the list as it is, under the rule. */
static int zvini_IndexCurrent(const zvini_NameIndex* index, zvini_List list, int exact) {
  return index->valid && index->exact == exact && index->count == zvini_ListNumItems(list) &&
         index->changes == zvini_ListChanges(list);
}

void zvini_IndexAppended(zvini_NameIndex* index, zvini_List list, void* record, int exact,
                         const uint32_t* knownHash) {
  if (!index->valid) return;
  int n = zvini_ListNumItems(list);
  /* In step only if this append is the one change since the last. */
  if (index->exact != exact || index->count != n - 1 ||
      index->changes + 1 != zvini_ListChanges(list) || !zvini_IndexMakeRoom(index, n)) {
    index->valid = 0;
    return;
  }
  zvini_NameIndexSlot slot = {
      knownHash != NULL ? *knownHash : zvini_NameHash(zvini_RecordName(record), exact), n, record};
  zvini_IndexPlace(index->slots, index->capacity - 1, &slot);
  index->count = n;
  index->changes++;
}

/* Empties slot i and moves the slots of its cluster that belong before it
 * back into place, so that no probe sequence is broken by the gap. */
static void zvini_IndexVacate(zvini_NameIndex* index, uint32_t i) {
  uint32_t mask = index->capacity - 1;
  uint32_t gap = i;
  for (uint32_t j = (i + 1) & mask; index->slots[j].pos != 0; j = (j + 1) & mask) {
    uint32_t home = index->slots[j].hash & mask;
    /* The slot at j may fill the gap unless its home lies after the gap,
     * cyclically, up to j. */
    int stays = gap <= j ? (gap < home && home <= j) : (gap < home || home <= j);
    if (stays) continue;
    index->slots[gap] = index->slots[j];
    gap = j;
  }
  memset(&index->slots[gap], 0, sizeof(index->slots[gap]));
}

/* The slot of pos, found from the hash it was stored under; capacity when
 * there is none. */
static uint32_t zvini_IndexSlotOf(const zvini_NameIndex* index, uint32_t hash, int32_t pos) {
  uint32_t mask = index->capacity - 1;
  for (uint32_t i = hash & mask; index->slots[i].pos != 0; i = (i + 1) & mask) {
    if (index->slots[i].pos == pos) return i;
  }
  return index->capacity;
}

void zvini_IndexRemoved(zvini_NameIndex* index, zvini_List list, const char* name, int pos) {
  if (!index->valid) return;
  /* In step only if this removal is the one change since the last. */
  uint32_t i = index->capacity;
  if (index->count == zvini_ListNumItems(list) + 1 &&
      index->changes + 1 == zvini_ListChanges(list)) {
    i = zvini_IndexSlotOf(index, zvini_NameHash(name, index->exact), pos);
  }
  if (i == index->capacity) {
    index->valid = 0;
    return;
  }
  zvini_IndexVacate(index, i);
  for (uint32_t j = 0; j < index->capacity; j++) {
    if (index->slots[j].pos > pos) index->slots[j].pos--;
  }
  index->count--;
  index->changes++;
}

void zvini_IndexRenamed(zvini_NameIndex* index, const char* oldName, const char* newName, int pos) {
  if (!index->valid) return;
  uint32_t i = zvini_IndexSlotOf(index, zvini_NameHash(oldName, index->exact), pos);
  if (i == index->capacity) {
    index->valid = 0;
    return;
  }
  void* record = index->slots[i].record;
  zvini_IndexVacate(index, i);
  zvini_NameIndexSlot slot = zvini_SlotFor(newName, pos, record, index->exact);
  zvini_IndexPlace(index->slots, index->capacity - 1, &slot);
  /* Placed behind every slot of its new hash; if one of them belongs to a
   * later record, the order that lookups rely on is broken until rebuilt. */
  uint32_t mask = index->capacity - 1;
  for (uint32_t j = slot.hash & mask; index->slots[j].pos != pos; j = (j + 1) & mask) {
    if (index->slots[j].hash == slot.hash && index->slots[j].pos > pos) index->valid = 0;
  }
}

int zvini_IndexFind(zvini_NameIndex* index, zvini_List list, const char* key, int exact,
                    void** record, const uint32_t* knownHash) {
  if (key == NULL) return 0;
  int n = zvini_ListNumItems(list);
  if (n <= kIndexMinimumLength ||
      (!zvini_IndexCurrent(index, list, exact) && !zvini_IndexRebuild(index, list, exact))) {
    int pos =
        zvini_ListFindItem(list, key, -1, exact ? IniCompareEntryToName : IniCompareIEntryToName);
    if (pos > 0) *record = zvini_RecordAt(list, pos);
    return pos;
  }
  /* Slots of one hash lie along its probe sequence in the order of their
   * positions, and every record that matches key has key's hash: the first
   * match met is the first in the list. */
  uint32_t hash = knownHash != NULL ? *knownHash : zvini_NameHash(key, exact);
  uint32_t mask = index->capacity - 1;
  for (uint32_t i = hash & mask; index->slots[i].pos != 0; i = (i + 1) & mask) {
    const zvini_NameIndexSlot* slot = &index->slots[i];
    if (slot->hash == hash && zvini_Matches(key, zvini_RecordName(slot->record), exact)) {
      *record = slot->record;
      return slot->pos;
    }
  }
  return 0;
}
