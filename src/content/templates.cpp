// Style sheets, templates and template tags, handed over whole.
#include "core/frame.h"
#include "tolvexstore.h"

namespace {

constexpr const char kSelectStyleSheet[] = "SELECT * FROM StyleSheets WHERE StyleSheetID = ?1";
constexpr const char kSelectTemplate[] = "SELECT * FROM Templates WHERE templateID = ?1";
constexpr const char kSelectTemplateTags[] = "SELECT * FROM TemplateTags ";

// Rows travel as result text behind a header. A statement that cannot be prepared still returns
// TVX_COPIED, with TVX_NO_COLUMNS as the text, so only the text tells the two apart.
constexpr tvx::Reading TemplateReading(const char* trace) {
  return tvx::Reading::Of(trace, tvx::Encoding::kResultText);
}

}  // namespace

TOLVEXSTORE_EXPORT(int)
GetStyleSheet(char* output, const char* styleSheetId, const char* dbPath, int sizeQuery) {
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kGetStyleSheet, styleSheetId, dbPath), output,
                   sizeQuery, tvx::kOutputLimit);
  return tvx::QueryTextExport("GetStyleSheet\n", out, dbPath, kSelectStyleSheet,
                              {tvx::Param::Text(styleSheetId)});
}

TOLVEXSTORE_EXPORT(int)
GetTemplate(char* output, const char* templateId, const char* dbPath, int sizeQuery) {
  const tvx::Output out =
      tvx::LeftAsIs(tvx::CallOf(tvx::SizeQueried::kGetTemplate, templateId, dbPath), output,
                    sizeQuery, tvx::kOutputLimit);
  return tvx::ReadingExport(TemplateReading("GetTemplate\n"), out, dbPath, kSelectTemplate,
                            {tvx::Param::Text(templateId)});
}

TOLVEXSTORE_EXPORT(int) GetTemplateTags(char* output, const char* dbPath, int sizeQuery) {
  const tvx::Output out = tvx::LeftAsIs(tvx::CallOf(tvx::SizeQueried::kGetTemplateTags, dbPath),
                                        output, sizeQuery, tvx::kOutputLimit);
  return tvx::ReadingExport(TemplateReading("GetTemplateTags\n"), out, dbPath, kSelectTemplateTags,
                            {});
}
