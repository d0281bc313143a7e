/** @file
 * tolvexstore: the local data store of the desktop file-sharing client.
 *
 * Every function takes the path of the SQLite database file, opens it, runs
 * its statements and closes it again; no state is kept between calls but
 * the size query's remembered lengths (below), and the sessions a host opens
 * (OpenSession: one connection for many calls of a thread, see "Sessions and
 * batches").
 *
 * Result text: column count, header separator (character 28), row count,
 * header separator, then the rows joined by character 29 with their fields
 * joined by character 30. SQL NULL reads TVX_NULL_TEXT.
 *
 * Output buffers: the buffer is always the first argument and the size-query
 * flag the last. With flag TVX_NO_SIZE_QUERY the buffer must hold
 * TVX_OUTPUT_LIMIT bytes (TVX_SHORT_OUTPUT_LIMIT for single values); a text
 * fits when it is shorter than that, and the call returns TVX_COPIED. One
 * that does not fit makes the call return its length n, and the caller calls
 * again with flag TVX_SIZE_QUERY and a buffer of at least n + 1 bytes (the
 * text is built again then). Each function says whether a text that does not
 * fit empties the buffer or leaves it untouched. A flag other than these two
 * behaves as TVX_NO_SIZE_QUERY.
 *
 * The text may have grown between the two calls (another thread or process
 * wrote, or a view is not deterministic). So that the second call writes no
 * more than the caller's buffer holds, each thread remembers the last answer
 * of each call, a call being the function with all its arguments but the
 * buffer and the flag (the database path included, user ids as lowercased):
 * the length n of a text that did not fit, or, for a TVX_NO_SIZE_QUERY call
 * that wrote its text (or a fixed answer) into the buffer, what its buffer
 * holds (TVX_OUTPUT_LIMIT - 1 or TVX_SHORT_OUTPUT_LIMIT - 1 bytes). A
 * TVX_SIZE_QUERY call takes the answer of its call as it starts, which uses
 * the answer up; a call made while it runs (from a notice's message loop)
 * cannot take it away. When its text is then longer, it copies nothing,
 * writes an empty string (1 byte), returns the new length and remembers it,
 * and the caller calls again with that.
 * Callers therefore loop until the result is TVX_COPIED or negative. These
 * answers are the library's only state but the sessions: a table of the
 * answers of 32 calls per thread which, to store one more when full, forgets
 * the answer it stored least recently.
 *
 * A TVX_SIZE_QUERY call that finds no answer of its call copies the whole
 * text, however long, and its caller must have sized the buffer itself. So
 * it is with no TVX_NO_SIZE_QUERY call before it, and also, whatever the
 * caller did, when the two calls ran on different threads, when the library
 * was unloaded between them, when the thread's table forgot the answer in
 * between (it can once the answers of 32 other calls are stored after it),
 * and for the second of two pairs of the same function with the same
 * arguments interleaved into two buffers on one thread (the first second
 * call then takes the later answer, which is the other buffer's).
 *
 * A text of INT_MAX bytes or more, whose length no int can report, is never
 * copied: the call returns TVX_TOO_LONG with either flag (the buffer emptied
 * with TVX_SIZE_QUERY, and with TVX_NO_SIZE_QUERY where the function empties
 * it for a text that does not fit); nothing is remembered.
 *
 * Files of unknown origin: a statement that fails while its rows are read
 * is a failed statement, never the end of the rows: a function that hands
 * out result text then answers the engine's message followed by "0", 28,
 * "0" (as for a file that cannot be opened), or its answer for a statement
 * that cannot be prepared, and a write that depended on the lookup is not
 * made. A new row whose id lies outside 1..2147483647 is never kept: the
 * insert is undone, the file stays as it was, and the write fails with its
 * failure result (and notice, where it has one), so a second call fails the
 * same. A stored row that a write looks up (a device by GUID, a contact by
 * its user ids, a device link by its pair) is used with whatever id an int
 * holds, 0 and negative ids included; a stored id that no int holds fails
 * the write at that lookup, before the step that needs it writes. AddContact
 * answers a found contact's negative ContactID as it is, and fails for one
 * whose ContactID is 0, which would read as its failure. Each
 * statement may run for 5 minutes from its first step, waiting on a busy
 * file included; past that it fails. The engine runs in its defensive mode
 * and checks each cell's size as it reads a page. A file's schema may use
 * the engine's functions and virtual tables in its indexes, views,
 * triggers, constraints and defaults as SQL allows, except fts3_tokenizer,
 * load_extension and the dbstat table, which the engine refuses there; the
 * two-argument fts3_tokenizer and extension loading are off outside a
 * schema too.
 *
 * User-id arguments declared as `char *` are lowercased in place (bytes A-Z
 * only); the caller sees the changed string after the call.
 *
 * Paths on Windows: the database path, and the LocalPath whose status AddLink
 * checks, are read as UTF-8 when they are well-formed UTF-8 and as text in
 * the ANSI code page otherwise (ASCII reads the same either way), so that
 * both spellings of a name reach the same file. Where that reading names
 * nothing, a file that earlier versions reached with the same bytes (SQLite
 * reading them as UTF-8, the file calls in the ANSI code page) is still used.
 * LocalPath is stored, and a path is shown in notices, as the caller passed
 * it. Elsewhere a path is its bytes.
 */
#ifndef TOLVEXSTORE_H
#define TOLVEXSTORE_H

/** @def TOLVEXSTORE_EXPORT(type)
 * TOLVEXSTORE_EXPORT(type) declares an exported function returning `type`:
 * undecorated C names, the caller-cleans calling convention on Windows. */
