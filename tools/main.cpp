// tolvexstore: make, check and inspect the client's database from the
// command line, through the library's exports.
#include <CLI/CLI.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "backup.h"
#include "call.h"
#include "database.h"
#include "demo.h"
#include "errors.h"
#include "exports.h"
#include "platform.h"
#include "present.h"
#include "share.h"
#include "text_helpers.h"
#include "upgrade.h"
#include "verify.h"

namespace tvxtool {

// Ends the footer of the program and of every command, so a change in what a code means has to be
// made here as well as where the code is returned.
const char kExitCodesHelp[] =
    "Exit codes:\n"
    "  0  done (for call: the export was called, whatever it returned; for upgrade:\n"
    "     also when there was nothing to do)\n"
    "  1  problems found: verify found missing tables or damage, share could not store\n"
    "     every entry or lost a batch, a step of init or demo failed, upgrade refused a\n"
    "     damaged file or could not add an index, a copy of backup failed its integrity\n"
    "     check, call or share was given a file that is not a database\n"
    "  2  bad command line: unknown command or export, wrong number of arguments,\n"
    "     a word where a number belongs, an unknown option\n"
    "  3  a file or folder named on the command line does not exist\n"
    "  4  init or demo refused: the database file exists and is not empty (demo --force:\n"
    "     and demo did not make it); backup refused: DEST exists and is not empty\n"
    "  5  busy: another process held the database longer than --wait allows;\n"
    "     nothing was changed\n";

namespace {

// Ends with an empty line because Run appends the exit codes straight after it.
const char kCallHelp[] =
    "Arguments follow the export's C signature without the output buffer and the\n"
    "size-query flag: the tool provides the buffer and runs the size query. A record\n"
    "(item, contact, group) takes one argument per entry. Everything after EXPORT\n"
    "goes to the export unchanged, so options come before it. User ids that the\n"
    "library lowercases are shown when they changed. The library's trace lines\n"
    "(standard output) are hidden unless --trace is given; its notices (standard\n"
    "error) are shown.\n"
    "  tolvexstore call --list             every export and its arguments\n"
    "  tolvexstore call EXPORT --help      one export: arguments, buffer, results\n\n";

// What the command line said for call. Run binds these fields to options by reference, so the
// object has to outlive the parse; RunCall then reads it.
struct CallCommand {
  bool raw = false;
  bool json = false;
  bool trace = false;
  bool wide = false;
  // Lists all exports when name is empty, and describes the named one otherwise.
  bool list = false;
  // Set by call's own help flag rather than the parser's, so that RunCall can choose between the
  // command's help and an export's.
  bool help = false;
  std::string name;
};

// Without a name it lists the exports or prints help; with one it describes the export or calls
// it. Failures leave as exceptions, which Run turns into exit codes.
int RunCall(CLI::App& sub, const CallCommand& c) {
  // The words the parser left over are the export's arguments, in the order given.
  std::vector<std::string> args = sub.remaining();
  if (c.name.empty()) {
    if (c.list) {
      for (const ExportEntry& entry : Exports()) std::cout << entry.Usage() << '\n';
      return kOk;
    }
    // A bare call gets the help too, but only a request for it ends with kOk; otherwise the
    // complaint goes to standard error and the code is kUsage.
    std::cout << sub.help(sub.get_parent()->get_name());
    if (c.help) return kOk;
    std::cerr << "tolvexstore call: name an export (tolvexstore call --list shows them)\n";
    return kUsage;
  }
  const ExportEntry& entry = ExportNamed(c.name);
  // --help counts as a request only when it is the single word left for the export. Among two or
  // more words it is an argument like the others and is passed on.
  if (c.help || c.list || (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))) {
    DescribeExport(entry, std::cout);
    return kOk;
  }
  PresentOptions options;
  // Raw would win over JSON here, but the parser already refuses the two together; the table is
  // the default.
  options.format = c.raw ? Format::kRaw : c.json ? Format::kJson : Format::kTable;
  options.wide = c.wide;
  Present(CallExport(entry, args, c.trace), options, std::cout);
  // The value the export returned has no part in the exit code: a call that was made is a success
  // for the tool.
  return kOk;
}

}  // namespace
}  // namespace tvxtool

