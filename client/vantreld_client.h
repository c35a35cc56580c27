/* Client library of the vantreld service locator: publish, look up, list,
   delete and dump mappings without writing HTTP by hand.

   Every call opens one TCP connection (IPv4) to host:port, sends one request,
   reads the reply until the daemon closes and returns one of the results
   below. Keys and contents are percent-encoded for the request, so any byte
   but NUL arrives intact; a lookup key that begins with one of the daemon's
   command words ("publish", "dumpinfo", "deletetree", "delete", "list", in
   any letter case) is still reached. The library keeps no state across calls
   besides the per-thread message of vlc_message, so calls from several
   threads at once are safe. It needs nothing beyond the C library: C
   programs link it as they link any C library. */
#ifndef VANTRELD_CLIENT_H
#define VANTRELD_CLIENT_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif

/* Results of every call (also vantreldctl's exit status, which gives VLC_GONE as 2). */
enum {
    VLC_OK = 0,            /* done */
    VLC_NOT_FOUND = 1,     /* 404, or a directory page where a mapping was asked for */
    VLC_REFUSED = 2,       /* 403, 413, 500, any other unexpected reply, or refused locally
                              (request line over 4094 characters, bad query, null argument) */
    VLC_NO_CONNECTION = 3, /* no connection, the time-out passed, a reply past its bound, or
                             (for every call but a lookup) a reply that is not the daemon's */
    VLC_GONE = 4 /* vlc_changes only: the changes asked for are no longer held (410): take a
                    new snapshot */
};

/* Bounds on a reply kept in memory; a longer reply ends the call with
   VLC_NO_CONNECTION. A lookup reply: a result is at most 1023 bytes, a
   directory page may be longer. A listing or dump: the default of vlc_list
   and vlc_dump (far above the pages of a table within the daemon's default
   bound), which vlc_list_bounded and vlc_dump_bounded replace. */
#define VLC_MAX_LOOKUP_REPLY ((size_t)64 * 1024)
#define VLC_DEFAULT_MAX_REPLY ((size_t)256 * 1024 * 1024)

/* One mapping of a dump: the key as the dump page shows it (entities reversed)
   and the content as the page shows it (not every byte survives the page; read
   the exact content with vlc_lookup(..., key, "%p", ...)). */
typedef struct vlc_mapping {
    const char* key;
    const char* shown_content;
} vlc_mapping;

/* host: name or dotted quad; port: TCP port; timeout_ms: bound on the whole
   call once the host name is resolved (connect, send and the whole reply); a
   negative value waits without limit. Output pointers may be NULL when the
   caller does not want the bytes. Every buffer handed back is one allocation,
   NUL-terminated beyond *length, freed with vlc_free (also on failure results,
   where it holds what was read, or NULL when nothing was).

   A reply of publish, delete, deletetree, list or dump counts as the
   daemon's only when it begins with an HTTP/1.0 status line followed by the
   daemon's Server line and carries the document the call expects; anything
   else gives VLC_NO_CONNECTION with a message naming what came back. */

/* Stores content under key (replacing a mapping whose key differs only in
   letter case). *reply: the daemon's whole reply. */
int vlc_publish(const char* host, unsigned short port, int timeout_ms, const char* key,
                const char* content, char** reply, size_t* reply_length);

/* The content of key with every "%p" replaced by query; the query "%p" gives
   the stored content unchanged. The query is sent as given (the daemon does
   not decode it): one holding a blank, CR or LF is refused locally. A key
   with mappings below it but none of its own gives VLC_NOT_FOUND (the
   daemon's directory page is then in *content). A stored content that is byte
   for byte a document of the daemon's own (a status line and its Server
   header) cannot be told apart from that document and is read as it. */
int vlc_lookup(const char* host, unsigned short port, int timeout_ms, const char* key,
               const char* query /* NULL: none */, char** content, size_t* content_length);

/* One level of the key hierarchy as the daemon's listing gives it: a line
   "D name" for each directory and "F name" for each leaf, each ended by CR
   LF, then an empty line. A level with nothing below it is an empty listing
   (VLC_OK). *text: the listing on VLC_OK, else the whole reply. */
int vlc_list(const char* host, unsigned short port, int timeout_ms,
             const char* key /* NULL: top level, sent as /list? */, char** text,
             size_t* text_length);