/* A type cannot stand in parentheses. */
/* NOLINTBEGIN(bugprone-macro-parentheses) */
#if defined(_WIN32) && !defined(TOLVEXSTORE_STATIC)
#  if defined(TOLVEXSTORE_BUILDING)
#    define TOLVEXSTORE_EXPORT(type) __declspec(dllexport) type __cdecl
#  else
#    define TOLVEXSTORE_EXPORT(type) __declspec(dllimport) type __cdecl
#  endif
#elif defined(_WIN32)
#  define TOLVEXSTORE_EXPORT(type) type __cdecl
#elif defined(__GNUC__)
#  define TOLVEXSTORE_EXPORT(type) __attribute__((visibility("default"))) type
#else
#  define TOLVEXSTORE_EXPORT(type) type
#endif
/* NOLINTEND(bugprone-macro-parentheses) */

/** @def TOLVEXSTORE_CALLBACK
 * The calling convention of a function the host hands to the library: the
 * caller-cleans convention on Windows, as the exports have. */
#if defined(_WIN32)
#  define TOLVEXSTORE_CALLBACK __cdecl
#else
#  define TOLVEXSTORE_CALLBACK
#endif

/** Size of the output buffer of a call with size-query flag 0. */
#define TVX_OUTPUT_LIMIT 10000
/** Size of the output buffer of a single-value call with size-query flag 0. */
#define TVX_SHORT_OUTPUT_LIMIT 500

/** @{ */
/** The size-query flag; the answer of a call whose text is in the buffer
 * (also a fixed answer copied in place of the text), and of one whose text
 * is too long for any buffer. */
#define TVX_NO_SIZE_QUERY 0
#define TVX_SIZE_QUERY 1
#define TVX_COPIED 0
#define TVX_TOO_LONG (-1) /* a text of INT_MAX bytes or more */
/** @} */

/** @{ */
/** Result text: its separators, the text of SQL NULL, the answer of a
 * statement that cannot be prepared (no columns) and the value that cannot
 * be read. */
#define TVX_HEADER_SEPARATOR '\034' /* character 28 */
#define TVX_ROW_SEPARATOR '\035'    /* character 29 */
#define TVX_FIELD_SEPARATOR '\036'  /* character 30 */
#define TVX_NULL_TEXT "(null)"
#define TVX_NO_COLUMNS "0\0340"
#define TVX_NO_VALUE "!NO VALUE!"
/** @} */

/** @{ */
/** Failure results; each function says which of them it gives, and when. */
#define TVX_FAILED (-1)                  /* the call failed; each function says on what */
#define TVX_MEMBERSHIP_FAILED (-2)       /* an item's membership link cannot be written */
#define TVX_NOT_WRITTEN 0                /* a write that answers an id failed */
#define TVX_DONE 0                       /* a write that answers no id succeeded */
#define TVX_BAD_FIRST_ROW (-1)           /* paging from a row below 1 */
#define TVX_DUPLICATE 0                  /* the owner has an item with that FileHash */
#define TVX_PATH_UNUSABLE (-3)           /* AddLink: no plain directory, no readable file */
#define TVX_LINK_OPEN_FAILED (-6)        /* AddLink */
#define TVX_LINK_INSERT_FAILED (-7)      /* AddLink */
#define TVX_DIRECTORY_OPEN_FAILED (-8)   /* AddDirectory, and AddLink for a directory */
#define TVX_DIRECTORY_INSERT_FAILED (-9) /* AddDirectory, and AddLink for a directory */
/** @} */

/** @{ */
/** Answers of the checks. */
#define TVX_SCHEMA_COMPLETE 1
#define TVX_SCHEMA_INCOMPLETE 0
#define TVX_NAME_AVAILABLE 1
#define TVX_NAME_TAKEN 0
/** @} */

/** @{ */
/** Item classes of WhatIsID and WhatIs. */
#define TVX_CLASS_FILE 0
#define TVX_CLASS_DIRECTORY 1
#define TVX_CLASS_LINK_SET 2
#define TVX_CLASS_NONE (-1)
/** @} */

/** @{ */
/** Record layouts: the entries of the string arrays that the writers take, by
 * position, their count, and their names (an initializer list). */
#define TVX_ITEM_USER_ID 0
#define TVX_ITEM_SECURITY 1
#define TVX_ITEM_LOCAL_PATH 2
#define TVX_ITEM_FILE_HASH 3
#define TVX_ITEM_DISPLAY_NAME 4
#define TVX_ITEM_IS_DIRECTORY 5
#define TVX_ITEM_NEW_FILE_HASH 6
#define TVX_ITEM_LAST_MODIFIED 7
#define TVX_ITEM_CREATED 8
#define TVX_ITEM_FILE_SIZE 9
#define TVX_ITEM_COMMENT 10
#define TVX_ITEM_THUMBNAIL 11
#define TVX_ITEM_THUMBNAIL_SIZE 12
#define TVX_ITEM_FIELDS 13
#define TVX_ITEM_MODIFIED_FIELDS 11 /* what ModifyLink reads: TUserID to Comment */
#define TVX_ITEM_FIELD_NAMES                                                                   \
  "TUserID", "Security", "LocalPath", "FileHash", "DisplayName", "IsDirectory", "NewFileHash", \
      "LastModified", "Created", "FileSize", "Comment", "ThumbNail", "ThumbNailSize"