namespace tvxtool {
namespace {

// What support asks first: which build this is.
std::string VersionText() {
  // The SQLite version is asked of the library at run time, while the tool's version and the
  // engine's source are fixed when the tool is built.
  return std::string("tolvexstore ") + TVX_VERSION + "\nengine: SQLite " + sqlite3_libversion() +
         " (" + TVX_ENGINE_SOURCE + ")\narchitecture: " + platform::Architecture();
}

// What share stores with every item comes back in the library's result
// text, whose rows a separator byte would split.
const CLI::Validator kNoSeparators(
    [](std::string& value) {
      // SeparatorIn gives 0 for none, otherwise the byte found. CLI11 reads an empty string as a
      // pass and any other text as the reason for refusal: a value with byte 30 in it is refused
      // with "holds byte 30, a separator of the library's result text".
      const int c = SeparatorIn(value);
      return c == 0
                 ? std::string()
                 : "holds byte " + std::to_string(c) + ", a separator of the library's result text";
    },
    "", "no separator bytes");

// upgrade and backup wait alike for a file another process holds, and draw
// the backup's bar alike.
void AddWaitOptions(CLI::App* command, int* waitSeconds, bool* plain) {
  // CLI11 keeps a reference to the variable, so the pointers must stay valid until the parse is
  // over. The default shown in the help is the value the variable holds at this moment, so it must
  // be set before this call. The range ends at 86400 seconds, one day.
  command->add_option("--wait", *waitSeconds, "seconds to wait for a file another process holds")
      ->capture_default_str()
      ->check(CLI::Range(0, 24 * 3600));
  command->add_flag("--no-progress", *plain, "plain lines even on a terminal");
}

// The first word that is no option must name a command. CLI11 would take an
// unknown one for a stray argument and say only that a command is required.
int RejectUnknownCommand(const CLI::App& app, const std::vector<std::string>& args) {
  // args[0] is the program's own name, so the word looked at is args[1]. When it is missing, empty
  // or begins with a dash, kOk leaves the command line to the parser, whatever follows.
  if (args.size() < 2 || args[1].empty() || args[1][0] == '-') return kOk;
  std::vector<std::string> names;
  // The empty filter asks for all commands defined; the overload without an argument would give
  // only those already parsed, which are none at this point.
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  if (std::find(names.begin(), names.end(), args[1]) != names.end()) return kOk;
  std::string message = "tolvexstore: unknown command " + args[1];
  // Close spellings are offered when there are any; otherwise the message names all the commands.
  const std::vector<std::string> similar = SimilarWords(args[1], names);
  message += similar.empty() ? " (the commands: " + Join(names) + ")"
                             : " (did you mean " + Join(similar) + "?)";
  std::cerr << message << "; tolvexstore --help describes them\n";
  return kUsage;
}

// Defines the commands, checks the first word, parses, then runs the command chosen. The options
// write into this function's locals, which therefore must be declared here and stay alive through
// both the parse and the command. Returns the exit code of the process; a std::exception from a
// command is reported here.
int Run(const std::vector<std::string>& args) {
  CLI::App app{"Makes, checks and reads a tolvexstore database through the library's exports.",
               "tolvexstore"};
  // Paths begin with "/" on POSIX systems; no option is ever spelt so.
  app.allow_windows_style_options(false);
  // Exactly one command has to be given, which the chain of tests after the parse relies on.
  app.require_subcommand(1);
  app.set_version_flag(
      "--version", VersionText(),
      "print the tool's version, its engine's version and source, and the architecture");
  app.footer(std::string("\n") + kExitCodesHelp);

  std::string initDb, schema;
  CLI::App* init = app.add_subcommand("init", "Create a database from the reference schema");
  init->add_option("DB", initDb, "the new database file (an empty file is also taken)")->required();
  init->add_option("--schema", schema,
                   "schema file instead of the reference schema built into the tool");
  init->footer(
      std::string(
          "\nAn existing file that is not empty is never touched (exit 4). The schema runs in\n"
          "one transaction: a failed init leaves the file as it found it.\n\n") +
      kExitCodesHelp);

  std::string verifyDb;
  VerifyOptions verifyOptions;
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Check a database: required tables (exact names), what is unlike the reference schema, "
      "integrity, missing reference indexes");
  verify->add_option("DB", verifyDb, "the database file; it is never created")->required();
  verify->add_flag("--json", verifyOptions.json,
                   "print the report as one JSON document, as call --json prints a result");
  verify->footer(
      "\nWhat is unlike the reference schema (triggers and what each writes, views in place\n"
      "of tables, columns missing, extra or in another order, WITHOUT ROWID tables, row\n"
      "ids beyond 2147483647 or below 1, stored values that hold the result text's\n"
      "separator bytes 28, 29 or 30) is listed as findings, not damage. Damage is what\n"
      "the quick and the integrity check find, a schema that the engine cannot load, and\n"
      "a reference table whose reads or writes the engine cannot compile (an index or a\n"
      "trigger on a function it does not know): the exports' statements fail there.\n\n"
      "A reference index that the file lacks is named with the exports whose lookups then\n"
      "scan a table: the statements the exports prepare, planned on the file itself. It\n"
      "is a warning, not damage (tolvexstore upgrade adds them).\n\n"
      "--json prints the same report as one JSON document, as call --json prints a result:\n"
      "one key a line, the findings, schema problems and missing indexes one a line.\n\n" +
      std::string(kExitCodesHelp));

