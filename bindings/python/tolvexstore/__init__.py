"""Python binding of the tolvexstore library (ctypes, standard library only).

    import tolvexstore
    lib = tolvexstore.Library()          # or Library("/path/to/libtolvexstore.so.1")
    reply = lib.GetListForContact("root", "Alice", "bob", "", 1, 20, "client.db")
    reply.total, reply.rows              # 3, [['/home/alice/a.txt', ...], ...]
    reply.lowercased                     # {'ownerUserId': 'alice', 'contactUserId': 'bob'}

Every export is a method of Library taking the arguments of its C signature
in order, without the output buffer and the size-query flag: the method
provides the buffer and runs the size query. Records (item, contact, group)
are sequences of strings. Strings may be str (sent as UTF-8) or bytes.
Every method returns a Reply. The library's trace lines (standard output)
are hidden unless the Library is made with trace=True.

A session keeps one connection to the file for the calls of this thread,
and a batch in it makes their writes one transaction, committed once (or
undone when the block raises); a failure raises SessionError with the
library's code:

    with lib.session("client.db"), lib.batch("client.db"):
        for item in items:
            lib.AddLink("client.db", item)

Notices (the library's message boxes on Windows, lines on standard error
elsewhere) go to a Python function instead once it is set:

    lib.set_notice_handler(lambda kind, title, text: log.warning("%s", text))
    lib.set_notice_handler(None)         # the library's default again

Library() without a path loads the first library found: the file named by
TOLVEXSTORE_LIBRARY, the system's library search, then the lib directory of
the prefix this package was installed under. LibraryNotFound says where it
looked.
"""
import contextlib
import ctypes
import ctypes.util
import inspect
import os
import sys
import sysconfig
from dataclasses import dataclass, field
from pathlib import Path
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Mapping, Optional, Tuple,
                    Union)

if TYPE_CHECKING:
    from ._exports import Exports as _Exports
else:
    _Exports = object

__all__ = ["Library", "LibraryNotFound", "Reply", "OUTPUT_LIMIT", "SHORT_OUTPUT_LIMIT",
           "EXPORTS", "LIBRARY_VARIABLE", "Text", "Bytes", "NoticeHandler",
           "NOTICE_STATEMENT", "NOTICE_BUSY_TIMEOUT", "NOTICE_OPEN_FAILED",
           "NOTICE_STATEMENT_FAILED", "SessionError", "MAX_SESSIONS", "NO_SESSION",
           "TOO_MANY_SESSIONS", "SESSION_OPEN_FAILED", "SESSION_IN_USE", "BATCH_ALREADY_OPEN",
           "NO_BATCH", "BATCH_NOT_BEGUN", "BATCH_ROLLED_BACK", "COMMIT_FAILED"]
__version__ = "1.1.0"

OUTPUT_LIMIT = 10000
SHORT_OUTPUT_LIMIT = 500
LIBRARY_VARIABLE = "TOLVEXSTORE_LIBRARY"
# A text that keeps growing between the calls of the size query is given up
# on after this many: the reply then holds the last length answered, no text.
_SIZE_QUERY_ATTEMPTS = 8

# What a text argument may be: str goes as UTF-8, a path as its file name.
Text = Union[str, bytes, bytearray, memoryview, "os.PathLike[str]"]
Bytes = Union[bytes, bytearray, memoryview]