#define TVX_CONTACT_OWNER_USER_ID 0
#define TVX_CONTACT_DISPLAY_NAME 1
#define TVX_CONTACT_USER_ID 2
#define TVX_CONTACT_WS_RECORD_ID 3
#define TVX_CONTACT_EMAIL_ADDRESS 4
#define TVX_CONTACT_BLOCK_NOTIFICATION 5
#define TVX_CONTACT_STATUS 6
#define TVX_CONTACT_PUB_KEY 7
#define TVX_CONTACT_DEVICE_GUID 8
#define TVX_CONTACT_PUBLIC_IP 9
#define TVX_CONTACT_PORT 10
#define TVX_CONTACT_NET_MANAGER_IP 11
#define TVX_CONTACT_NET_MANAGER_PORT 12
#define TVX_CONTACT_LAST_VISIT 13
#define TVX_CONTACT_IS_REGISTERED 14
#define TVX_CONTACT_IS_ONLINE 15
#define TVX_CONTACT_PRIVATE_IP 16
#define TVX_CONTACT_DEVICE_NAME 17
#define TVX_CONTACT_FIELDS 18
#define TVX_CONTACT_FIELD_NAMES                                                                \
  "TolvexUserID", "DisplayName", "TolvexContactUserID", "TWSContactRecordID", "EmailAddress",  \
      "BlockNotification", "ContactStatus", "ContactPubKey", "DeviceGUID", "PublicIP", "Port", \
      "NetManagerIP", "NetManagerPort", "LastVisitDateTime", "IsRegistered", "IsOnline",       \
      "PrivateIP", "DeviceFriendlyName"

#define TVX_GROUP_USER_ID 0
#define TVX_GROUP_NAME 1
#define TVX_GROUP_FIELDS 2
#define TVX_GROUP_FIELD_NAMES "TUserID", "GroupName"
/** @} */

/** @{ */
/** Kinds of notice, as SetNoticeHandler passes them. */
#define TVX_NOTICE_STATEMENT 1        /* a statement failed while it ran */
#define TVX_NOTICE_BUSY_TIMEOUT 2     /* the engine refused the busy time-out */
#define TVX_NOTICE_OPEN_FAILED 3      /* an export could not open the database */
#define TVX_NOTICE_STATEMENT_FAILED 4 /* an export's write or its lookup failed */
/** @} */

/** @{ */
/** Sessions and batches: the bound, and the failure results of their
 * functions (each says which it gives). */
#define TVX_MAX_SESSIONS 8            /* sessions (paths) one thread holds at once */
#define TVX_NO_SESSION (-20)          /* the thread has no session on that path */
#define TVX_TOO_MANY_SESSIONS (-21)   /* the thread holds TVX_MAX_SESSIONS already */
#define TVX_SESSION_OPEN_FAILED (-22) /* the file cannot be opened */
#define TVX_SESSION_IN_USE (-23)      /* called during a call on that path */
#define TVX_BATCH_ALREADY_OPEN (-24)  /* BeginBatch in a batch */
#define TVX_NO_BATCH (-25)            /* CommitBatch, RollbackBatch without one */
#define TVX_BATCH_NOT_BEGUN (-26)     /* the write lock was not had in time */
#define TVX_BATCH_ROLLED_BACK (-27)   /* the batch was lost: nothing of it written */
#define TVX_COMMIT_FAILED (-28)       /* the commit failed: rolled back, nothing written */
/** The text that a call in a lost batch answers where it would answer the
 * engine's message for a file it cannot open (then that message). */
#define TVX_BATCH_LOST_TEXT "the batch was rolled back: "
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/** A host's notice handler: the kind (TVX_NOTICE_...), the title and the text
 * of the notice as zero-terminated UTF-8, valid until it returns, and the
 * context that SetNoticeHandler was given. */
typedef void(TOLVEXSTORE_CALLBACK *TvxNoticeHandler)(int kind, const char *title, const char *text,
                                                     void *context);

/* ---- call frame ---------------------------------------------------------- */

/** From now on every notice of every thread goes to handler, called on the
 * thread that met it, in place of the message box (standard error elsewhere
 * than Windows, or whatever TOLVEXSTORE_NOTICES asks for); a null handler
 * restores that default. The title is the message box's caption: for the
 * statement notice "CSqlStatement::Execute ", for the others the path of the
 * host's executable. The text is the message box's, converted to UTF-8 where
 * it was not (a path in the ANSI code page, on Windows). The call that met
 * the notice waits for the handler to return and then goes on as after the
 * box; the handler may call any function of the library, this one
 * included, but must not unwind (throw, longjmp) through the library. Safe
 * to call from any thread at any time; a notice that is being shown as it
 * changes goes to the old handler or the new one, never to a mix of the two
 * and their contexts. */
TOLVEXSTORE_EXPORT(void) SetNoticeHandler(TvxNoticeHandler handler, void *context);

/** Releases a block allocated by the library (null does nothing). No function
 * of the library hands out such blocks; kept for callers that expect it. */
TOLVEXSTORE_EXPORT(void) FreeLibraryMem(void *block);

/** Does nothing and writes nothing; callers use it to check that the library
 * loads. */
TOLVEXSTORE_EXPORT(void) TestEmbeddedDB(void);

/* ---- sessions and batches ------------------------------------------------ */

