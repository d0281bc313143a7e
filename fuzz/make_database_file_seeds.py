#!/usr/bin/env python3
"""Writes the seed corpus of tvx_fuzz_database_file (fuzz/corpus/database_file).

Each seed is a record list in the target's input form: the plain images with
calls of every export, and each hostile or damaged form of the file that the
library must meet (schemas unlike the reference, triggers, views, ids past
32 bits, damaged pages) followed by calls of the exports that read or write
what it changes. Run from anywhere; it rewrites its own seeds and leaves other inputs (the
regression inputs of crashes found) as they are.
"""
import os
import re
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "database_file")
PAGE = 4096
IMAGES = {"wal": 0, "delete": 1, "grown": 2}

with open(os.path.join(ROOT, "tests", "reliability", "catalogue.cpp")) as f:
    EXPORTS = re.findall(r"#if defined\(TVX_HAS_(\w+)\)", f.read())


def schema(entry, sql):
    data = sql.encode()
    return bytes([0, entry]) + struct.pack(">H", len(data)) + data


def script(sql):
    data = sql.encode()
    return bytes([1]) + struct.pack(">H", len(data)) + data


def overwrite(offset, data):
    return bytes([2]) + struct.pack(">I", offset) + bytes([len(data)]) + data


def call(name, variant=0):
    return bytes([3, EXPORTS.index(name), variant])


def calls(names):
    return b"".join(call(n) for n in names)


# The entries of the reference schema in rowid order, and their root pages
# (tables from page 2 on, in the order the schema file makes them).
TABLES = ["AppProperties", "Contacts", "Devices", "Contact_Devices", "Items", "LinkSets",
          "Groups", "GLICP", "MimeTypes", "StyleSheets", "Templates", "TemplateTags",
          "PendingTransfers"]

ITEM_READERS = ["ItemFromRecordID", "ItemFromHash", "PathFromHash", "CommentFromHash",
                "WhatIsID", "WhatIs", "GetListForContact", "GetListForContactPublic",
                "GetListForContactSecure", "GetListForContactWithFilter", "GetThumbNail",
                "GetFileNumber", "GetDirectoryNumber", "ListItems"]
ITEM_WRITERS = ["AddDirectory", "AddLink", "ModifyLink", "DeleteItem", "SetThumbNail",
                "AddItemToGroup", "AddItemToContact", "RemoveItemFromContact"]
CONTACT_CALLS = ["AddContact", "ModifyContact", "ModifyContactUser", "ListContacts",
                 "ListContactsInGroup", "ListContactsInNoGroup", "GetRecsUser",
                 "GetContactStatus", "GetContactStatusEmail", "GetSingleContactEmail",
                 "GetSingleContactUser", "GetSingleContactGroup", "DeleteContact"]
GROUP_CALLS = ["AddGroup", "RenameGroup", "IsGroupNameAvailable", "GetGroupsByOwner",
               "AddContactToGroup", "RemoveContactFromGroup", "RemoveItemFromGroup",
               "DeleteGroup"]
ITEM_COLUMNS = ("TUserID, Security, LocalPath, FileHash, DisplayName, IsDirectory, NewFileHash, "
                "LastModified, Created, FileSize, Comment, ThumbNail, ThumbNailSize")
ITEM_VALUES = "'alice', '0', 'C:/x', 'hx', 'x', '0', '', '2024', '2024', '1', 'c', 'QUJD', '3'"

seeds = {}

# Every export on each plain image, in slices of 16.
for image, number in IMAGES.items():
    for k in range(0, len(EXPORTS), 16):
        seeds[f"plain-{image}-{k // 16}"] = bytes([number]) + calls(EXPORTS[k:k + 16])