# Kinds of notice (TVX_NOTICE_... of the header).
NOTICE_STATEMENT = 1
NOTICE_BUSY_TIMEOUT = 2
NOTICE_OPEN_FAILED = 3
NOTICE_STATEMENT_FAILED = 4
# A notice handler takes the kind, the title and the text.
NoticeHandler = Callable[[int, str, str], None]
# Sessions and batches (TVX_... of the header): the sessions one thread may
# hold, and the failures of their functions with what each means.
MAX_SESSIONS = 8
NO_SESSION = -20
TOO_MANY_SESSIONS = -21
SESSION_OPEN_FAILED = -22
SESSION_IN_USE = -23
BATCH_ALREADY_OPEN = -24
NO_BATCH = -25
BATCH_NOT_BEGUN = -26
BATCH_ROLLED_BACK = -27
COMMIT_FAILED = -28
_SESSION_FAILURES = {
    NO_SESSION: ("NO_SESSION", "the thread has no session on that path"),
    TOO_MANY_SESSIONS: ("TOO_MANY_SESSIONS", f"the thread holds {MAX_SESSIONS} sessions already"),
    SESSION_OPEN_FAILED: ("SESSION_OPEN_FAILED", "the file cannot be opened"),
    SESSION_IN_USE: ("SESSION_IN_USE", "called during a call on that path"),
    BATCH_ALREADY_OPEN: ("BATCH_ALREADY_OPEN", "a batch is open already"),
    NO_BATCH: ("NO_BATCH", "no batch is open"),
    BATCH_NOT_BEGUN: ("BATCH_NOT_BEGUN", "the write lock was not had in time"),
    BATCH_ROLLED_BACK: ("BATCH_ROLLED_BACK", "the batch was lost: nothing of it written"),
    COMMIT_FAILED: ("COMMIT_FAILED", "the commit failed: rolled back, nothing written"),
}
# The exports that are not calls of the table below, with their C types.
CALLBACK_EXPORTS = {"SetNoticeHandler": ("void", ["TvxNoticeHandler", "void *"])}
# The C type of the handler: the caller-cleans convention, as the header's.
_NOTICE_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                   ctypes.c_void_p)
# Every handler ever given to the library of each loaded file, never let go:
# a notice already under way on another thread may still call one it read
# before, and nothing says when it is done (ctypes never unloads a library).
_notice_handlers: Dict[int, List[Any]] = {}

# Argument kinds.
OUT, SIZE, DB, TEXT, USER, INT, IMAGE, IMAGE_SIZE, NULL, FIELDS = (
    "out", "size", "db", "text", "user", "int", "image", "image_size", "null", "fields")


@dataclass(frozen=True)
class _Record:
    name: str
    fields: Tuple[str, ...]
    user_ids: Tuple[int, ...]  # entries the library lowercases in place


_ITEM_FIELDS = ("TUserID", "Security", "LocalPath", "FileHash", "DisplayName", "IsDirectory",
                "NewFileHash", "LastModified", "Created", "FileSize", "Comment", "ThumbNail",
                "ThumbNailSize")
_CONTACT_FIELDS = ("TolvexUserID", "DisplayName", "TolvexContactUserID", "TWSContactRecordID",
                   "EmailAddress", "BlockNotification", "ContactStatus", "ContactPubKey",
                   "DeviceGUID", "PublicIP", "Port", "NetManagerIP", "NetManagerPort",
                   "LastVisitDateTime", "IsRegistered", "IsOnline", "PrivateIP",
                   "DeviceFriendlyName")
ITEM = _Record("item", _ITEM_FIELDS, (0,))
MODIFIED_ITEM = _Record("item", _ITEM_FIELDS[:11], (0,))  # ModifyLink writes up to Comment
CONTACT = _Record("contact", _CONTACT_FIELDS, (0, 2))
GROUP = _Record("group", ("TUserID", "GroupName"), (0,))

# An argument is a kind, or (kind, name), or (FIELDS, record).
Argument = Union[str, Tuple[str, str], Tuple[str, _Record]]
# returns int, arguments, encoding of the output buffer, its size
Export = Tuple[bool, List[Argument], Optional[str], int]

_LISTING: List[Argument] = [
    OUT, (TEXT, "linkSetName"), (USER, "ownerUserId"), (USER, "contactUserId"),
    (TEXT, "orderFragment"), (INT, "firstRow"), (INT, "rowLimit"), DB, SIZE]