/** @file
 * @par Sessions
 * A session keeps one connection to a database file open for the calls of
 * one thread. From OpenSession(dbPath) to the CloseSession(dbPath) that ends
 * it, every function that this thread calls with the same path bytes uses
 * the session's connection, and the statements it has prepared before,
 * instead of opening the file itself. Other threads, and another spelling of
 * the path ("./a.db" for "a.db"), open their own connections as before.
 *
 * A call in a session answers as the same call outside one: its result, its
 * text, its notices and its trace lines, but for the connection's two lines
 * ("CDbSQLite destructor.", "calling sqlite3_close()"), which no call in the
 * session writes: the CloseSession that closes the session writes them once.
 * Each statement still writes its two lines when its call is done with it,
 * although the session keeps it prepared for the next call. A call sees every
 * write that other connections and processes committed before it started:
 * its statements are reset as it returns, so that between two calls (outside
 * a batch) the session holds no lock on the file. Each call keeps its busy
 * behaviour: the functions that wait for a locked file wait in a session too,
 * GetThumbNail, GetFileNumber, GetDirectoryNumber and Test meet it at once.
 * When the path names another file than the session's (replaced by a
 * rename, or deleted and made again: its device and inode, on Windows its
 * volume and file index, differ), the next call notices and opens the file
 * the path names now.
 *
 * What a session holds: the file, open (on Windows no other process can
 * delete or rename it until CloseSession), and memory for up to 64 prepared
 * statements. It belongs to the thread that opened it; calls of other
 * threads never use it. A thread holds at most TVX_MAX_SESSIONS sessions
 * (paths) at once. OpenSession on a path the thread has a session on counts
 * one more opening and CloseSession one fewer; the last one closes it.
 * Sessions that a thread leaves open are closed, without trace lines, when
 * the thread ends and (Windows) when the library is unloaded. On POSIX a
 * thread that has opened a session keeps the library loaded until it ends.
 *
 * @par Batches
 * In a session, BeginBatch(dbPath) starts one transaction for the thread's
 * calls on that path: it takes the file's write lock at once, waiting as
 * long as the busy time-out lets another writer keep it (60 s).
 * CommitBatch makes every write of the batch one durable commit;
 * RollbackBatch undoes them all. A call in a batch sees the batch's own
 * writes (AddContact twice with one contact writes one contact, as it does
 * outside) and nobody else's: the two calls of a size query see one state
 * of the file. Other connections and processes read the file as it was
 * before the batch, and their writes wait for its end, failing after their
 * busy time-out: commit at least every quarter of a second. A batch still
 * open at CloseSession, at the thread's end or at unload is rolled back, as
 * is one whose process dies or loses power.
 *
 * A batch is lost when the engine rolls its transaction back by itself (a
 * statement failed with an I/O error, a full disk or past its time bound),
 * and when the file is replaced while it is open: nothing of it is written.
 * From then on every call on the path fails as for a file that cannot be
 * opened, with TVX_BATCH_LOST_TEXT and the engine's message as that file's
 * message, until CommitBatch answers TVX_BATCH_ROLLED_BACK or RollbackBatch
 * ends the batch; the statements left in the call that lost it are undone
 * too.
 *
 * These functions write no trace line of their own and show no notice. Each
 * returns TVX_DONE on success and a negative code on failure; a failure
 * changes nothing, but where it says otherwise. Called from a notice
 * handler while a call on the same path is under way, CloseSession,
 * BeginBatch, CommitBatch and RollbackBatch answer TVX_SESSION_IN_USE. */

/** Opens a session on dbPath for the calling thread, or counts one more
 * opening of the one it has. TVX_TOO_MANY_SESSIONS when the thread holds
 * TVX_MAX_SESSIONS on other paths; TVX_SESSION_OPEN_FAILED when the file
 * cannot be opened (a path that names no file is made an empty one, as any
 * call would). */
TOLVEXSTORE_EXPORT(int) OpenSession(const char *dbPath);

/** Counts one opening fewer; the last one rolls back a batch left open and
 * closes the connection (its two trace lines). TVX_NO_SESSION when the
 * thread has no session on dbPath. */
TOLVEXSTORE_EXPORT(int) CloseSession(const char *dbPath);

/** Starts a batch in the thread's session on dbPath, with the file's write
 * lock. TVX_NO_SESSION; TVX_BATCH_ALREADY_OPEN when one is open (also a lost
 * one); TVX_SESSION_OPEN_FAILED when the file was replaced and the new one
 * cannot be opened; TVX_BATCH_NOT_BEGUN when the file can only be read, the
 * lock was not had within the busy time-out, or the engine failed. */
TOLVEXSTORE_EXPORT(int) BeginBatch(const char *dbPath);

/** Commits the batch, one durable commit, and ends it (a batch that changed
 * no row writes nothing). TVX_NO_SESSION; TVX_NO_BATCH; TVX_BATCH_ROLLED_BACK
 * for a lost batch, and TVX_COMMIT_FAILED when the commit fails (the batch is
 * then rolled back): either way nothing of it is written and the batch is
 * over. */
TOLVEXSTORE_EXPORT(int) CommitBatch(const char *dbPath);

/** Undoes every write of the batch and ends it (also a lost one).
 * TVX_NO_SESSION; TVX_NO_BATCH. */
TOLVEXSTORE_EXPORT(int) RollbackBatch(const char *dbPath);

/* ---- database checks ----------------------------------------------------- */

/** TVX_SCHEMA_COMPLETE when the database holds the eleven required tables
 * (AppProperties, Contact_Devices, Contacts, Devices, Items, LinkSets,
 * MimeTypes, PendingTransfers, StyleSheets, TemplateTags, Templates), else
 * TVX_SCHEMA_INCOMPLETE; Groups and GLICP are not checked. Each name is
 * searched for, letter case counting, anywhere in the list of table names,
 * so it also counts inside a longer name (Devices inside Contact_Devices). A
 * path that names no file leaves an empty database file behind. */
TOLVEXSTORE_EXPORT(int) VerifyLocalDBSchema(const char *dbPath);

/** Inserts and deletes a probe contact in "tolvex1.dat" of the current
 * directory, creating the file if it is missing. No busy time-out; reports
 * nothing but the statement notices of failed steps. */
TOLVEXSTORE_EXPORT(void) Test(void);

/* ---- items --------------------------------------------------------------- */

/** @file
 * @par Item classes
 * Item classes of WhatIsID and WhatIs: TVX_CLASS_FILE (IsDirectory "0"),
 * TVX_CLASS_DIRECTORY ("1"), TVX_CLASS_LINK_SET (a link set of that id or
 * hash), TVX_CLASS_NONE (none of these). */

/** Result text of every column of the Items row with that ID (compared with
 * its decimal text). Limit TVX_OUTPUT_LIMIT; a text that does not fit
 * empties the buffer. */