/* vlc_list with a reply of at most max_reply_bytes in place of
   VLC_DEFAULT_MAX_REPLY. */
int vlc_list_bounded(const char* host, unsigned short port, int timeout_ms, size_t max_reply_bytes,
                     const char* key, char** text, size_t* text_length);

/* Removes the mapping of key; VLC_NOT_FOUND when there is none. */
int vlc_delete(const char* host, unsigned short port, int timeout_ms, const char* key, char** reply,
               size_t* reply_length);

/* Removes the mapping of key and every mapping below it; VLC_NOT_FOUND when
   nothing was removed. */
int vlc_delete_tree(const char* host, unsigned short port, int timeout_ms, const char* key,
                    char** reply, size_t* reply_length);

/* The whole table in the daemon's order: *mappings points to one block (array
   and strings together) freed by one vlc_free; NULL with *count 0 on failure.
   A page cut short (no closing table) gives VLC_REFUSED. */
int vlc_dump(const char* host, unsigned short port, int timeout_ms, vlc_mapping** mappings,
             size_t* count);
/* vlc_dump with a page of at most max_reply_bytes in place of
   VLC_DEFAULT_MAX_REPLY. */
int vlc_dump_bounded(const char* host, unsigned short port, int timeout_ms, size_t max_reply_bytes,
                     vlc_mapping** mappings, size_t* count);

/* The operator port (3581 unless configured): read-only views of the table
   for programs that follow it. Every change of the table has a revision, one
   more than the one before; revisions compare only within one epoch, the
   identity of one life of the daemon (a daemon that restarts starts empty,
   with another epoch). A snapshot gives every mapping with the revision it
   shows; the changes after that revision then keep a copy of the table
   equal to the daemon's. */

/* Kinds of a record. */
enum {
    VLC_PUT = 1,        /* the key holds the content (every record of a snapshot) */
    VLC_DELETE = 2,     /* the key was removed */
    VLC_DELETE_TREE = 3 /* the key and every key below it were removed */
};

/* One record: the key and the content byte for byte (each followed by a NUL
   not counted in its length; the content is empty but for VLC_PUT), the
   revision that made it. */
typedef struct vlc_record {
    unsigned long long revision;
    int kind;
    const char* key;
    size_t key_length;
    const char* content;
    size_t content_length;
} vlc_record;

/* A snapshot or a page of changes. epoch: the daemon's life; revision: the
   one the snapshot shows, or the daemon's current one; oldest: the oldest
   revision the change log holds; more: further changes follow at once (ask
   again from the last record's revision). One block, freed with vlc_free. */
typedef struct vlc_feed {
    const char* epoch;
    unsigned long long revision;
    unsigned long long oldest;
    int more;
    size_t count;
    vlc_record* records;
} vlc_feed;

/* Every mapping (at or below prefix, in the sense of a tree delete, when it
   is not NULL), taken at one revision. VLC_NOT_FOUND when the port serves no
   snapshot. *feed is NULL on every failure. */
int vlc_snapshot(const char* host, unsigned short operator_port, int timeout_ms, const char* prefix,
                 vlc_feed** feed);

/* The changes after revision since, oldest first (those touching prefix, or
   all). epoch: the epoch since belongs to (NULL: any). wait_seconds > 0:
   when nothing is newer, the daemon holds the reply until a change comes or
   that time passes (timeout_ms must be longer). VLC_GONE when since is not
   held or the epoch is another: *feed then holds only the epoch and oldest.
   VLC_NOT_FOUND when the daemon keeps no change log. */
int vlc_changes(const char* host, unsigned short operator_port, int timeout_ms,
                unsigned long long since, const char* epoch, const char* prefix, int wait_seconds,
                vlc_feed** feed);

/* The body of GET path on the operator port (such as "/healthz" or
   "/metrics"): VLC_OK on 200, VLC_NOT_FOUND on 404, else VLC_REFUSED (the
   body, such as a JSON error, handed back all the same). */
int vlc_operator_get(const char* host, unsigned short operator_port, int timeout_ms,
                     const char* path, char** body, size_t* body_length);

void vlc_free(void* block);

/* One line without line end telling what the calling thread's last call
   came to, such as "not found (404 Not Found)" or "no connection to
   127.0.0.1:3580: Connection refused". Valid until the thread's next call. */
const char* vlc_message(void);

#ifdef __cplusplus
}
#endif
#endif