  CallCommand call;
  CLI::App* callApp = app.add_subcommand("call", "Call one of the 54 exports by name");
  // Takes away the parser's help flag, which would end the parse with the command's help even when
  // an export is named. It has to come before the next line, because CLI11 throws when a name is
  // added twice.
  callApp->set_help_flag();
  callApp->add_flag("-h,--help", call.help, "Print this help message and exit");
  callApp->add_flag("--raw", call.raw, "print the output buffer's bytes as they came");
  // excludes looks --raw up by name and throws when it does not exist yet, so --raw must be added
  // first.
  callApp->add_flag("--json", call.json, "print the decoded result as JSON (rows as arrays)")
      ->excludes("--raw");
  callApp->add_flag("--trace", call.trace, "let the library's trace lines through");
  callApp->add_flag("--wide", call.wide, "show long values whole in the table");
  callApp->add_flag("--list", call.list, "list the exports, or describe the one named");
  // Not marked as required: call --list and a bare call have no export and are answered by
  // RunCall.
  callApp->add_option("EXPORT", call.name, "the export's name, e.g. GetMimeTypes");
  // Words the command does not know are kept for RunCall instead of being refused as stray
  // arguments.
  callApp->prefix_command();
  callApp->footer(std::string("\n") + kCallHelp + kExitCodesHelp);