TOLVEXSTORE_EXPORT(int) ItemFromRecordID(char *output, int recordId, const char *dbPath,
                                         int sizeQuery);

/** "Comment", character 28, then the result text of the summary columns
 * (LocalPath, FileHash, DisplayName, NewFileHash, LastModified, Created,
 * FileSize, Comment, ThumbNailSize, IsDirectory, ID, Security) of the items
 * with that FileHash whose TUserID is LIKE ownerUserId (lowercased). The
 * prefix is there also without rows and before a failure text. Limit
 * TVX_OUTPUT_LIMIT; a text that does not fit empties the buffer. */
TOLVEXSTORE_EXPORT(int) ItemFromHash(char *output, const char *fileHash, const char *dbPath,
                                     char *ownerUserId, int sizeQuery);

/** LocalPath of the first item with that FileHash whose TUserID is LIKE
 * ownerUserId (not lowercased); empty when none, TVX_NO_VALUE (behind
 * "DB Error: " and the engine's message when the file cannot be opened) when
 * it cannot be read. Limit TVX_SHORT_OUTPUT_LIMIT; a path that does not fit
 * empties the buffer. */
TOLVEXSTORE_EXPORT(int) PathFromHash(char *output, const char *fileHash, const char *dbPath,
                                     const char *ownerUserId, int sizeQuery);

/** Result text of DisplayName and Comment of the items of every owner with
 * that FileHash. Limit TVX_OUTPUT_LIMIT; a text that does not fit empties the
 * buffer. */
TOLVEXSTORE_EXPORT(int) CommentFromHash(char *output, const char *fileHash, const char *dbPath,
                                        int sizeQuery);

/** Item class of a record id: the item with that ID, else a link set with
 * that ID. TVX_CLASS_NONE also when the file cannot be opened, when Items
 * fails while it is read (a damaged page), or when neither table can be
 * read. */
TOLVEXSTORE_EXPORT(int) WhatIsID(int recordId, const char *dbPath);

/** Item class of a hash: an item with that FileHash (any owner), else a link
 * set with that LinkSetHash; otherwise as WhatIsID. */
TOLVEXSTORE_EXPORT(int) WhatIs(const char *hash, const char *dbPath);

/** @file
 * @par Listings
 * The four listings write one page of an owner's items (both user ids are
 * lowercased; the contact's takes no other part) as page text: "root", 28,
 * the column count "12", 28, the total of the owner's items, 28, then the
 * summary rows (as ItemFromHash) joined by 29, fields by 30. An empty owner
 * lists the items of every owner, while the total still counts those of the
 * empty owner. Items whose FileHash is TVX_NULL_TEXT are never listed or
 * counted. Paging: rowLimit rows from the 1-based firstRow; rowLimit -1
 * lists all.
 * Results: TVX_COPIED when the answer is in the buffer; the length when the
 * page does not fit (limit TVX_OUTPUT_LIMIT, the buffer is emptied);
 * TVX_BAD_FIRST_ROW, buffer untouched, for a firstRow below 1 with paging on.
 * Fixed answers with TVX_COPIED, copied under TVX_OUTPUT_LIMIT: the engine's
 * message when the file cannot be opened, "No Linksets Yet." for any
 * linkSetName but exactly "root", and TVX_NO_COLUMNS, 28 when the listing
 * cannot be prepared. When the count cannot be read, its failure text stands
 * in for the total. */

/** Rows ordered by Security, then DisplayName (no order for an empty owner).
 * orderFragment is ignored. */
TOLVEXSTORE_EXPORT(int) GetListForContact(char *output, const char *linkSetName, char *ownerUserId,
                                          char *contactUserId, const char *orderFragment,
                                          int firstRow, int rowLimit, const char *dbPath,
                                          int sizeQuery);

/** As GetListForContact, ordered by Security only; the total leaves out the
 * items whose Security is "2", the rows do not. */
TOLVEXSTORE_EXPORT(int) GetListForContactPublic(char *output, const char *linkSetName,
                                                char *ownerUserId, char *contactUserId,
                                                const char *orderFragment, int firstRow,
                                                int rowLimit, const char *dbPath, int sizeQuery);

/** Lists only the owner's items whose Security is "2", in no order; the total
 * counts the owner's other items. An empty owner lists as GetListForContact. */
TOLVEXSTORE_EXPORT(int) GetListForContactSecure(char *output, const char *linkSetName,
                                                char *ownerUserId, char *contactUserId,
                                                const char *orderFragment, int firstRow,
                                                int rowLimit, const char *dbPath, int sizeQuery);

/** Lists and counts the items whose Security is not "2". An orderFragment of
 * two characters or more orders the rows, with or without an owner:
 * comma-separated terms, each ID or
 * a column of the item record optionally followed by ASC or DESC, any letter
 * case, blanks (space, tab) around names, keywords and commas. Any other
 * fragment of that length is refused with TVX_NO_COLUMNS, 28. */
TOLVEXSTORE_EXPORT(int) GetListForContactWithFilter(char *output, const char *linkSetName,
                                                    char *ownerUserId, char *contactUserId,
                                                    const char *orderFragment, int firstRow,
                                                    int rowLimit, const char *dbPath,
                                                    int sizeQuery);

/** @file
 * @par Item record
 * Item record: TVX_ITEM_FIELDS strings in the column order TUserID,
 * Security, LocalPath, FileHash, DisplayName, IsDirectory, NewFileHash,
 * LastModified, Created, FileSize, Comment, ThumbNail, ThumbNailSize (the
 * TVX_ITEM_ positions). Entry TVX_ITEM_USER_ID is lowercased in place by
 * AddDirectory, AddLink and ModifyLink; every value is stored as passed. */