EXPORTS: Dict[str, Export] = {
    "FreeLibraryMem": (False, [NULL], None, 0),
    "TestEmbeddedDB": (False, [], None, 0),
    "VerifyLocalDBSchema": (True, [DB], None, 0),
    "Test": (False, [], None, 0),
    "ItemFromRecordID": (True, [OUT, (INT, "recordId"), DB, SIZE], "rows", OUTPUT_LIMIT),
    "ItemFromHash": (True, [OUT, (TEXT, "fileHash"), DB, (USER, "ownerUserId"), SIZE],
                     "comment", OUTPUT_LIMIT),
    "PathFromHash": (True, [OUT, (TEXT, "fileHash"), DB, (TEXT, "ownerUserId"), SIZE],
                     "value", SHORT_OUTPUT_LIMIT),
    "CommentFromHash": (True, [OUT, (TEXT, "fileHash"), DB, SIZE], "rows", OUTPUT_LIMIT),
    "WhatIsID": (True, [(INT, "recordId"), DB], None, 0),
    "WhatIs": (True, [(TEXT, "hash"), DB], None, 0),
    "GetListForContact": (True, _LISTING, "page", OUTPUT_LIMIT),
    "GetListForContactPublic": (True, _LISTING, "page", OUTPUT_LIMIT),
    "GetListForContactSecure": (True, _LISTING, "page", OUTPUT_LIMIT),
    "GetListForContactWithFilter": (True, _LISTING, "page", OUTPUT_LIMIT),
    "AddDirectory": (True, [DB, (FIELDS, ITEM)], None, 0),
    "AddLink": (True, [DB, (FIELDS, ITEM)], None, 0),
    "ModifyLink": (True, [(INT, "recordId"), DB, (FIELDS, MODIFIED_ITEM)], None, 0),
    "DeleteItem": (False, [(INT, "recordId"), DB], None, 0),
    "SetThumbNail": (False, [DB, (INT, "recordId"), (IMAGE, "image"), IMAGE_SIZE], None, 0),
    "GetThumbNail": (True, [OUT, (TEXT, "fileHash"), DB, SIZE], "value", OUTPUT_LIMIT),
    "GetFileNumber": (True, [(USER, "ownerUserId"), DB], None, 0),
    "GetDirectoryNumber": (True, [(USER, "ownerUserId"), DB], None, 0),
    "ListItems": (True, [OUT, (USER, "ownerUserId"), (INT, "recordId"), (INT, "mode"), DB, SIZE],
                  "rows", OUTPUT_LIMIT),
    "AddGroup": (True, [DB, (FIELDS, GROUP)], None, 0),
    "RenameGroup": (True, [(INT, "groupId"), (TEXT, "groupName"), DB], None, 0),
    "DeleteGroup": (True, [(USER, "ownerUserId"), (INT, "groupId"), DB], None, 0),
    "IsGroupNameAvailable": (True, [(TEXT, "ownerUserId"), (TEXT, "groupName"), DB], None, 0),
    "GetGroupsByOwner": (True, [OUT, (USER, "ownerUserId"), DB, SIZE], "rows", OUTPUT_LIMIT),
    "AddContactToGroup": (True, [(USER, "ownerUserId"), (INT, "contactId"), (INT, "groupId"), DB],
                          None, 0),
    "RemoveContactFromGroup": (True, [(USER, "ownerUserId"), (INT, "contactId"),
                                      (INT, "groupId"), DB], None, 0),
    "AddItemToGroup": (True, [(USER, "ownerUserId"), (INT, "itemId"), (INT, "groupId"), DB],
                       None, 0),
    "RemoveItemFromGroup": (True, [(USER, "ownerUserId"), (INT, "itemId"), (INT, "groupId"), DB],
                            None, 0),
    "AddItemToContact": (True, [(USER, "ownerUserId"), (INT, "itemId"), (INT, "contactId"), DB],
                         None, 0),
    "RemoveItemFromContact": (True, [(USER, "ownerUserId"), (INT, "itemId"), (INT, "contactId"),
                                     DB], None, 0),
    "AddContact": (True, [DB, (FIELDS, CONTACT)], None, 0),
    "ModifyContact": (False, [(INT, "contactId"), DB, (FIELDS, CONTACT)], None, 0),
    "ModifyContactUser": (False, [(USER, "ownerUserId"), (USER, "contactUserId"), DB,
                                  (FIELDS, CONTACT)], None, 0),
    "DeleteContact": (False, [(INT, "contactId"), DB], None, 0),
    "ListContacts": (True, [OUT, (USER, "ownerUserId"), DB, SIZE], "contacts", OUTPUT_LIMIT),
    "ListContactsInGroup": (True, [OUT, (USER, "ownerUserId"), (INT, "groupId"), DB, SIZE],
                            "rows", OUTPUT_LIMIT),
    "ListContactsInNoGroup": (True, [OUT, (USER, "ownerUserId"), DB, SIZE], "rows",
                              OUTPUT_LIMIT),
    "GetRecsUser": (True, [OUT, (TEXT, "ownerUserId"), DB, SIZE], "rows", SHORT_OUTPUT_LIMIT),
    "GetContactStatus": (True, [OUT, (USER, "ownerUserId"), (USER, "contactUserId"), DB, SIZE],
                         "value", SHORT_OUTPUT_LIMIT),
    "GetContactStatusEmail": (True, [OUT, (USER, "ownerUserId"), (TEXT, "emailAddress"), DB],
                              "value", SHORT_OUTPUT_LIMIT),
    "GetSingleContactEmail": (True, [OUT, (USER, "ownerUserId"), (TEXT, "emailAddress"),
                                     (TEXT, "deviceGuid"), DB, SIZE], "rows", OUTPUT_LIMIT),
    "GetSingleContactUser": (True, [OUT, (USER, "ownerUserId"), (USER, "contactUserId"),
                                    (TEXT, "deviceGuid"), DB, SIZE], "terminated", OUTPUT_LIMIT),
    "GetSingleContactGroup": (True, [OUT, (USER, "ownerUserId"), (USER, "contactId"),
                                     (TEXT, "groupId"), DB, SIZE], "terminated", OUTPUT_LIMIT),
    "GetMimeTypes": (True, [OUT, DB, SIZE], "rows", OUTPUT_LIMIT),
    "GetMimeType": (True, [OUT, (TEXT, "fileType"), DB, SIZE], "value", SHORT_OUTPUT_LIMIT),
    "GetStyleSheet": (True, [OUT, (TEXT, "styleSheetId"), DB, SIZE], "rows", OUTPUT_LIMIT),
    "GetTemplate": (True, [OUT, (TEXT, "templateId"), DB, SIZE], "rows", OUTPUT_LIMIT),
    "GetTemplateTags": (True, [OUT, DB, SIZE], "rows", OUTPUT_LIMIT),
    "SetPropertyValue": (True, [(TEXT, "name"), (TEXT, "value"), DB], None, 0),
    "GetPropertyValue": (True, [OUT, (TEXT, "name"), DB], "value", SHORT_OUTPUT_LIMIT),
    "OpenSession": (True, [DB], None, 0),
    "CloseSession": (True, [DB], None, 0),
    "BeginBatch": (True, [DB], None, 0),
    "CommitBatch": (True, [DB], None, 0),
    "RollbackBatch": (True, [DB], None, 0),
}

