// The tool's decoding of the texts in a caller's buffer, against a reader
// written from the format alone, on texts built from the fuzzer's bytes:
// values with the separators 28-30 anywhere, headers whose counts lie, texts
// cut short, the failure answers, and texts that are none of these. Where
// the reader finds rows, the tool must find the same rows and counts, and
// call them ragged exactly when they disagree with the header; where the
// reader finds no answer of an export, the tool must not show clean rows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "result_text.h"
#include "result_text_reference.h"

namespace {

using namespace tvx_fuzz::text;
using Shown = tvxtool::Decoded::Form;

tvxtool::Text ToolText(Form form) {
  switch (form) {
    case Form::kRows:
      return tvxtool::Text::kRows;
    case Form::kTerminated:
      return tvxtool::Text::kTerminatedRows;
    case Form::kContacts:
      return tvxtool::Text::kContactList;
    case Form::kPage:
      return tvxtool::Text::kPage;
    case Form::kComment:
      return tvxtool::Text::kCommentRows;
    case Form::kValue:
      return tvxtool::Text::kValue;
  }
  return tvxtool::Text::kNone;
}

void Check(bool ok, const char* what, const Case& k) {
  if (ok) return;
  std::fprintf(stderr, "%s text, %zu bytes: %s\n", FormName(k.form), k.text.size(), what);
  std::abort();
}

bool Starts(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Case k = MakeCase(data, size);
  const Reading ref = Read(k.form, k.text);
  if (k.truth) {
    // The reader itself, on an answer whose rows are known.
    const Case::Truth& t = *k.truth;
    Check(ref.kind == Kind::kRows && ref.consistent && ref.rows == t.rows &&
              ref.columns == t.columns &&
              (k.form == Form::kPage ? ref.total == t.total : ref.count == t.count),
          "the reference reader misreads an answer", k);
  }

  const tvxtool::Decoded d = tvxtool::Decode(ToolText(k.form), k.text);
  switch (ref.kind) {
    case Kind::kNotText:
      Check(d.form == Shown::kMessage || d.ragged, "clean rows from a text no export writes", k);
      break;
    case Kind::kRows:
      Check(d.form == Shown::kRows, "no rows where the text has them", k);
      Check(d.columns == ref.columns, "another column count", k);
      Check(k.form == Form::kPage ? d.total == ref.total : d.rowCount == ref.count,
            "another row count or total", k);
      Check(d.rows == ref.rows, "other rows", k);
      Check(d.ragged != ref.consistent,
            ref.consistent ? "rows that agree with the header called ragged"
                           : "rows that disagree with the header not called ragged",
            k);
      break;
    case Kind::kValue:
      Check(d.form == Shown::kValue && d.value == ref.text, "another value", k);
      break;
    case Kind::kUnopened:
      Check(d.form == Shown::kMessage && d.message == "the database cannot be opened: " + ref.text,
            "not the engine's message", k);
      break;
    case Kind::kNoColumns:
      Check(d.form == Shown::kMessage && Starts(d.message, "no columns"), "not 'no columns'", k);
      break;
    case Kind::kNoLinkSets:
      Check(d.form == Shown::kMessage && Starts(d.message, "no link set"), "not 'no link set'", k);
      break;
    case Kind::kNoValue:
      Check(d.form == Shown::kMessage && Starts(d.message, "no value"), "not 'no value'", k);
      break;
  }
  return 0;
}