/** Adds the item unless its owner already has one with that FileHash (exact
 * comparison). Returns the new ID; TVX_DUPLICATE for such a duplicate
 * (nothing written); TVX_DIRECTORY_OPEN_FAILED when the database cannot be
 * opened, TVX_DIRECTORY_INSERT_FAILED when the insert fails, each with a
 * library notice. */
TOLVEXSTORE_EXPORT(int) AddDirectory(const char *dbPath, char **item);

/** Adds a file as AddDirectory does. A LocalPath that is a plain directory
 * (not read-only, not hidden; on POSIX: owner-writable, name not starting
 * with ".") is handed to AddDirectory, with its results; a path that is no
 * such directory and no file that can be opened for reading (and any path of
 * 260 characters or more) gives TVX_PATH_UNUSABLE before the duplicate check.
 * Returns the new ID, TVX_DUPLICATE for a duplicate, TVX_LINK_OPEN_FAILED
 * when the database cannot be opened, TVX_LINK_INSERT_FAILED when the insert
 * fails; no library notice of its own. */
TOLVEXSTORE_EXPORT(int) AddLink(const char *dbPath, char **item);

/** Rewrites the first TVX_ITEM_MODIFIED_FIELDS entries (TUserID to Comment;
 * only these are read) of the item with that ID; the thumbnail columns stay.
 * Returns recordId, also when no row has it; TVX_NOT_WRITTEN with a library
 * notice when the database cannot be opened or the update fails. The
 * owner/hash uniqueness is not checked. */
TOLVEXSTORE_EXPORT(int) ModifyLink(int recordId, const char *dbPath, char **item);

/** Deletes the item with that ID; its membership links stay. Reports
 * nothing. */
TOLVEXSTORE_EXPORT(void) DeleteItem(int recordId, const char *dbPath);

/** Stores imageSize bytes of image as base64 text in ThumbNail and imageSize
 * as decimal text in ThumbNailSize of the item with that ID. A size of 0 or
 * less stores the empty text; a null image with a positive size stores
 * nothing. Reports nothing. */
TOLVEXSTORE_EXPORT(void) SetThumbNail(const char *dbPath, int recordId, const char *image,
                                      int imageSize);

/** The stored ThumbNail text of the first item with that FileHash;
 * TVX_NULL_TEXT when no item has it or its ThumbNail is NULL, and when the
 * file is busy (no waiting). TVX_FAILED with the engine's message when the
 * file cannot be opened, TVX_FAILED with TVX_NO_VALUE when Items cannot be
 * read. Limit TVX_OUTPUT_LIMIT; a text that does not fit leaves the buffer
 * untouched. */
TOLVEXSTORE_EXPORT(int) GetThumbNail(char *output, const char *fileHash, const char *dbPath,
                                     int sizeQuery);

/** Number of the owner's (lowercased) items whose IsDirectory is "0"; 0 also
 * for every failure and for a busy file (no waiting). */
TOLVEXSTORE_EXPORT(int) GetFileNumber(char *ownerUserId, const char *dbPath);

/** As GetFileNumber, for IsDirectory "1". */
TOLVEXSTORE_EXPORT(int) GetDirectoryNumber(char *ownerUserId, const char *dbPath);

/** Result text of every column of a selection of items (owner lowercased):
 * mode 1 the owner's items; 2 the owner's items that no membership link (of
 * any owner) ties to a group or a contact; 3 the items the owner tied to
 * contact recordId; 4 the items the owner put into group recordId. Any other
 * mode answers TVX_NO_COLUMNS. Limit TVX_OUTPUT_LIMIT; a text that does not
 * fit empties the buffer. */
TOLVEXSTORE_EXPORT(int) ListItems(char *output, char *ownerUserId, int recordId, int mode,
                                  const char *dbPath, int sizeQuery);

/* ---- groups and memberships ---------------------------------------------- */

/** Adds a group: group[TVX_GROUP_USER_ID] the owner's user id (lowercased in
 * place), group[TVX_GROUP_NAME] the name. Returns the new GroupID,
 * TVX_NOT_WRITTEN on failure after a notice (the file cannot be opened, or
 * the insert failed). */
TOLVEXSTORE_EXPORT(int) AddGroup(const char *dbPath, char **group);

/** Renames the group with that GroupID, whoever owns it. Returns groupId
 * whether or not a group has it; TVX_NOT_WRITTEN on failure after a notice. */
TOLVEXSTORE_EXPORT(int) RenameGroup(int groupId, const char *groupName, const char *dbPath);

/** Deletes the owner's group and then the owner's links that name it.
 * ownerUserId is lowercased. TVX_DONE on success (also when nothing
 * matched); TVX_FAILED when the database cannot be opened or a delete fails:
 * a failed group delete leaves the links alone, a failed link delete leaves
 * the group deleted. */
TOLVEXSTORE_EXPORT(int) DeleteGroup(char *ownerUserId, int groupId, const char *dbPath);

/** TVX_NAME_AVAILABLE when no group of the owner has the name, else
 * TVX_NAME_TAKEN. Both are LIKE patterns (ASCII case ignored, % and _
 * wildcards); nothing is lowercased. A file that cannot be read answers
 * TVX_NAME_AVAILABLE. Writes no trace line of its own. */
TOLVEXSTORE_EXPORT(int) IsGroupNameAvailable(const char *ownerUserId, const char *groupName,
                                             const char *dbPath);

/** Result text of every Groups column of the owner's groups (owner LIKE
 * ownerUserId, lowercased). Limit TVX_OUTPUT_LIMIT; a text that does not fit
 * empties the buffer. */
TOLVEXSTORE_EXPORT(int) GetGroupsByOwner(char *output, char *ownerUserId, const char *dbPath,
                                         int sizeQuery);