_CTYPES = {OUT: ctypes.c_char_p, SIZE: ctypes.c_int, DB: ctypes.c_char_p,
           TEXT: ctypes.c_char_p, USER: ctypes.c_char_p, INT: ctypes.c_int,
           IMAGE: ctypes.c_char_p, IMAGE_SIZE: ctypes.c_int, NULL: ctypes.c_void_p,
           FIELDS: ctypes.POINTER(ctypes.c_char_p)}
_GIVEN_BY_CALLER = (DB, TEXT, USER, INT, IMAGE, FIELDS)


def _kind(arg: Argument) -> str:
    return arg if isinstance(arg, str) else arg[0]


def _name(arg: Argument) -> str:
    if isinstance(arg, str):
        return "dbPath" if arg == DB else arg
    detail = arg[1]
    return detail.name if isinstance(detail, _Record) else detail


@dataclass
class Reply:
    """What an export answered.

    result      the int it returned (None for the exports that return nothing)
    text        the output buffer's bytes as they came (None without buffer)
    rows        the decoded rows, each a list of str
    columns     the column count of the header
    count       the row count of the header
    total       page text: the owner's total that the listing counts (int)
    value       single-value exports: the value
    message     a text that is not rows: the engine's message, a fixed answer;
                or what is wrong with the rows: a page's total that is no
                number, a text cut short inside a row
    lowercased  every user-id argument (and record entry) after the call
    """
    export: str
    result: Optional[int]
    text: Optional[bytes] = None
    rows: List[List[str]] = field(default_factory=list)
    columns: Optional[int] = None
    count: Optional[int] = None
    total: Optional[int] = None
    value: Optional[str] = None
    message: Optional[str] = None
    lowercased: Dict[str, str] = field(default_factory=dict)