# Schemas unlike the reference: each table's columns in another order, one
# missing, one extra, the table WITHOUT ROWID, a view in its place.
hostile_tables = {
    "items-reordered": (4, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, FileHash TEXT, TUserID TEXT, "
                           "Security TEXT, LocalPath TEXT, DisplayName TEXT, IsDirectory TEXT, "
                           "NewFileHash TEXT, LastModified TEXT, Created TEXT, FileSize TEXT, "
                           "Comment TEXT, ThumbNail TEXT, ThumbNailSize TEXT)", ITEM_READERS),
    "items-missing-column": (4, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, TUserID TEXT, "
                                "Security TEXT, LocalPath TEXT, FileHash TEXT, DisplayName TEXT, "
                                "IsDirectory TEXT, NewFileHash TEXT, LastModified TEXT, "
                                "Created TEXT, FileSize TEXT, Comment TEXT)", ITEM_READERS),
    "items-without-rowid": (4, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, TUserID TEXT, "
                               "Security TEXT, LocalPath TEXT, FileHash TEXT, DisplayName TEXT, "
                               "IsDirectory TEXT, NewFileHash TEXT, LastModified TEXT, "
                               "Created TEXT, FileSize TEXT, Comment TEXT, ThumbNail TEXT, "
                               "ThumbNailSize TEXT) WITHOUT ROWID", ITEM_READERS + ITEM_WRITERS),
    "contacts-extra-column": (1, "CREATE TABLE Contacts (ContactID INTEGER PRIMARY KEY, "
                                 "TolvexUserID TEXT, DisplayName TEXT, TolvexContactUserID TEXT, "
                                 "TWSContactRecordID TEXT, EmailAddress TEXT, "
                                 "BlockNotification TEXT, ContactStatus TEXT, ContactPubKey TEXT, "
                                 "LastVisitDateTime TEXT, IsRegistered TEXT, IsOnline TEXT, "
                                 "Extra TEXT DEFAULT 'x')", CONTACT_CALLS),
    "devices-two-columns": (2, "CREATE TABLE Devices (DeviceID INTEGER PRIMARY KEY, DeviceGUID TEXT)",
                            CONTACT_CALLS),
    "groups-as-text-key": (6, "CREATE TABLE Groups (GroupID TEXT PRIMARY KEY, TUserID TEXT, "
                              "GroupName TEXT)", GROUP_CALLS),
}
for name, (entry, sql, names) in hostile_tables.items():
    for image in ("delete", "grown"):
        seeds[f"schema-{name}-{image}"] = (bytes([IMAGES[image]]) + schema(entry, sql) +
                                           calls(names[:24]))

# SQL of the host's own: triggers that write other tables or fail, views in
# place of tables, a view whose rows change from one call to the next, ids
# past 32 bits and past INT_MAX, full-text and R*Tree tables that triggers
# keep and views read, JSON in an index, a function that no schema may call.
scripts = {
    "trigger-writes-another-table": (
        "CREATE TRIGGER ItemsStamp AFTER INSERT ON Items BEGIN "
        "INSERT INTO AppProperties (Name, Value) VALUES ('added', NEW.FileHash); "
        "UPDATE Items SET LastModified = datetime('now') WHERE ID = NEW.ID; END",
        ITEM_WRITERS + ["GetPropertyValue", "ItemFromRecordID"]),
    "trigger-raises": (
        "CREATE TRIGGER NoContacts BEFORE INSERT ON Contacts BEGIN "
        "SELECT RAISE(ABORT, 'no contacts here'); END; "
        "CREATE TRIGGER NoDevices BEFORE UPDATE ON Devices BEGIN SELECT RAISE(FAIL, 'no'); END",
        CONTACT_CALLS),
    "trigger-deletes": (
        "CREATE TRIGGER Vanish AFTER INSERT ON GLICP BEGIN DELETE FROM GLICP; "
        "DELETE FROM Groups; END",
        GROUP_CALLS + ["AddItemToGroup", "AddItemToContact", "ListContactsInGroup"]),
    "items-view": (
        "ALTER TABLE Items RENAME TO ItemsData; CREATE VIEW Items AS SELECT * FROM ItemsData",
        ITEM_READERS + ITEM_WRITERS),
    "contacts-view-fewer-columns": (
        "ALTER TABLE Contacts RENAME TO C2; CREATE VIEW Contacts AS SELECT ContactID, "
        "TolvexUserID, DisplayName, TolvexContactUserID FROM C2",
        CONTACT_CALLS),
    "items-view-random-rows": (
        "ALTER TABLE Items RENAME TO ItemsData; CREATE VIEW Items AS SELECT * FROM ItemsData "
        "WHERE abs(random()) % 3 > 0 UNION ALL SELECT * FROM ItemsData WHERE abs(random()) % 2",
        ITEM_READERS),
    "groups-view-random-names": (
        "ALTER TABLE Groups RENAME TO G2; CREATE VIEW Groups AS SELECT GroupID, TUserID, "
        "GroupName || hex(randomblob(abs(random()) % 4000)) AS GroupName FROM G2",
        GROUP_CALLS),
    "ids-past-32-bits": (
        f"INSERT INTO Items (ID, {ITEM_COLUMNS}) VALUES (4294967288, {ITEM_VALUES}); "
        "INSERT INTO Groups VALUES (4294967295, 'alice', 'big'); "
        "INSERT INTO Contacts (ContactID, TolvexUserID, TolvexContactUserID) "
        "VALUES (1099511627776, 'alice', 'carol')",
        ITEM_WRITERS + ["AddGroup", "AddContact", "ListItems", "GetGroupsByOwner",
                        "ListContacts", "WhatIs"]),
    "ids-at-int-max": (
        f"INSERT INTO Items (ID, {ITEM_COLUMNS}) VALUES (2147483647, {ITEM_VALUES}); "
        "INSERT INTO Devices (DeviceID, DeviceGUID) VALUES (2147483647, 'guid-max'); "
        "INSERT INTO Contact_Devices VALUES (2147483647, 2147483647, 1)",
        ITEM_WRITERS + ["AddContact", "GetSingleContactUser", "GetSingleContactGroup"]),
    "negative-ids": (
        f"INSERT INTO Items (ID, {ITEM_COLUMNS}) VALUES (-5, {ITEM_VALUES}); "
        "INSERT INTO GLICP VALUES (-1, 'alice', -2, -3, -5)",
        ITEM_READERS + ["RemoveItemFromGroup"]),
    "values-of-every-type": (
        "UPDATE Items SET Comment = x'00ff1c1d1e', FileSize = 1e308, Security = NULL, "
        "ThumbNail = zeroblob(3000), ThumbNailSize = -1; "
        "UPDATE Contacts SET DisplayName = NULL, ContactStatus = x'1e1e1e'",
        ITEM_READERS + ["ListContacts", "GetContactStatus", "GetSingleContactUser"]),
    "full-text-kept-by-trigger": (
        "CREATE VIRTUAL TABLE ItemsText USING fts4(DisplayName, Comment); "
        "CREATE TRIGGER ItemsIndexed AFTER INSERT ON Items BEGIN "
        "INSERT INTO ItemsText (rowid, DisplayName, Comment) "
        "VALUES (NEW.ID, NEW.DisplayName, NEW.Comment); END; "
        "ALTER TABLE MimeTypes RENAME TO M2; CREATE VIEW MimeTypes AS SELECT FileType, "
        "snippet(ItemsText) || offsets(ItemsText) AS MimeType FROM M2, ItemsText "
        "WHERE ItemsText MATCH 'x'",
        ITEM_WRITERS + ["GetMimeTypes", "GetMimeType"]),
    "json-index-and-view": (
        "CREATE INDEX ItemsByJson ON Items (json_extract(json_object('c', Comment), '$.c')); "
        "ALTER TABLE Groups RENAME TO G2; CREATE VIEW Groups AS SELECT GroupID, TUserID, "
        "json_object('n', GroupName) ->> '$.n' AS GroupName FROM G2",
        ITEM_WRITERS + GROUP_CALLS),
    "rtree-kept-by-trigger": (
        "CREATE VIRTUAL TABLE Boxes USING rtree(ID, Low, High); "
        "CREATE TRIGGER Boxed AFTER INSERT ON Contacts BEGIN "
        "INSERT INTO Boxes VALUES (NEW.ContactID, 0, 1); END",
        CONTACT_CALLS),
    "tokenizer-in-view": (
        "DROP TABLE MimeTypes; CREATE VIEW MimeTypes AS SELECT 'txt' AS FileType, "
        "hex(fts3_tokenizer('simple', x'4141414141414141')) AS MimeType",
        ["GetMimeTypes", "GetMimeType"]),
    "schema-text-only": (
        "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE Items(ID)' "
        "WHERE name = 'Items'",
        ITEM_READERS + ITEM_WRITERS),
}
for name, (sql, names) in scripts.items():
    for image in ("delete", "grown"):
        seeds[f"script-{name}-{image}"] = (bytes([IMAGES[image]]) + script(sql) +
                                           calls(names[:24]))