/** @file
 * @par Membership links
 * Membership links, all six alike: ownerUserId is lowercased, the ids are
 * stored and compared as decimal text, and no link is checked for or against
 * existing records. The adders return the new link's row id, the removers
 * TVX_DONE (however many links matched, none included). TVX_FAILED when the
 * database cannot be opened; when the statement fails, TVX_FAILED for the
 * contact-in-group pair and TVX_MEMBERSHIP_FAILED for the four item exports. */

/** Puts contact contactId into group groupId: the new link's row id, or
 * TVX_FAILED. */
TOLVEXSTORE_EXPORT(int) AddContactToGroup(char *ownerUserId, int contactId, int groupId,
                                          const char *dbPath);
/** Removes the owner's links of that contact to that group: TVX_DONE, or
 * TVX_FAILED. */
TOLVEXSTORE_EXPORT(int) RemoveContactFromGroup(char *ownerUserId, int contactId, int groupId,
                                               const char *dbPath);
/** Puts item itemId into group groupId: the new link's row id, TVX_FAILED or
 * TVX_MEMBERSHIP_FAILED. */
TOLVEXSTORE_EXPORT(int) AddItemToGroup(char *ownerUserId, int itemId, int groupId,
                                       const char *dbPath);
/** Removes the owner's links of that item to that group: TVX_DONE, TVX_FAILED
 * or TVX_MEMBERSHIP_FAILED. */
TOLVEXSTORE_EXPORT(int) RemoveItemFromGroup(char *ownerUserId, int itemId, int groupId,
                                            const char *dbPath);
/** Shares item itemId with contact contactId: the new link's row id,
 * TVX_FAILED or TVX_MEMBERSHIP_FAILED. */
TOLVEXSTORE_EXPORT(int) AddItemToContact(char *ownerUserId, int itemId, int contactId,
                                         const char *dbPath);
/** Removes the owner's links of that item to that contact: TVX_DONE,
 * TVX_FAILED or TVX_MEMBERSHIP_FAILED. */
TOLVEXSTORE_EXPORT(int) RemoveItemFromContact(char *ownerUserId, int itemId, int contactId,
                                              const char *dbPath);

/* ---- contacts and devices ------------------------------------------------ */

/** @file
 * @par Contact record
 * Contact record: TVX_CONTACT_FIELDS strings (the TVX_CONTACT_ positions),
 * in the order in which the single-contact reads return a contact after its
 * record id:
 *   0 TolvexUserID (owner), 1 DisplayName, 2 TolvexContactUserID,
 *   3 TWSContactRecordID, 4 EmailAddress, 5 BlockNotification,
 *   6 ContactStatus, 7 ContactPubKey, 8 DeviceGUID, 9 PublicIP, 10 Port,
 *   11 NetManagerIP, 12 NetManagerPort, 13 LastVisitDateTime,
 *   14 IsRegistered, 15 IsOnline, 16 PrivateIP, 17 DeviceFriendlyName.
 * Entries TVX_CONTACT_OWNER_USER_ID and TVX_CONTACT_USER_ID are lowercased
 * in place. A TVX_CONTACT_DEVICE_GUID that is empty or exactly TVX_NULL_TEXT
 * names no device. Every value is stored as given. */

/** Stores the contact (found by entries 0 and 2, exactly) and its device
 * (found by GUID), updating what exists and inserting what does not, then
 * links the two unless they are linked already. Returns the contact's
 * ContactID; TVX_NOT_WRITTEN when the database cannot be opened or a write
 * fails (the writes before it stay). */
TOLVEXSTORE_EXPORT(int) AddContact(const char *dbPath, char **contact);

/** Updates the contact with that ContactID (nothing when none has it) from
 * the record, stores the device as AddContact does and links it to
 * contactId (not for id 0), rewriting an existing link. Stops at the first
 * failing write; reports nothing. */
TOLVEXSTORE_EXPORT(void) ModifyContact(int contactId, const char *dbPath, char **contact);

/** As ModifyContact, but updates every contact whose owner and user id are
 * LIKE the two arguments (both lowercased in place), and links the device to
 * the first contact that matches them exactly. Only a GUID of six or more
 * characters names a device here. Reports nothing. */
TOLVEXSTORE_EXPORT(void) ModifyContactUser(char *ownerUserId, char *contactUserId,
                                           const char *dbPath, char **contact);

/** Deletes the contact with that ContactID, its device links and every
 * membership link that names it, of any owner; its devices stay. Each delete
 * is tried even when the one before failed. */
TOLVEXSTORE_EXPORT(void) DeleteContact(int contactId, const char *dbPath);

/** Every Contacts column of the owner's contacts (owner = ownerUserId,
 * lowercased; an empty id lists every owner's): column count, character 28,
 * row count, then each row preceded by character 29. Without rows the text
 * ends after the row count. The engine's message when the file cannot be
 * opened, TVX_NO_COLUMNS when the table is missing; both return TVX_COPIED.
 * Limit TVX_OUTPUT_LIMIT; a text that does not fit empties the buffer. */
TOLVEXSTORE_EXPORT(int) ListContacts(char *output, char *ownerUserId, const char *dbPath,
                                     int sizeQuery);

/** Result text of the Contacts rows that a link of the owner (lowercased)
 * puts into the group, each once, whoever owns the contact. Limit
 * TVX_OUTPUT_LIMIT; a text that does not fit empties the buffer. */
TOLVEXSTORE_EXPORT(int) ListContactsInGroup(char *output, char *ownerUserId, int groupId,
                                            const char *dbPath, int sizeQuery);

/** Result text of the owner's contacts (owner lowercased) that no link of the
 * owner puts into a group. Limit TVX_OUTPUT_LIMIT; a text that does not fit
 * empties the buffer. */
TOLVEXSTORE_EXPORT(int) ListContactsInNoGroup(char *output, char *ownerUserId, const char *dbPath,
                                              int sizeQuery);