class SessionError(RuntimeError):
    """A session or batch function failed: function is its name, code its
    result (NO_SESSION, BATCH_ROLLED_BACK, ...)."""

    def __init__(self, function: str, code: int) -> None:
        name, meaning = _SESSION_FAILURES.get(code, ("?", "not a code of the library's"))
        super().__init__(f"{function} answered {code} (TVX_{name}): {meaning}")
        self.function, self.code = function, code


# ---- reading the texts ---------------------------------------------------------

# Result text, as the C header defines it (the tests compare the two).
_HEADER_SEP = b"\x1c"
_ROW_SEP = b"\x1d"
_FIELD_SEP = b"\x1e"
_NO_COLUMNS = b"0" + _HEADER_SEP + b"0"


def _str(b: bytes) -> str:
    return b.decode("utf-8", "surrogateescape")


def _number(b: bytes) -> Optional[int]:
    # The library counts in int.
    return int(b) if b.isdigit() and int(b) < 2**31 else None


def _body(reply: Reply, body: bytes, terminated: bool = False,
          holds_a_row: bool = False) -> None:
    # An empty body holds no row unless the text says it holds one (a row's
    # end, a header that counts one): then it is that row's single empty value.
    if terminated:
        holds_a_row = bool(body)
        if body.endswith(_ROW_SEP):
            body = body[:-1]
        elif body:
            reply.message = "the text ends inside a row: it was cut short"
    if body or holds_a_row:
        reply.rows = [[_str(f) for f in row.split(_FIELD_SEP)] for row in body.split(_ROW_SEP)]


def _failure(reply: Reply, text: bytes) -> bool:
    if text == _NO_COLUMNS:
        reply.message = "no columns: the statement could not be prepared"
        return True
    header = text.split(_HEADER_SEP, 1)[0]
    if text.endswith(_NO_COLUMNS) and _number(header) is None:
        reply.message = _str(text[:-len(_NO_COLUMNS)])
        return True
    return False


def _rows(reply: Reply, text: bytes, terminated: bool = False) -> None:
    if _failure(reply, text):
        return
    parts = text.split(_HEADER_SEP, 2)
    if len(parts) < 3 or not _number(parts[0]) or _number(parts[1]) is None:
        reply.message = _str(text)  # the engine's message
        return
    reply.columns, reply.count = int(parts[0]), int(parts[1])
    _body(reply, parts[2], terminated, holds_a_row=reply.count == 1)


def _contacts(reply: Reply, text: bytes) -> None:
    if _failure(reply, text):
        return
    header, sep, body = text.partition(_ROW_SEP)
    parts = header.split(_HEADER_SEP)
    if len(parts) != 2 or not _number(parts[0]) or _number(parts[1]) is None:
        reply.message = _str(text)
        return
    reply.columns, reply.count = int(parts[0]), int(parts[1])
    _body(reply, body, holds_a_row=bool(sep))


def _page(reply: Reply, text: bytes) -> None:
    # A listing's failures are whole texts: a fixed answer, or the engine's
    # message alone (below), never a message in front of a fixed answer.
    if text == b"No Linksets Yet.":
        reply.message = _str(text)
        return
    if text == _NO_COLUMNS + _HEADER_SEP:
        reply.message = "no columns: the statement could not be prepared"
        return
    parts = text.split(_HEADER_SEP, 3)
    if len(parts) < 4 or parts[0] != b"root" or not _number(parts[1]):
        reply.message = _str(text)
        return
    reply.columns = int(parts[1])
    reply.total = _number(parts[2])
    if reply.total is None:
        reply.message = "the total could not be counted: " + _str(parts[2])
    _body(reply, parts[3])
    reply.count = len(reply.rows)


