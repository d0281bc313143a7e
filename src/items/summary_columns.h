// The twelve columns of an item summary, in the order callers read them: the
// whole row but the owner and the thumbnail image.
#pragma once

#define TVX_ITEM_SUMMARY_COLUMNS                                                              \
  "LocalPath, FileHash, DisplayName, NewFileHash, LastModified, Created, FileSize, Comment, " \
  "ThumbNailSize, IsDirectory, ID, Security"
