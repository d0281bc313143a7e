-- Reference schema of a tolvexstore database.
--
-- The library creates no tables; applications, tools, tests and benchmarks
-- make a database from this file, for example:
--     sqlite3 client.db < schema/tolvexstore.sql
--
-- Record ids are INTEGER PRIMARY KEY (the row id), and the columns that hold
-- them elsewhere are INTEGER, so a stored id compares equal both to the
-- integer and to its decimal text. Every other column is TEXT: values are
-- kept exactly as the client passed them.

-- The rollback journal, written out so that this file also turns a WAL
-- database back: every call opens and closes the file, and in WAL mode each
-- open rebuilds the shared-memory index and each last close checkpoints and
-- removes -wal and -shm, which doubles the cost of a read (see
-- docs/performance.md). Readers still share the file; a writer holds them off
-- only while it commits, which the busy time-out rides out.
PRAGMA journal_mode = DELETE;

CREATE TABLE IF NOT EXISTS AppProperties (
    PropertyID INTEGER PRIMARY KEY,
    Name TEXT,
    Value TEXT
);

CREATE TABLE IF NOT EXISTS Contacts (
    ContactID INTEGER PRIMARY KEY,
    TolvexUserID TEXT,
    DisplayName TEXT,
    TolvexContactUserID TEXT,
    TWSContactRecordID TEXT,
    EmailAddress TEXT,
    BlockNotification TEXT,
    ContactStatus TEXT,
    ContactPubKey TEXT,
    LastVisitDateTime TEXT,
    IsRegistered TEXT,
    IsOnline TEXT
);

CREATE TABLE IF NOT EXISTS Devices (
    DeviceID INTEGER PRIMARY KEY,
    DeviceGUID TEXT,
    PrivateIP TEXT,
    PublicIP TEXT,
    Port TEXT,
    NetManagerIP TEXT,
    NetManagerPort TEXT,
    DeviceFriendlyName TEXT
);

CREATE TABLE IF NOT EXISTS Contact_Devices (
    ID INTEGER PRIMARY KEY,
    FK_DeviceID INTEGER,
    FK_ContactID INTEGER
);

CREATE TABLE IF NOT EXISTS Items (
    ID INTEGER PRIMARY KEY,
    TUserID TEXT,
    Security TEXT,
    LocalPath TEXT,
    FileHash TEXT,
    DisplayName TEXT,
    IsDirectory TEXT,
    NewFileHash TEXT,
    LastModified TEXT,
    Created TEXT,
    FileSize TEXT,
    Comment TEXT,
    ThumbNail TEXT,
    ThumbNailSize TEXT
);

CREATE TABLE IF NOT EXISTS LinkSets (
    ID INTEGER PRIMARY KEY,
    LinkSetHash TEXT
);

CREATE TABLE IF NOT EXISTS Groups (
    GroupID INTEGER PRIMARY KEY,
    TUserID TEXT,
    GroupName TEXT
);

-- Membership links: each row sets two of the three references; the third
-- stays NULL, which the listings test for.
CREATE TABLE IF NOT EXISTS GLICP (
    LinkID INTEGER PRIMARY KEY,
    TUserID TEXT,
    FK_Contact INTEGER DEFAULT NULL,
    FK_Group INTEGER DEFAULT NULL,
    FK_Item INTEGER DEFAULT NULL
);

CREATE TABLE IF NOT EXISTS MimeTypes (
    FileType TEXT,
    MimeType TEXT
);

CREATE TABLE IF NOT EXISTS StyleSheets (
    StyleSheetID INTEGER PRIMARY KEY,
    Name TEXT,
    Content TEXT
);

CREATE TABLE IF NOT EXISTS Templates (
    templateID INTEGER PRIMARY KEY,
    Name TEXT,
    Content TEXT
);

CREATE TABLE IF NOT EXISTS TemplateTags (
    TagID INTEGER PRIMARY KEY,
    Tag TEXT,
    Replacement TEXT
);

CREATE TABLE IF NOT EXISTS PendingTransfers (
    TransferID INTEGER PRIMARY KEY,
    FK_Item INTEGER,
    TolvexContactUserID TEXT,
    State TEXT,
    Created TEXT
);

-- Every lookup by hash, owner, GUID, record id or link column finds its rows
-- through one of these (tests/query_plan_test.cpp checks the plans). Each
-- index also costs every call its share of the schema load, so a small table
-- read by a key that is none of those (MimeTypes) goes without. The NOCASE
-- ones serve LIKE on a bound pattern; the columns behind an owner let the
-- other conditions be tested in the index, before a row is read.
-- ItemsByOwner carries FileHash and IsDirectory so that counting an owner's
-- items reads the index alone.
CREATE INDEX IF NOT EXISTS ItemsByHashOwner ON Items (FileHash, TUserID);
CREATE INDEX IF NOT EXISTS ItemsByOwner ON Items (TUserID, Security, DisplayName, FileHash, IsDirectory);
CREATE INDEX IF NOT EXISTS LinkSetsByHash ON LinkSets (LinkSetHash);
CREATE INDEX IF NOT EXISTS ContactsByOwner ON Contacts (TolvexUserID, TolvexContactUserID);
CREATE INDEX IF NOT EXISTS ContactsByOwnerNoCase ON Contacts (TolvexUserID COLLATE NOCASE, TolvexContactUserID, EmailAddress);
CREATE INDEX IF NOT EXISTS DevicesByGUID ON Devices (DeviceGUID);
CREATE INDEX IF NOT EXISTS ContactDevicesByContact ON Contact_Devices (FK_ContactID, FK_DeviceID);
CREATE INDEX IF NOT EXISTS ContactDevicesByDevice ON Contact_Devices (FK_DeviceID);
CREATE INDEX IF NOT EXISTS GroupsByOwner ON Groups (TUserID COLLATE NOCASE, GroupName);
CREATE INDEX IF NOT EXISTS GLICPByGroup ON GLICP (FK_Group);
CREATE INDEX IF NOT EXISTS GLICPByContact ON GLICP (FK_Contact);
CREATE INDEX IF NOT EXISTS GLICPByItem ON GLICP (FK_Item);
CREATE INDEX IF NOT EXISTS AppPropertiesByName ON AppProperties (Name);