def _decode(reply: Reply, encoding: Optional[str], text: bytes) -> None:
    if encoding == "value":
        reply.value = _str(text)
    elif encoding == "rows":
        _rows(reply, text)
    elif encoding == "terminated":
        _rows(reply, text, terminated=True)
    elif encoding == "comment":
        prefix = b"Comment" + _HEADER_SEP
        _rows(reply, text[len(prefix):] if text.startswith(prefix) else text)
    elif encoding == "contacts":
        _contacts(reply, text)
    elif encoding == "page":
        _page(reply, text)


# ---- the call ------------------------------------------------------------------

def _encode(export: str, name: str, value: object) -> bytes:
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, (bytearray, memoryview)):
        value = bytes(value)
    elif not isinstance(value, bytes):
        raise TypeError(f"{export}: {name} must be str or bytes, not {type(value).__name__}")
    if b"\0" in value:
        raise ValueError(f"{export}: {name} holds a zero byte, which would end the C string")
    return value


def _integer(export: str, name: str, value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{export}: {name} must be int, not {type(value).__name__}")
    if not -2**31 <= value < 2**31:
        raise OverflowError(f"{export}: {name} = {value} is outside the range of a C int")
    return value


class _QuietStdout:
    """Points descriptor 1 at the null device while the library writes."""

    def __init__(self, libc: ctypes.CDLL, quiet: bool) -> None:
        self._libc, self._quiet = libc, quiet
        self._saved: Optional[int] = None

    def __enter__(self) -> None:
        if self._quiet:
            sys.stdout.flush()
            self._libc.fflush(None)
            self._saved = os.dup(1)
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.close(null)

    def __exit__(self, *exc: object) -> None:
        if self._saved is not None:
            self._libc.fflush(None)
            os.dup2(self._saved, 1)
            os.close(self._saved)
            self._saved = None


# ---- finding the library -------------------------------------------------------

_SONAME = f"libtolvexstore.so.{__version__.split('.')[0]}"


class LibraryNotFound(OSError):
    """No library could be loaded; the message says where Library() looked."""


def _installed_prefix(package: Path = Path(__file__).resolve().parent) -> Optional[Path]:
    """PREFIX of PREFIX/lib*/python*/{site,dist}-packages/tolvexstore, if installed so."""
    site = package.parent
    if (site.name in ("site-packages", "dist-packages") and site.parent.name.startswith("python")
            and site.parent.parent.name.startswith("lib")):
        return site.parent.parent.parent
    return None


def _prefix_candidates(prefix: Path) -> List[Path]:
    libdirs = ["lib", "lib64"]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        libdirs.insert(1, f"lib/{multiarch}")
    return [prefix / d / _SONAME for d in libdirs]


def _load(path: str) -> ctypes.CDLL:
    return ctypes.CDLL(path)


def _find() -> Tuple[ctypes.CDLL, str]:
    """The first library that loads, in the documented order, and its path."""
    looked: List[str] = []
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        try:
            return _load(named), named
        except OSError as e:
            # A library named on purpose is not silently replaced by another.
            raise LibraryNotFound(f"{LIBRARY_VARIABLE}={named} cannot be loaded: {e}") from None
    looked.append(f"{LIBRARY_VARIABLE}: not set")

    found = ctypes.util.find_library("tolvexstore")
    if found:
        try:
            return _load(found), found
        except OSError as e:
            looked.append(f"the system's library search: found {found}, which fails to load: {e}")
    else:
        looked.append("the system's library search (ctypes.util.find_library): nothing")

    prefix = _installed_prefix()
    if prefix is None:
        looked.append(f"the install prefix: none, this package is not installed under one "
                      f"({Path(__file__).resolve().parent})")
    else:
        for candidate in _prefix_candidates(prefix):
            if not candidate.exists():
                looked.append(f"{candidate}: no such file")
                continue
            try:
                return _load(str(candidate)), str(candidate)
            except OSError as e:
                looked.append(f"{candidate}: fails to load: {e}")
    raise LibraryNotFound("the tolvexstore library was not found; looked at:\n  "
                          + "\n  ".join(looked)
                          + f"\nSet {LIBRARY_VARIABLE} to its file, or pass the path to Library().")


# ---- the library ---------------------------------------------------------------

Method = Callable[..., Reply]


class Library(_Exports):
    """The loaded library, one method per export; path is the file it was loaded from."""

    def __init__(self, path: Optional[Union[str, "os.PathLike[str]"]] = None,
                 trace: bool = False) -> None:
        if path is None:
            self._dll, self.path = _find()
        else:
            self.path = os.fspath(path)
            self._dll = _load(self.path)
        self._libc = ctypes.CDLL(None)
        self._libc.fflush.argtypes = [ctypes.c_void_p]
        self.trace = trace
        for name, (returns, args, encoding, limit) in EXPORTS.items():
            function = getattr(self._dll, name)
            function.argtypes = [_CTYPES[_kind(a)] for a in args]
            function.restype = ctypes.c_int if returns else None
            setattr(self, name, self._method(name, function, args, encoding, limit))

    def set_notice_handler(self, handler: Optional[NoticeHandler]) -> None:
        """Sends every notice of the process to handler(kind, title, text), on
        the thread that met it, in place of the library's default (None
        restores it). The texts are str from the library's UTF-8. An
        exception in the handler is printed and goes no further: the call
        that met the notice carries on. The handler runs inside the call,
        where, unless the Library was made with trace=True, descriptor 1
        (standard output) leads to the null device: what the handler prints
        is lost, unless sys.stdout holds it in its buffer past the call (a
        pipe or file, unbuffered mode off). Write to standard error, a file
        or a logger instead."""
        function = self._dll.SetNoticeHandler
        function.argtypes = [_NOTICE_HANDLER, ctypes.c_void_p]
        function.restype = None
        if handler is None:
            function(ctypes.cast(ctypes.c_void_p(), _NOTICE_HANDLER), None)
            return
        if not callable(handler):
            raise TypeError(f"the notice handler must be callable, not {type(handler).__name__}")
        target = handler

        def call(kind: int, title: Optional[bytes], text: Optional[bytes], _: Any) -> None:
            target(kind, _str(title or b""), _str(text or b""))

        c_handler = _NOTICE_HANDLER(call)
        _notice_handlers.setdefault(self._dll._handle, []).append(c_handler)
        function(c_handler, None)

    @contextlib.contextmanager
    def session(self, dbPath: Text) -> Iterator[None]:
        """From here to the end of the block, this thread's calls with the same
        dbPath (the same bytes) share one connection to the file
        (OpenSession, CloseSession). Sessions on one path nest; the
        outermost closes the connection. A failing CloseSession raises
        SessionError, but not over an exception of the block."""
        self._session_call("OpenSession", dbPath)
        try:
            yield
        except BaseException:
            # The block's own exception is the one that matters.
            self._session_call("CloseSession", dbPath, check=False)
            raise
        self._session_call("CloseSession", dbPath)

    @contextlib.contextmanager
    def batch(self, dbPath: Text) -> Iterator[None]:
        """The writes of the block as one transaction of this thread's session
        on dbPath (BeginBatch): committed at its end (CommitBatch), undone
        when it raises (RollbackBatch). SessionError outside a session
        (NO_SESSION), inside another batch (BATCH_ALREADY_OPEN), and when
        the commit fails or the library lost the batch (COMMIT_FAILED,
        BATCH_ROLLED_BACK): nothing of it was written then. When the block
        raises, its exception goes on even if RollbackBatch fails."""
        self._session_call("BeginBatch", dbPath)
        try:
            yield
        except BaseException:
            self._session_call("RollbackBatch", dbPath, check=False)
            raise
        self._session_call("CommitBatch", dbPath)

    def _session_call(self, name: str, dbPath: Text, check: bool = True) -> None:
        result = getattr(self, name)(dbPath).result
        if check and result != 0:
            raise SessionError(name, result)

    def _method(self, name: str, function: Any, args: List[Argument], encoding: Optional[str],
                limit: int) -> Method:
        given = [a for a in args if _kind(a) in _GIVEN_BY_CALLER]
        signature = inspect.Signature(
            [inspect.Parameter(_name(a), inspect.Parameter.POSITIONAL_OR_KEYWORD) for a in given])

        def method(*call_args: Any, **call_kwargs: Any) -> Reply:
            try:
                bound = signature.bind(*call_args, **call_kwargs)
            except TypeError as e:
                raise TypeError(f"{name}{signature}: {e}") from None
            return self._call(name, function, args, encoding, limit, bound.arguments)

        method.__name__ = name
        setattr(method, "__signature__", signature)
        method.__doc__ = f"{name}{signature} -> Reply"
        return method

    def _call(self, name: str, function: Any, args: List[Argument], encoding: Optional[str],
              limit: int, values: Mapping[str, Any]) -> Reply:
        c_args: List[Any] = []
        users: Dict[str, Any] = {}
        records: Dict[_Record, List[Any]] = {}
        buffer: Any = None
        size_at: Optional[int] = None
        for k, arg in enumerate(args):
            kind, arg_name = _kind(arg), _name(arg)
            value: Any = values.get(arg_name)
            if kind == OUT:
                buffer = ctypes.create_string_buffer(limit)
                c_args.append(buffer)
            elif kind == SIZE:
                size_at = k
                c_args.append(0)
            elif kind in (DB, TEXT):
                c_args.append(_encode(name, arg_name, value))
            elif kind == USER:
                users[arg_name] = ctypes.create_string_buffer(_encode(name, arg_name, value))
                c_args.append(ctypes.cast(users[arg_name], ctypes.c_char_p))
            elif kind == INT:
                c_args.append(_integer(name, arg_name, value))
            elif kind == IMAGE:
                if not isinstance(value, (bytes, bytearray, memoryview)):
                    raise TypeError(f"{name}: {arg_name} must be bytes, not "
                                    f"{type(value).__name__}")
                image = bytes(value)
                if len(image) >= 2**31:
                    raise OverflowError(f"{name}: the image is too large")
                c_args.append(image)
            elif kind == IMAGE_SIZE:
                c_args.append(len(c_args[-1]))
            elif kind == NULL:
                c_args.append(None)
            elif kind == FIELDS:
                record = arg[1]
                assert isinstance(record, _Record)
                if isinstance(value, (str, bytes)) or not hasattr(value, "__len__"):
                    raise TypeError(f"{name}: {record.name} must be a sequence of "
                                    f"{len(record.fields)} strings")
                if len(value) != len(record.fields):
                    raise ValueError(f"{name}: {record.name} needs {len(record.fields)} entries "
                                     f"({', '.join(record.fields)}), not {len(value)}")
                entries = [ctypes.create_string_buffer(
                    _encode(name, f"{record.name}.{record.fields[i]}", v))
                    for i, v in enumerate(value)]
                records[record] = entries
                c_args.append((ctypes.c_char_p * len(entries))(
                    *[ctypes.cast(e, ctypes.c_char_p) for e in entries]))

        with _QuietStdout(self._libc, not self.trace):
            result = function(*c_args)
            if size_at is not None:
                # Built again on each call, a text that grew in between answers
                # its new length, and is asked for again with that.
                attempts = 0
                while result > 0 and attempts < _SIZE_QUERY_ATTEMPTS:
                    buffer = ctypes.create_string_buffer(result + 1)
                    c_args[0], c_args[size_at] = buffer, 1
                    result = function(*c_args)
                    attempts += 1

        reply = Reply(export=name, result=result)
        for arg_name, stored in users.items():
            reply.lowercased[arg_name] = _str(stored.value)
        for record, entries in records.items():
            for i in record.user_ids:
                reply.lowercased[f"{record.name}.{record.fields[i]}"] = _str(entries[i].value)
        if buffer is not None and not (size_at is not None and result > 0):
            text: bytes = buffer.value
            reply.text = text
            _decode(reply, encoding, text)
        return reply