/** Result text of the ContactIDs whose owner equals ownerUserId exactly as
 * passed (not lowercased). Limit TVX_SHORT_OUTPUT_LIMIT; a text that does not
 * fit empties the buffer. */
TOLVEXSTORE_EXPORT(int) GetRecsUser(char *output, const char *ownerUserId, const char *dbPath,
                                    int sizeQuery);

/** ContactStatus of the first contact whose owner and user id are LIKE the
 * arguments (both lowercased in place); empty when none, TVX_NO_VALUE when
 * the table is missing, after "DB Error: " and the engine's message when the
 * file cannot be opened. Limit TVX_SHORT_OUTPUT_LIMIT; a value that does not
 * fit empties the buffer. */
TOLVEXSTORE_EXPORT(int) GetContactStatus(char *output, char *ownerUserId, char *contactUserId,
                                         const char *dbPath, int sizeQuery);

/** As GetContactStatus, by an email address LIKE emailAddress (not
 * lowercased), into a buffer of TVX_SHORT_OUTPUT_LIMIT bytes without size
 * query. Always returns TVX_COPIED; a value of 500 bytes or more arrives as
 * an empty string. */
TOLVEXSTORE_EXPORT(int) GetContactStatusEmail(char *output, char *ownerUserId,
                                              const char *emailAddress, const char *dbPath);

/** Result text of 19 columns, the ContactID and the contact record, of the
 * owner's contacts (LIKE, owner lowercased) whose email address is LIKE
 * emailAddress (not lowercased). A deviceGuid other than "" and
 * TVX_NULL_TEXT adds the details of that device of the contact (no row when
 * it has none such); otherwise the device fields read TVX_NULL_TEXT. Failures
 * as result text.
 * Limit TVX_OUTPUT_LIMIT; a text that does not fit empties the buffer. */
TOLVEXSTORE_EXPORT(int) GetSingleContactEmail(char *output, char *ownerUserId,
                                              const char *emailAddress, const char *deviceGuid,
                                              const char *dbPath, int sizeQuery);

/** As GetSingleContactEmail, by the contact's user id (LIKE; both ids
 * lowercased in place), but every row, the last included, ends in character
 * 29. TVX_FAILED with the engine's message when the file cannot be opened;
 * TVX_NO_COLUMNS (with TVX_COPIED) when the statement cannot be prepared. */
TOLVEXSTORE_EXPORT(int) GetSingleContactUser(char *output, char *ownerUserId, char *contactUserId,
                                             const char *deviceGuid, const char *dbPath,
                                             int sizeQuery);

/** The 12 Contacts columns (ContactID, then entries 0-7 and 13-15 of the
 * contact record) of the contact whose ContactID equals the text contactId
 * (lowercased in place), each row ending in character 29. An owner id
 * (lowercased) of two or more characters must match the contact's owner
 * (LIKE). A non-empty groupId requires a link of the contact's owner that
 * puts it into that group, one row per such link; an empty one reads the
 * contact alone. Failures as GetSingleContactUser. Limit TVX_OUTPUT_LIMIT; a
 * text that does not fit empties the buffer. */
TOLVEXSTORE_EXPORT(int) GetSingleContactGroup(char *output, char *ownerUserId, char *contactId,
                                              const char *groupId, const char *dbPath,
                                              int sizeQuery);

/* ---- presentation content and settings ----------------------------------- */

/** Result text of every row of MimeTypes. Limit TVX_OUTPUT_LIMIT; a text that
 * does not fit leaves the buffer untouched. */
TOLVEXSTORE_EXPORT(int) GetMimeTypes(char *output, const char *dbPath, int sizeQuery);

/** The MimeType of the first row whose FileType equals fileType exactly; empty
 * when none. Limit TVX_SHORT_OUTPUT_LIMIT; a value that does not fit empties
 * the buffer. */
TOLVEXSTORE_EXPORT(int) GetMimeType(char *output, const char *fileType, const char *dbPath,
                                    int sizeQuery);

/** Result text of the StyleSheets rows with that StyleSheetID. Limit
 * TVX_OUTPUT_LIMIT; a text that does not fit empties the buffer. */
TOLVEXSTORE_EXPORT(int) GetStyleSheet(char *output, const char *styleSheetId, const char *dbPath,
                                      int sizeQuery);

/** Result text of the Templates rows with that templateID. TVX_FAILED with
 * the engine's message when the file cannot be opened. Limit
 * TVX_OUTPUT_LIMIT; a text that does not fit leaves the buffer untouched. */
TOLVEXSTORE_EXPORT(int) GetTemplate(char *output, const char *templateId, const char *dbPath,
                                    int sizeQuery);

/** Result text of every row of TemplateTags; otherwise as GetTemplate. */
TOLVEXSTORE_EXPORT(int) GetTemplateTags(char *output, const char *dbPath, int sizeQuery);

/** Adds a row (name as given, value with white space, bytes 9-13 and 32,
 * trimmed at both ends) to AppProperties; a name may have several rows.
 * Returns its row id, TVX_NOT_WRITTEN on failure. Nothing is lowercased. */
TOLVEXSTORE_EXPORT(int) SetPropertyValue(const char *name, const char *value, const char *dbPath);

/** Copies every stored value of the property (name compared exactly), run
 * together, into a buffer of TVX_SHORT_OUTPUT_LIMIT bytes, without size
 * query. TVX_COPIED when copied (empty when the name is not present);
 * TVX_FAILED when the database cannot be opened (engine message), the table
 * is missing (TVX_NO_VALUE), or the values do not fit (empty string). */
TOLVEXSTORE_EXPORT(int) GetPropertyValue(char *output, const char *name, const char *dbPath);

#ifdef __cplusplus
}
#endif

#endif /* TOLVEXSTORE_H */