  std::string shareDb, owner, folder;
  ShareOptions share;
  bool noProgress = false;
  CLI::App* shareApp = app.add_subcommand(
      "share", "Share a folder: hash every file (SHA-256) and store files and folders");
  shareApp->add_option("DB", shareDb, "the database file")->required();
  // The separator check on the owner, the security class and the comment runs during the parse, so
  // a bad value ends with kUsage before the database or the folder is touched.
  shareApp->add_option("OWNER", owner, "the owner's user id (stored lowercased)")
      ->required()
      ->check(kNoSeparators);
  shareApp->add_option("PATH", folder, "the folder to share, with everything below it")->required();
  shareApp->add_option("--security", share.security, "security class of every item")
      ->capture_default_str()
      ->check(kNoSeparators);
  shareApp->add_option("--comment", share.comment, "comment of every item")->check(kNoSeparators);
  shareApp->add_flag("--trace", share.trace, "let the library's trace lines through");
  shareApp->add_flag("--no-progress", noProgress, "plain lines even on a terminal");
  // 0 is allowed and has its own meaning, one commit per entry; negative counts are refused by the
  // range.
  shareApp
      ->add_option("--batch", share.batch,
                   "entries per commit, in one session on the file; 0: each entry commits on "
                   "its own")
      ->capture_default_str()
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  shareApp->footer(
      "\nFiles go in with AddLink, folders (the shared one too) with AddDirectory. A file's\n"
      "hash is the SHA-256 of its content, a folder's that of its absolute path. Symbolic\n"
      "links to folders are not followed. An entry whose owner already has its hash is\n"
      "counted as already present. The entries are committed in batches, every --batch\n"
      "entries or 250 ms, whichever comes first, and each is reported once its batch is\n"
      "committed; a batch that the library loses (a failed write, the file replaced) is\n"
      "stored again entry by entry, and share exits with 1.\n\n" +
      std::string(kExitCodesHelp));

  std::string upgradeDb;
  UpgradeOptions upgrade;
  bool upgradePlain = false;
  CLI::App* upgradeApp = app.add_subcommand(
      "upgrade", "Add the reference schema's indexes that a database lacks, nothing else");
  upgradeApp->add_option("DB", upgradeDb, "the database file")->required();
  upgradeApp->add_flag("--dry-run", upgrade.dryRun,
                       "list the indexes it would add and the lookups each serves; write nothing");
  // The flag fills upgradePlain, not the options: it says "plain", while UpgradeOptions wants the
  // opposite, set after the parse.
  AddWaitOptions(upgradeApp, &upgrade.waitSeconds, &upgradePlain);
  upgradeApp->footer(
      "\nAn index counts as present when one of the file's own, whatever its name, is on\n"
      "the same table with the same leading columns in the same order and collations,\n"
      "and is not partial. Nothing of the file's own is dropped or changed. Before it\n"
      "writes, upgrade runs PRAGMA integrity_check (a damaged file is refused) and backs\n"
      "the file up beside itself as DB.bak-<UTC time>; then it adds the indexes in one\n"
      "transaction. Other processes can read meanwhile; their writes wait. A file with\n"
      "nothing to add is not written and gets no backup.\n\n" +
      std::string(kExitCodesHelp));

  std::string backupDb, backupDest;
  BackupOptions backup;
  bool backupPlain = false;
  CLI::App* backupApp = app.add_subcommand(
      "backup", "Copy a database while the client keeps using it, then check the copy");
  backupApp->add_option("DB", backupDb, "the database file")->required();
  backupApp->add_option("DEST", backupDest, "the copy: a new file (an empty file is also taken)")
      ->required();
  AddWaitOptions(backupApp, &backup.waitSeconds, &backupPlain);
  // At least one page: a step of 0 pages would make no headway, and SQLite's backup takes a
  // negative count as all the pages that remain.
  backupApp
      ->add_option("--step", backup.pagesPerStep,
                   "pages copied at a time; other processes may write between steps")
      ->capture_default_str()
      ->check(CLI::Range(1, std::numeric_limits<int>::max()));
  backupApp->footer(
      "\nThe copy is made with the engine's online backup, a step of pages at a time. When\n"
      "another process writes between two steps the copy begins again; after three\n"
      "beginnings the rest is copied in one step, which holds writers off until it is\n"
      "done. The copy holds the file as it was at one moment, and ends with PRAGMA\n"
      "integrity_check of the copy. An existing DEST that is not empty is never touched.\n\n" +
      std::string(kExitCodesHelp));

