/*
 * Describes the library's exports as a compile-time table and answers the tool's questions about
 * them from it. An entry joins a function and its name to a Shape, which says how to read its
 * result and output text, and to Params, which say what goes in each position. The C types come
 * from the function's own signature, and static asserts compare them with the hand-written part,
 * so a mismatch stops the build. At run time the lookups, usage lines, argument counts and result
 * meanings read this table alone. Entries hold pointers into the constant arrays declared above
 * them, which therefore need static storage.
 */
#include "exports.h"

#include <algorithm>

#include "text_helpers.h"
#include "tolvexstore.h"

namespace tvxtool {
namespace {

// ---- records and columns ---------------------------------------------------

constexpr const char* kItemFields[] = {TVX_ITEM_FIELD_NAMES};
constexpr const char* kContactFields[] = {TVX_CONTACT_FIELD_NAMES};
constexpr const char* kGroupFields[] = {TVX_GROUP_FIELD_NAMES};

// Gives the bit for one entry in Record::userIds: entry 3 becomes 1u << 3, which is 8. A record
// with two user ids, as kContact, joins its bits with |. The entry must be below the bit width of
// unsigned, or the shift is no constant expression.
constexpr unsigned UserIdAt(int entry) { return 1u << entry; }
constexpr Record kItem{kItemFields, TVX_ITEM_FIELDS, UserIdAt(TVX_ITEM_USER_ID)};
// Shares kItemFields with kItem but has its own count, so it covers a leading part of the same
// names. Usage reads fields[0] up to count - 1, so the count must not exceed the array's length.
constexpr Record kModifiedItem{kItemFields, TVX_ITEM_MODIFIED_FIELDS, UserIdAt(TVX_ITEM_USER_ID)};
constexpr Record kContact{kContactFields, TVX_CONTACT_FIELDS,
                          UserIdAt(TVX_CONTACT_OWNER_USER_ID) | UserIdAt(TVX_CONTACT_USER_ID)};
constexpr Record kGroup{kGroupFields, TVX_GROUP_FIELDS, UserIdAt(TVX_GROUP_USER_ID)};

// Serves ItemFromHash and the four paged lists, so a change of order or name here relabels all
// five.
constexpr const char* kSummary[] = {"LocalPath",     "FileHash",    "DisplayName", "NewFileHash",
                                    "LastModified",  "Created",     "FileSize",    "Comment",
                                    "ThumbNailSize", "IsDirectory", "ID",          "Security"};
constexpr const char* kComments[] = {"DisplayName", "Comment"};
constexpr const char* kContactIds[] = {"ContactID"};
constexpr const char* kContactStatusColumn[] = {"ContactStatus"};
constexpr const char* kLocalPathColumn[] = {"LocalPath"};
constexpr const char* kMimeTypeColumn[] = {"MimeType"};
constexpr const char* kThumbNailColumn[] = {"ThumbNail"};
constexpr const char* kValueColumn[] = {"Value"};
constexpr const char* kContactWithDevice[] = {
    "ContactID",          "TolvexUserID",   "DisplayName",       "TolvexContactUserID",
    "TWSContactRecordID", "EmailAddress",   "BlockNotification", "ContactStatus",
    "ContactPubKey",      "DeviceGUID",     "PublicIP",          "Port",
    "NetManagerIP",       "NetManagerPort", "LastVisitDateTime", "IsRegistered",
    "IsOnline",           "PrivateIP",      "DeviceFriendlyName"};
// The columns of kContactWithDevice in the same order, less the seven on the device and its
// network addresses: 19 names there, 12 here.
constexpr const char* kContactInGroup[] = {
    "ContactID",          "TolvexUserID",      "DisplayName",       "TolvexContactUserID",
    "TWSContactRecordID", "EmailAddress",      "BlockNotification", "ContactStatus",
    "ContactPubKey",      "LastVisitDateTime", "IsRegistered",      "IsOnline"};

template <std::size_t N>
constexpr Columns Named(const char* const (&names)[N]) {
  // N is deduced from the array, so the count follows when a name is added. The null table marks
  // the names as fixed.
  return Columns{names, N, nullptr};
}
// Leaves the names null and gives a table instead, because the columns and their order then depend
// on the database file that is read.
constexpr Columns TableColumns(const char* table) { return Columns{nullptr, 0, table}; }
constexpr Columns kNoColumns{};

// ---- arguments ----------------------------------------------------------------

constexpr Param kOut{Arg::kOutput, "output"};
constexpr Param kSize{Arg::kSizeQuery, "sizeQuery"};
constexpr Param kDb{Arg::kDbPath, "dbPath"};
constexpr Param kImageBytes{Arg::kImage, "imageFile"};
constexpr Param kImageSize{Arg::kImageSize, "imageSize"};
constexpr Param kBlock{Arg::kNull, "block"};
constexpr Param Str(const char* name) { return {Arg::kText, name}; }
// Differs from Str in the C type it stands for: a user id goes through a writable char*, a plain
// text through a const char*.
constexpr Param User(const char* name) { return {Arg::kUserId, name}; }
constexpr Param Int(const char* name) { return {Arg::kInt, name}; }
// Keeps the address of record, not a copy, so the argument must be a namespace-scope constant such
// as kItem. A temporary would leave the pointer dangling.
constexpr Param Fields(const char* name, const Record& record) {
  return {Arg::kFields, name, &record};
}

// ---- results --------------------------------------------------------------------

template <std::size_t N>
constexpr Shape Number(const char* positive, const Code (&codes)[N]) {
  // A null positive says that results above 0 have no general meaning, so the codes must then name
  // each result worth explaining.
  return Shape{Text::kNone, 0, kNoColumns, positive, codes, N};
}
// Stands for a void export: no text, no positive meaning and no codes. MatchesHeader accepts this
// combination for void functions only.
constexpr Shape kNothing{};

template <std::size_t N>
constexpr Shape Output(Text text, std::size_t limit, Columns columns, const Code (&codes)[N]) {
  return Shape{text, limit, columns, nullptr, codes, N};
}
// A separate overload for texts without special codes, since an array of length zero cannot be
// passed to the template above.
constexpr Shape Output(Text text, std::size_t limit, Columns columns) {
  return Shape{text, limit, columns};
}

constexpr Code kVerified[] = {
    {TVX_SCHEMA_COMPLETE, "every required table is present"},
    {TVX_SCHEMA_INCOMPLETE, "a required table is missing, or the file cannot be read"}};
constexpr Code kItemClass[] = {{TVX_CLASS_FILE, "a file"},
                               {TVX_CLASS_DIRECTORY, "a directory"},
                               {TVX_CLASS_LINK_SET, "a link set"},
                               {TVX_CLASS_NONE, "none of these"}};
constexpr Code kPaging[] = {
    {TVX_BAD_FIRST_ROW, "paging is on and firstRow is below 1; nothing was written"}};
constexpr Code kAddedDirectory[] = {
    {TVX_DUPLICATE, "already present: the owner has an item with this hash"},
    {TVX_DIRECTORY_OPEN_FAILED, "the database cannot be opened"},
    {TVX_DIRECTORY_INSERT_FAILED, "the insert failed"}};
// Holds the directory codes as well as the link codes, because a local path that is a folder can
// end in either set.
constexpr Code kAddedLink[] = {
    {TVX_DUPLICATE, "already present: the owner has an item with this hash"},
    {TVX_PATH_UNUSABLE,
     "the local path is neither a plain folder nor a file that can be opened for reading"},
    {TVX_LINK_OPEN_FAILED, "the database cannot be opened"},
    {TVX_LINK_INSERT_FAILED, "the insert failed"},
    {TVX_DIRECTORY_OPEN_FAILED, "the database cannot be opened (folder)"},
    {TVX_DIRECTORY_INSERT_FAILED, "the insert failed (folder)"}};
constexpr Code kNotModified[] = {
    {TVX_NOT_WRITTEN, "the database cannot be opened or the update failed"}};
constexpr Code kThumbNailFailure[] = {
    {TVX_FAILED, "the database cannot be opened or has no Items table (see the text)"}};
// Zero needs its own code: MeaningOf uses the positive meaning only above 0 and would otherwise
// return an empty string for an empty count.
constexpr Code kNoItems[] = {{0, "none (also when the file cannot be read)"}};
constexpr Code kNotWritten[] = {{TVX_NOT_WRITTEN, "failed (see the notices)"}};
constexpr Code kGroupDeleted[] = {{TVX_DONE, "done (also when nothing matched)"},
                                  {TVX_FAILED, "the database cannot be opened or a delete failed"}};
constexpr Code kNameFree[] = {{TVX_NAME_AVAILABLE, "the name is free"},
                              {TVX_NAME_TAKEN, "the owner has a group of that name"}};
constexpr Code kContactLinkAdded[] = {
    {TVX_FAILED, "the database cannot be opened or the insert failed"}};
constexpr Code kContactLinkRemoved[] = {
    {TVX_DONE, "done (however many links matched)"},
    {TVX_FAILED, "the database cannot be opened or the delete failed"}};
constexpr Code kItemLinkAdded[] = {{TVX_FAILED, "the database cannot be opened"},
                                   {TVX_MEMBERSHIP_FAILED, "the insert failed"}};
constexpr Code kItemLinkRemoved[] = {{TVX_DONE, "done (however many links matched)"},
                                     {TVX_FAILED, "the database cannot be opened"},
                                     {TVX_MEMBERSHIP_FAILED, "the delete failed"}};
constexpr Code kContactFailed[] = {
    {TVX_NOT_WRITTEN, "the database cannot be opened or a write failed"}};
constexpr Code kOpenFailed[] = {
    {TVX_FAILED, "the database cannot be opened (the text is its message)"}};
constexpr Code kPropertyMissing[] = {
    {TVX_FAILED,
     "the database cannot be opened, AppProperties is missing, or the values do not fit"}};
// Replaces the general "the text was copied" for GetContactStatusEmail, since MeaningOf looks at
// the codes before its rule for texts.
constexpr Code kAlwaysZero[] = {{TVX_COPIED, "always 0"}};
constexpr Code kPropertyAdded[] = {{TVX_NOT_WRITTEN, "failed"}};

constexpr std::size_t kLong = TVX_OUTPUT_LIMIT;
constexpr std::size_t kShort = TVX_SHORT_OUTPUT_LIMIT;

// One shape for the four paged lists, which also take the same arguments, so they are decoded
// alike.
constexpr Shape kPageShape = Output(Text::kPage, kLong, Named(kSummary), kPaging);

// Makes the name and the function from the same token, so the name a user types cannot drift from
// the function called. The leading :: picks the C function at global scope, and passing it as a
// template argument lets Entry read its signature and build a typed call.
#define TVX_ENTRY(fn, ...) Entry<&::fn>(#fn, __VA_ARGS__)

// Params stand in the order of the C parameters, because slot k is passed as argument k. The kind
// follows the C type, not the name: ownerUserId is Str in PathFromHash and User in ItemFromHash.
// The array's size is deduced, so a new entry also needs the count asserted below to change.
constexpr std::array kTable = {
    TVX_ENTRY(FreeLibraryMem, kNothing, kBlock),
    TVX_ENTRY(TestEmbeddedDB, kNothing),
    TVX_ENTRY(VerifyLocalDBSchema, Number(nullptr, kVerified), kDb),
    TVX_ENTRY(Test, kNothing),

    TVX_ENTRY(ItemFromRecordID, Output(Text::kRows, kLong, TableColumns("Items")), kOut,
              Int("recordId"), kDb, kSize),
    TVX_ENTRY(ItemFromHash, Output(Text::kCommentRows, kLong, Named(kSummary)), kOut,
              Str("fileHash"), kDb, User("ownerUserId"), kSize),
    TVX_ENTRY(PathFromHash, Output(Text::kValue, kShort, Named(kLocalPathColumn)), kOut,
              Str("fileHash"), kDb, Str("ownerUserId"), kSize),
    TVX_ENTRY(CommentFromHash, Output(Text::kRows, kLong, Named(kComments)), kOut, Str("fileHash"),
              kDb, kSize),
    TVX_ENTRY(WhatIsID, Number(nullptr, kItemClass), Int("recordId"), kDb),
    TVX_ENTRY(WhatIs, Number(nullptr, kItemClass), Str("hash"), kDb),
    TVX_ENTRY(GetListForContact, kPageShape, kOut, Str("linkSetName"), User("ownerUserId"),
              User("contactUserId"), Str("orderFragment"), Int("firstRow"), Int("rowLimit"), kDb,
              kSize),
    TVX_ENTRY(GetListForContactPublic, kPageShape, kOut, Str("linkSetName"), User("ownerUserId"),
              User("contactUserId"), Str("orderFragment"), Int("firstRow"), Int("rowLimit"), kDb,
              kSize),
    TVX_ENTRY(GetListForContactSecure, kPageShape, kOut, Str("linkSetName"), User("ownerUserId"),
              User("contactUserId"), Str("orderFragment"), Int("firstRow"), Int("rowLimit"), kDb,
              kSize),
    TVX_ENTRY(GetListForContactWithFilter, kPageShape, kOut, Str("linkSetName"),
              User("ownerUserId"), User("contactUserId"), Str("orderFragment"), Int("firstRow"),
              Int("rowLimit"), kDb, kSize),
    TVX_ENTRY(AddDirectory, Number("the new item's record id", kAddedDirectory), kDb,
              Fields("item", kItem)),
    TVX_ENTRY(AddLink, Number("the new item's record id", kAddedLink), kDb, Fields("item", kItem)),
    TVX_ENTRY(ModifyLink, Number("the record id passed (also when no item has it)", kNotModified),
              Int("recordId"), kDb, Fields("item", kModifiedItem)),
    TVX_ENTRY(DeleteItem, kNothing, Int("recordId"), kDb),
    TVX_ENTRY(SetThumbNail, kNothing, kDb, Int("recordId"), kImageBytes, kImageSize),
    TVX_ENTRY(GetThumbNail, Output(Text::kValue, kLong, Named(kThumbNailColumn), kThumbNailFailure),
              kOut, Str("fileHash"), kDb, kSize),
    TVX_ENTRY(GetFileNumber, Number("files", kNoItems), User("ownerUserId"), kDb),
    TVX_ENTRY(GetDirectoryNumber, Number("directories", kNoItems), User("ownerUserId"), kDb),
    TVX_ENTRY(ListItems, Output(Text::kRows, kLong, TableColumns("Items")), kOut,
              User("ownerUserId"), Int("recordId"), Int("mode"), kDb, kSize),

    TVX_ENTRY(AddGroup, Number("the new group's id", kNotWritten), kDb, Fields("group", kGroup)),
    TVX_ENTRY(RenameGroup, Number("the group id passed (also when no group has it)", kNotWritten),
              Int("groupId"), Str("groupName"), kDb),
    TVX_ENTRY(DeleteGroup, Number(nullptr, kGroupDeleted), User("ownerUserId"), Int("groupId"),
              kDb),
    TVX_ENTRY(IsGroupNameAvailable, Number(nullptr, kNameFree), Str("ownerUserId"),
              Str("groupName"), kDb),
    TVX_ENTRY(GetGroupsByOwner, Output(Text::kRows, kLong, TableColumns("Groups")), kOut,
              User("ownerUserId"), kDb, kSize),
    TVX_ENTRY(AddContactToGroup, Number("the new link's row id", kContactLinkAdded),
              User("ownerUserId"), Int("contactId"), Int("groupId"), kDb),
    TVX_ENTRY(RemoveContactFromGroup, Number(nullptr, kContactLinkRemoved), User("ownerUserId"),
              Int("contactId"), Int("groupId"), kDb),
    TVX_ENTRY(AddItemToGroup, Number("the new link's row id", kItemLinkAdded), User("ownerUserId"),
              Int("itemId"), Int("groupId"), kDb),
    TVX_ENTRY(RemoveItemFromGroup, Number(nullptr, kItemLinkRemoved), User("ownerUserId"),
              Int("itemId"), Int("groupId"), kDb),
    TVX_ENTRY(AddItemToContact, Number("the new link's row id", kItemLinkAdded),
              User("ownerUserId"), Int("itemId"), Int("contactId"), kDb),
    TVX_ENTRY(RemoveItemFromContact, Number(nullptr, kItemLinkRemoved), User("ownerUserId"),
              Int("itemId"), Int("contactId"), kDb),

    TVX_ENTRY(AddContact, Number("the contact's record id", kContactFailed), kDb,
              Fields("contact", kContact)),
    TVX_ENTRY(ModifyContact, kNothing, Int("contactId"), kDb, Fields("contact", kContact)),
    TVX_ENTRY(ModifyContactUser, kNothing, User("ownerUserId"), User("contactUserId"), kDb,
              Fields("contact", kContact)),
    TVX_ENTRY(DeleteContact, kNothing, Int("contactId"), kDb),
    TVX_ENTRY(ListContacts, Output(Text::kContactList, kLong, TableColumns("Contacts")), kOut,
              User("ownerUserId"), kDb, kSize),
    TVX_ENTRY(ListContactsInGroup, Output(Text::kRows, kLong, TableColumns("Contacts")), kOut,
              User("ownerUserId"), Int("groupId"), kDb, kSize),
    TVX_ENTRY(ListContactsInNoGroup, Output(Text::kRows, kLong, TableColumns("Contacts")), kOut,
              User("ownerUserId"), kDb, kSize),
    TVX_ENTRY(GetRecsUser, Output(Text::kRows, kShort, Named(kContactIds)), kOut,
              Str("ownerUserId"), kDb, kSize),
    TVX_ENTRY(GetContactStatus, Output(Text::kValue, kShort, Named(kContactStatusColumn)), kOut,
              User("ownerUserId"), User("contactUserId"), kDb, kSize),
    TVX_ENTRY(GetContactStatusEmail,
              Output(Text::kValue, kShort, Named(kContactStatusColumn), kAlwaysZero), kOut,
              User("ownerUserId"), Str("emailAddress"), kDb),
    TVX_ENTRY(GetSingleContactEmail, Output(Text::kRows, kLong, Named(kContactWithDevice)), kOut,
              User("ownerUserId"), Str("emailAddress"), Str("deviceGuid"), kDb, kSize),
    TVX_ENTRY(GetSingleContactUser,
              Output(Text::kTerminatedRows, kLong, Named(kContactWithDevice), kOpenFailed), kOut,
              User("ownerUserId"), User("contactUserId"), Str("deviceGuid"), kDb, kSize),
    TVX_ENTRY(GetSingleContactGroup,
              Output(Text::kTerminatedRows, kLong, Named(kContactInGroup), kOpenFailed), kOut,
              User("ownerUserId"), User("contactId"), Str("groupId"), kDb, kSize),

    TVX_ENTRY(GetMimeTypes, Output(Text::kRows, kLong, TableColumns("MimeTypes")), kOut, kDb,
              kSize),
    TVX_ENTRY(GetMimeType, Output(Text::kValue, kShort, Named(kMimeTypeColumn)), kOut,
              Str("fileType"), kDb, kSize),
    TVX_ENTRY(GetStyleSheet, Output(Text::kRows, kLong, TableColumns("StyleSheets")), kOut,
              Str("styleSheetId"), kDb, kSize),
    TVX_ENTRY(GetTemplate, Output(Text::kRows, kLong, TableColumns("Templates"), kOpenFailed), kOut,
              Str("templateId"), kDb, kSize),
    TVX_ENTRY(GetTemplateTags,
              Output(Text::kRows, kLong, TableColumns("TemplateTags"), kOpenFailed), kOut, kDb,
              kSize),
    TVX_ENTRY(SetPropertyValue, Number("the new row id", kPropertyAdded), Str("name"), Str("value"),
              kDb),
    TVX_ENTRY(GetPropertyValue, Output(Text::kValue, kShort, Named(kValueColumn), kPropertyMissing),
              kOut, Str("name"), kDb),
};

#undef TVX_ENTRY

// Each argument kind has the one C type that can carry it.
constexpr bool Carries(Arg kind, CType type) {
  // Has no default label, so a compiler that warns about unhandled enumerators can point here when
  // Arg grows. A kind without a case falls through to false and fails the build once an entry uses
  // it.
  switch (kind) {
    // Output and user id share char*; SlotValue tells them apart by whether the slot has a buffer.
    // Types alone also cannot tell two texts or two ints apart, so their order in the table must
    // be kept by hand.
    case Arg::kOutput:
    case Arg::kUserId:
      return type == CType::kCharPtr;
    case Arg::kDbPath:
    case Arg::kText:
    case Arg::kImage:
      return type == CType::kConstCharPtr;
    case Arg::kInt:
    case Arg::kSizeQuery:
    case Arg::kImageSize:
      return type == CType::kInt;
    case Arg::kFields:
      return type == CType::kCharPtrPtr;
    case Arg::kNull:
      return type == CType::kVoidPtr;
  }
  return false;
}

// Compares what was written by hand (params and shape) with what Entry took from the signature
// (ctypes, arity and returnsVoid).
constexpr bool MatchesHeader(const ExportEntry& entry) {
  // Must come first: the loop below reads ctypes by paramCount, and the places past arity hold the
  // zero enumerator, kCharPtr, which would match a surplus output or user id.
  if (entry.paramCount != entry.arity) return false;
  // Void and an empty shape must go together, both ways. WhatIsID has no positive meaning but does
  // have codes, so it must return a value; DeleteItem uses kNothing, so it must return void.
  if (entry.returnsVoid != (entry.shape.text == Text::kNone && entry.shape.positive == nullptr &&
                            entry.shape.codeCount == 0)) {
    return false;
  }
  for (std::size_t k = 0; k < entry.paramCount; ++k) {
    if (!Carries(entry.params[k].kind, entry.ctypes[k])) return false;
  }
  // Output first and size query last, as every text export has them.
  const bool output = entry.paramCount > 0 && entry.params[0].kind == Arg::kOutput;
  // Holds in both directions: a text shape without a buffer in first place fails, and so does a
  // buffer whose shape says there is no text.
  return output == (entry.shape.text != Text::kNone);
}

// Gives one answer for the whole table, so a failed assert does not say which entry is wrong.
constexpr bool AllMatchHeader() {
  for (const ExportEntry& entry : kTable) {
    if (!MatchesHeader(entry)) return false;
  }
  return true;
}

// The header's calls of one database file each, once; the notice handler
// and the sessions outlive a call, so one command of the tool has no use for
// them.
static_assert(kTable.size() == 54, "every single-call export of the header, once");
// Evaluated by the compiler from the declarations themselves, so a changed parameter type in the
// library's header is caught here, before any call is made with the wrong arguments.
static_assert(AllMatchHeader(), "an entry's arguments or result disagree with the header");

// Edit distance, for "did you mean".
std::size_t Distance(const std::string& a, const std::string& b) {
  // One row of the edit distance table, updated in place. After i letters of a, row[j] is the cost
  // of turning them into the first j letters of b.
  std::vector<std::size_t> row(b.size() + 1);
  // With nothing of a read yet, reaching j letters takes j insertions. If a is empty the loop
  // below does not run and the result is b's length.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Saves the old value at j - 1 before it is overwritten; the substitution step needs it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The three choices are dropping a letter of a, inserting one of b, or pairing the two,
      // which is free when they are equal. For "ab" and "b" the row goes from 0 1 to 1 1 and then
      // 2 1, so the distance is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// The count is tested first because paramCount - 1 would wrap around for an export without
// arguments. False for GetPropertyValue, whose last argument is the database path.
bool ExportEntry::HasSizeQuery() const {
  return paramCount > 0 && params[paramCount - 1].kind == Arg::kSizeQuery;
}

std::size_t ExportEntry::UserArgumentCount() const {
  std::size_t n = 0;
  for (std::size_t k = 0; k < paramCount; ++k) {
    switch (params[k].kind) {
      // These four are filled in by the tool, so they do not count. GetThumbNail has four
      // parameters but takes two from the user: the hash and the database path.
      case Arg::kOutput:
      case Arg::kSizeQuery:
      case Arg::kImageSize:
      case Arg::kNull:
        break;
      case Arg::kFields:
        // A record is one C argument but one word per entry on the command line.
        n += params[k].record->count;
        break;
      // A new Arg kind counts as given by the user unless it is listed above.
      default:
        ++n;
    }
  }
  return n;
}

// Must sort the kinds as UserArgumentCount does, so that the line shows one word for each argument
// counted. SetThumbNail gives "SetThumbNail dbPath recordId imageFile", without the image size.
std::string ExportEntry::Usage() const {
  std::string usage = name;
  for (std::size_t k = 0; k < paramCount; ++k) {
    const Param& p = params[k];
    switch (p.kind) {
      case Arg::kOutput:
      case Arg::kSizeQuery:
      case Arg::kImageSize:
      case Arg::kNull:
        break;
      case Arg::kFields:
        for (std::size_t f = 0; f < p.record->count; ++f) {
          // The record's name goes before each field, so a field reads as group.X or contact.X.
          usage.append(" ").append(p.name).append(".").append(p.record->fields[f]);
        }
        break;
      default:
        usage.append(" ").append(p.name);
    }
  }
  return usage;
}

// Copied from the table on the first call and never changed afterwards, so references and pointers
// to its entries stay valid until the program ends.
const std::vector<ExportEntry>& Exports() {
  static const std::vector<ExportEntry> exports(kTable.begin(), kTable.end());
  return exports;
}

// Letter case must match exactly; a miss gives null, which the caller has to test. The pointer
// belongs to the shared list and must not be freed.
const ExportEntry* FindExport(std::string_view name) {
  for (const ExportEntry& entry : Exports()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

std::vector<std::string> SimilarWords(std::string_view word,
                                      const std::vector<std::string>& candidates) {
  // Both sides are lowercased before they are compared, so a difference in case costs nothing, but
  // the candidates come back in their own spelling and order.
  const std::string wanted = Lower(word);
  std::vector<std::string> similar;
  for (const std::string& candidate : candidates) {
    // The limit does not depend on length: it allows one swapped pair of letters, which costs 2,
    // but also lets any two words of two letters match.
    if (Distance(Lower(candidate), wanted) <= 2) similar.push_back(candidate);
  }
  return similar;
}

// A name typed in the wrong case, which FindExport does not find, has distance 0 and so appears
// among the hints.
std::vector<std::string> SimilarNames(std::string_view name) {
  std::vector<std::string> names;
  for (const ExportEntry& entry : Exports()) names.emplace_back(entry.name);
  return SimilarWords(name, names);
}

std::string MeaningOf(const ExportEntry& entry, int result) {
  // Codes are tried first, so an export's own meaning wins over the general ones below; within the
  // codes, the first match wins.
  for (std::size_t k = 0; k < entry.shape.codeCount; ++k) {
    if (entry.shape.codes[k].value == result) return entry.shape.codes[k].meaning;
  }
  if (entry.shape.text != Text::kNone) {
    // For a text, 0 and above speak of the copy, not of rows. A negative result without a code
    // falls through to the empty string.
    if (result == 0) return "the text was copied";
    if (result > 0) return "the text's length: it does not fit the buffer";
  }
  // GetFileNumber returning 7 gives "files", while its 0 was already answered by kNoItems.
  if (result > 0 && entry.shape.positive != nullptr) return entry.shape.positive;
  return std::string();
}

}  // namespace tvxtool