# Damaged pages: the recipe (200 bytes near the end of the root page
# of Items), the header of each table's root page, the file header, a
# pointer map of nothing.
noise = bytes((k * 89 + 0x5A) % 256 for k in range(200))
items_root = 5  # page 6
seeds["damage-items-root-end"] = (bytes([IMAGES["delete"]]) +
                                  overwrite(items_root * PAGE + PAGE - 240, noise) +
                                  calls(ITEM_READERS + ITEM_WRITERS[:4]))
for k, table in enumerate(TABLES):
    base = (k + 1) * PAGE
    seeds[f"damage-{table}-page-header"] = (
        bytes([IMAGES["delete"]]) + overwrite(base, b"\x0d\x00\x00\x00\x07\x0f\xf0\xff") +
        calls(EXPORTS[(k * 4) % len(EXPORTS):(k * 4) % len(EXPORTS) + 16]))
seeds["damage-file-header"] = (bytes([IMAGES["grown"]]) +
                               overwrite(16, b"\x02\x00\x01\x01\x00\x40\x20\x20\xff\xff") +
                               calls(EXPORTS[:16]))
seeds["damage-schema-page-grown"] = (bytes([IMAGES["grown"]]) + overwrite(100 + 8, noise[:40]) +
                                     calls(ITEM_READERS))
seeds["damage-interior-grown"] = (bytes([IMAGES["grown"]]) + overwrite(30 * PAGE, noise[:64]) +
                                  overwrite(45 * PAGE + 12, noise[64:128]) + calls(ITEM_READERS))

os.makedirs(OUT, exist_ok=True)
for name, data in sorted(seeds.items()):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {os.path.relpath(OUT, ROOT)}", file=sys.stderr)