  std::string demoDb;
  DemoOptions demo;
  CLI::App* demoApp = app.add_subcommand(
      "demo", "A tour: make a database, share a folder, add contacts and groups, read them back");
  demoApp->add_option("DB", demoDb, "the new database file; DB.files/ holds the shared folder")
      ->required();
  demoApp->add_option("--schema", demo.schema,
                      "schema file instead of the reference schema built into the tool");
  demoApp->add_flag("--force", demo.force, "replace DB when it exists and demo made it");
  demoApp->add_flag("--trace", demo.trace, "let the library's trace lines through");
  demoApp->footer(
      std::string("\nEvery file demo makes holds the property tolvexstore.demo (AppProperties);\n"
                  "--force replaces a file only when it holds it, and refuses any other (exit 4).\n"
                  "DB.files/ is written into only when it holds nothing but what demo made there\n"
                  "(exit 4 otherwise, --force or not).\n\n") +
      kExitCodesHelp);

  // Comes before the parse, whose own message would not name the unknown word as a command. This
  // works only while kOk is 0, since any other value ends the run here.
  if (const int code = RejectUnknownCommand(app, args)) return code;
  // The pointers lead into the strings of args, which must stay unchanged until the parse is done.
  // The program's name is kept in front, where the parser expects it.
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version as well. app.exit prints the text or the error and
    // gives 0 for those two; its various error codes all become kUsage, so that the tool's codes
    // stay as documented.
    return app.exit(e) == 0 ? kOk : kUsage;
  }

  try {
    // A command converts to true when it was given on the command line. verify, call, share and
    // upgrade give their own exit code; init, backup and demo return normally only when done and
    // report failure by an exception.
    if (*init) {
      InitDatabase(initDb, LoadSchema(schema), std::cout);
      return kOk;
    }
    if (*verify) return VerifyDatabase(verifyDb, verifyOptions, std::cout);
    if (*callApp) return RunCall(*callApp, call);
    if (*shareApp) {
      share.progress = !noProgress;
      const ShareSummary s = ShareFolder(shareDb, owner, folder, share, std::cout);
      // A lost batch counts as a problem even when storing its entries again one by one left none
      // failed.
      return s.failed > 0 || s.lostBatches > 0 ? kProblems : kOk;
    }
    if (*upgradeApp) {
      upgrade.progress = !upgradePlain;
      return UpgradeDatabase(upgradeDb, upgrade, std::cout);
    }
    if (*backupApp) {
      backup.progress = !backupPlain;
      BackupDatabase(backupDb, backupDest, backup, std::cout);
      return kOk;
    }
    if (*demoApp) {
      RunDemo(demoDb, demo, std::cout);
      return kOk;
    }
  } catch (const ToolError& e) {
    // Standard output is flushed first, so that what the command had already printed stands before
    // the error when both go to the same terminal. A ToolError brings its own exit code; other
    // exceptions become kProblems in the handler below.
    std::cout.flush();
    std::cerr << "tolvexstore: " << e.what() << '\n';
    return e.code();
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "tolvexstore: " << e.what() << '\n';
    return kProblems;
  }
  // Not reached in practice, as the parser refuses a command line without a command; it gives the
  // function a value on every path.
  return kUsage;
}

}  // namespace
}  // namespace tvxtool

int main(int argc, char** argv) {
  // Building the command line can throw too (memory); no exception ends the
  // tool without a word.
  try {
    // Runs before the arguments are read and before anything is printed.
    tvxtool::platform::PrepareProcess();
    // Run takes the arguments by reference; the temporary lives until Run has returned.
    return tvxtool::Run(tvxtool::platform::Arguments(argc, argv));
  } catch (const std::exception& e) {
    // Gets what is thrown outside the command itself: in the platform calls, or while the options
    // are being set up.
    std::cerr << "tolvexstore: " << e.what() << '\n';
  } catch (...) {
    // Also catches what is not a std::exception, which Run lets through even from a command.
    std::cerr << "tolvexstore: unexpected failure\n";
  }
  // Both handlers end here; a normal run has already returned its own code.
  return tvxtool::kProblems;
}
