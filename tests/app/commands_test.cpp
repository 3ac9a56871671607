// The command surface as the page drives it: JSON arguments in, JSON answers out.

#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "app/app.hpp"
#include "app/test_support.hpp"

namespace corvane {
namespace {

using testing::Answer;
using testing::err;
using testing::ok;
using testing::TempDir;
using testing::TestShell;

constexpr const char* kUser0Sha256 = "9551f6ff6935f400d1422e75827ee012baad045daa3b733e3369fef22b0c9b4e";
// MD5 digest of the same normalised address. It is only searched for inside the md5 preview
// answer, so the other rows of that answer go unchecked.
constexpr const char* kUser0Md5 = "52e4ce24a915fb7e51e1ad3b57f4b00a";

// Members are built in declaration order, so dir_ exists before contacts_ writes its file into it.
// Moving contacts_ above dir_ would write into a folder that does not exist yet.
class CommandsTest : public ::testing::Test {
protected:
    // Builds an argument object that opens with the contacts path. `rest` is pasted in unchanged,
    // so it must be empty or start with a comma: rest `,"sheet":null` gives `{"path":"<quoted
    // path>","sheet":null}`.
    std::string args_with_path(const std::string& rest = "") const {
        // Going through a JSON value makes dump() quote and escape the path, so quotes or
        // backslashes in the temporary folder name cannot break the argument text.
        nlohmann::json path = contacts_;
        return "{\"path\":" + path.dump() + rest + "}";
    }

    // Per-test temporary folder. It must stay declared before contacts_, which is initialised from
    // it.
    TempDir dir_;
    // Gives calls their context, holds the shared state whose cancel_requested flag the tests
    // read, and drives the calls that call_and_wait sends.
    TestShell shell_;
    // Three data rows: an e-mail to normalise, a blank cell, an invalid value.
    std::string contacts_ =
        dir_.write("contacts.csv", "name,email\nAda, User0@Example.com \nBob,\nCy,not-an-email\n");
};

// Each name is near a real one (different case, a trailing space, a hyphen), empty, or foreign, so
// dispatch must match names exactly.
TEST_F(CommandsTest, NamesThatNoCommandBearsAreNotTaken) {
    for (const char* name : {"Scan_Column", "scan_column ", "", "run-process", "APP_VERSION", "launch_app"}) {
        // make_call yields the call and a separate box that would record any answer given to it.
        auto [call, box] = testing::make_call(name, "{}", shell_.context());
        // A false return means no command took the name. The checks below show that nothing was
        // answered, neither through the box nor through the call's own answer.
        EXPECT_FALSE(dispatch_command(call)) << name;
        EXPECT_FALSE(box->answered()) << name;
        // The call stays with the shell, which answers it itself.
        EXPECT_FALSE(call.answer.answered()) << name;
    }
    // The name is quoted exactly as sent, with no change of case.
    EXPECT_EQ(command_not_found_text("Scan_Column"), "Command Scan_Column not found");
}

// Every way an argument can fail, as the page (or a hand-written script) could send it.
TEST_F(CommandsTest, ArgumentFailuresAnswerWithTheInvalidArgumentText) {
    // `key` is the argument that invalid_argument_text must name. For run_process it is always
    // "request", because the whole request is one argument and the reader's message says which
    // field failed.
    struct Case {
        const char* command;
        const char* arguments;
        const char* key;
        const char* message;
    };
    // A key must match its case exactly, so "Path" and "inputfilename" count as missing. A format
    // or algorithm may be a name or a one-member object whose value must be null. Inside the
    // request object, members are read in name order. In `{"input_path":7,"format":"x"}`, "format"
    // sorts first, so its unknown variant is reported rather than the integer path. The array form
    // needs seven values in the order input_path, output_path, column, format, algorithm,
    // remove_other_columns, sheet.
    const Case cases[] = {
        // text and optional-text arguments
        {"scan_column", R"({"column":"email","format":"email","sheet":null})", "path",
         "command scan_column missing required key path"},
        {"scan_column", R"({"format":"email","sheet":null})", "path",
         "command scan_column missing required key path"},
        {"inspect_spreadsheet", R"({"Path":"a.csv","sheet":null})", "path",
         "command inspect_spreadsheet missing required key path"},
        {"inspect_spreadsheet", R"({"path":null,"sheet":null})", "path",
         "invalid type: null, expected a string"},
        {"inspect_spreadsheet", R"({"path":5})", "path", "invalid type: integer `5`, expected a string"},
        {"inspect_spreadsheet", R"({"path":{"a":1}})", "path", "invalid type: map, expected a string"},
        {"inspect_spreadsheet", R"({"path":"a.csv","sheet":1})", "sheet",
         "invalid type: integer `1`, expected a string"},
        {"inspect_spreadsheet", R"({"path":"a.csv","sheet":false})", "sheet",
         "invalid type: boolean `false`, expected a string"},
        {"scan_column", R"({"path":"a.csv","column":[],"format":"email"})", "column",
         "invalid type: sequence, expected a string"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":"email","sheet":["x"]})", "sheet",
         "invalid type: sequence, expected a string"},
        {"suggest_output_name", R"({"inputfilename":"a.csv"})", "inputFileName",
         "command suggest_output_name missing required key inputFileName"},
        {"suggest_output_name", R"({"inputFileName":true})", "inputFileName",
         "invalid type: boolean `true`, expected a string"},
        {"suggest_output_name", R"({"inputFileName":-2.5})", "inputFileName",
         "invalid type: floating point `-2.5`, expected a string"},
        // enumerations
        {"scan_column", R"({"path":"a.csv","column":"c","sheet":null})", "format",
         "command scan_column missing required key format"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":"Email","sheet":null})", "format",
         "unknown variant `Email`, expected one of `email`, `phone`, `generic`"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":{"phone":1},"sheet":null})", "format",
         "invalid type: integer `1`, expected unit"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":{"fax":1},"sheet":null})", "format",
         "unknown variant `fax`, expected one of `email`, `phone`, `generic`"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":{"email":"x"}})", "format",
         "invalid type: string \"x\", expected unit"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":0})", "format",
         "invalid type: integer `0`, expected string or map"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":true})", "format",
         "invalid type: boolean `true`, expected string or map"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":null})", "format",
         "invalid type: null, expected string or map"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":[]})", "format",
         "invalid type: sequence, expected string or map"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":1e2})", "format",
         "invalid type: floating point `100.0`, expected string or map"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":-7})", "format",
         "invalid type: integer `-7`, expected string or map"},
        {"scan_column", R"({"path":"a.csv","column":"c","format":18446744073709551615})", "format",
         "invalid type: integer `18446744073709551615`, expected string or map"},
        {"preview_hashes", R"({"path":"a.csv","column":"c","format":"fax","algorithm":"crc","sheet":null})",
         "format", "unknown variant `fax`, expected one of `email`, `phone`, `generic`"},
        {"preview_hashes",
         R"({"path":"a.csv","column":"c","format":"email","algorithm":"sha-256","sheet":null})", "algorithm",
         "unknown variant `sha-256`, expected `md5` or `sha256`"},
        {"preview_hashes", R"({"path":"a.csv","column":"c","format":"email","algorithm":{},"sheet":null})",
         "algorithm", "invalid value: map, expected map with a single key"},
        {"preview_hashes",
         R"({"path":"a.csv","column":"c","format":"email","algorithm":{"md5":null,"sha256":null},"sheet":null})",
         "algorithm", "invalid value: map, expected map with a single key"},
        {"preview_hashes", R"({"path":"a.csv","column":"c","format":"email","sheet":null})", "algorithm",
         "command preview_hashes missing required key algorithm"},
        {"preview_hashes", R"({"path":"a.csv","column":"c","format":"email","algorithm":"md5","sheet":{}})",
         "sheet", "invalid type: map, expected a string"},
        // the run request
        {"run_process", R"({})", "request", "command run_process missing required key request"},
        {"run_process", R"({"request":null})", "request",
         "invalid type: null, expected struct ProcessRequest"},
        {"run_process", R"({"request":"x"})", "request",
         "invalid type: string \"x\", expected struct ProcessRequest"},
        {"run_process", R"({"request":7})", "request",
         "invalid type: integer `7`, expected struct ProcessRequest"},
        {"run_process",
         R"({"request":{"input_path":"a.csv","output_path":"o.csv","Column":"e","format":"email","algorithm":"md5","remove_other_columns":false}})",
         "request", "missing field `column`"},
        {"run_process",
         R"({"request":{"output_path":"o.csv","format":"email","algorithm":"md5","remove_other_columns":false}})",
         "request", "missing field `input_path`"},
        {"run_process", R"({"request":{"column":5,"output_path":"o.csv"}})", "request",
         "invalid type: integer `5`, expected a string"},
        // `algorithm` sorts before `format`, so it is read first.
        {"run_process",
         R"({"request":{"input_path":"a","output_path":"o","column":"c","format":"fax","algorithm":"crc"}})",
         "request", "unknown variant `crc`, expected `md5` or `sha256`"},
        {"run_process", R"({"request":{"input_path":7,"format":"x"}})", "request",
         "unknown variant `x`, expected one of `email`, `phone`, `generic`"},
        {"run_process",
         R"({"request":{"input_path":"a","output_path":"o","column":"c","format":"email","algorithm":"md5","remove_other_columns":"true"}})",
         "request", "invalid type: string \"true\", expected a boolean"},
        {"run_process",
         R"({"request":{"input_path":"a","output_path":"o","column":"c","format":"email","algorithm":"md5","remove_other_columns":"a\"b\\\n"}})",
         "request", "invalid type: string \"a\\\"b\\\\\\n\", expected a boolean"},
        {"run_process",
         R"({"request":{"input_path":"a","output_path":"o","column":"c","format":"email","algorithm":"md5","remove_other_columns":0}})",
         "request", "invalid type: integer `0`, expected a boolean"},
        {"run_process",
         R"({"request":{"input_path":"a","output_path":"o","column":"c","format":"email","algorithm":"md5","remove_other_columns":true,"sheet":3}})",
         "request", "invalid type: integer `3`, expected a string"},
        {"run_process",
         R"({"request":{"input_path":"a","output_path":"o","column":"c","format":{"email":null},"algorithm":{"md5":[]}}})",
         "request", "invalid type: sequence, expected unit"},
        {"run_process",
         R"({"request":{"input_path":"a","output_path":"o","column":"c","format":{"email":null},"remove_other_columns":true}})",
         "request", "missing field `algorithm`"},
        {"run_process", R"({"request":[]})", "request",
         "invalid length 0, expected struct ProcessRequest with 7 elements"},
        {"run_process", R"({"request":["a","o","c","email","md5",false]})", "request",
         "invalid length 6, expected struct ProcessRequest with 7 elements"},
        {"run_process", R"({"request":["a",1]})", "request", "invalid type: integer `1`, expected a string"},
        {"run_process", R"({"request":["a","o","c","email","md5",false,null,1]})", "request",
         "invalid length 8, expected fewer elements in array"},
        {"run_process", R"({"request":["a","o","c","fax","md5",false,null]})", "request",
         "unknown variant `fax`, expected one of `email`, `phone`, `generic`"},
        {"run_process", R"({"request":["a","o","c","email",{"md5":2},false,null]})", "request",
         "invalid type: integer `2`, expected unit"},
        {"run_process", R"({"request":["a","o","c","email","md5",null,null]})", "request",
         "invalid type: null, expected a boolean"},
        {"run_process", R"({"request":["a","o","c","email","md5",false,false]})", "request",
         "invalid type: boolean `false`, expected a string"},
    };
    // Set before the cases so that its value afterwards shows whether any run_process case got
    // past argument reading.
    shell_.state->cancel_requested = true;
    for (const auto& c : cases) {
        // call_and_wait sends the call and blocks until its answer arrives, returning the ok flag
        // with the answer's JSON text.
        const Answer answer = shell_.call_and_wait(c.command, c.arguments);
        // Every answer must be an error built from the key, the command and the reader's message.
        EXPECT_EQ(answer, err(invalid_argument_text(c.key, c.command, c.message)))
            << c.command << " " << c.arguments;
    }
    // A request that cannot be read starts no run, so the flag keeps its value.
    shell_.runtime.wait_idle();
    EXPECT_TRUE(shell_.state->cancel_requested);
    // The composed text puts the key and the command in backticks, then a colon, then the message.
    EXPECT_EQ(invalid_argument_text("path", "scan_column", "m"),
              "invalid args `path` for command `scan_column`: m");
}

// A CSV inspection has no sheets, a null selected sheet and a delimiter. row_count is 3 because
// the header line is not counted.
TEST_F(CommandsTest, InspectSpreadsheetAnswersTheInspection) {
    // Serialised the same way as in args_with_path, so the expected path text matches the
    // answer's.
    nlohmann::json path = contacts_;
    const std::string expected =
        "{\"path\":" + path.dump() +
        R"(,"file_name":"contacts.csv","kind":"csv","sheets":[],"selected_sheet":null,)"
        R"("columns":["name","email"],"row_count":3,"delimiter":","})";
    EXPECT_EQ(shell_.call_and_wait("inspect_spreadsheet", args_with_path(R"(,"sheet":null)")), ok(expected));
    // An absent sheet reads as null, and members nobody asks for are ignored.
    EXPECT_EQ(shell_.call_and_wait("inspect_spreadsheet", args_with_path(R"(,"extra":[1,2])")), ok(expected));
}

TEST_F(CommandsTest, ScanColumnAnswersTheCounts) {
    // The sheet member is given as null here; the next call leaves it out.
    EXPECT_EQ(shell_.call_and_wait("scan_column",
                                   args_with_path(R"(,"column":"email","format":"email","sheet":null)")),
              ok(R"({"hashed":1,"blank":1,"invalid":1,"invalid_samples":["not-an-email"]})"));
    // The one-member object form names the same format.
    EXPECT_EQ(
        shell_.call_and_wait("scan_column", args_with_path(R"(,"column":"email","format":{"generic":null})")),
        ok(R"({"hashed":2,"blank":1,"invalid":0,"invalid_samples":[]})"));
}

// Each preview row keeps the original cell with its spaces, shows the trimmed and lowercased form,
// and gives a hash only when the status is ok; blank and invalid rows get null.
TEST_F(CommandsTest, PreviewHashesAnswersTheRows) {
    // The rows are concatenated so that the hash constant can sit between the literal parts.
    const std::string rows =
        std::string(R"([{"original":" User0@Example.com ","normalized":"user0@example.com",)") +
        R"("status":"ok","hash":")" + kUser0Sha256 + R"("},)" +
        R"({"original":"","normalized":"","status":"blank","hash":null},)" +
        R"({"original":"not-an-email","normalized":"not-an-email","status":"invalid","hash":null}])";
    EXPECT_EQ(shell_.call_and_wait(
                  "preview_hashes",
                  args_with_path(R"(,"column":"email","format":"email","algorithm":"sha256","sheet":null)")),
              ok(rows));
    // The algorithm is named with the one-member object form here, the way the format was in the
    // scan test.
    const Answer md5 = shell_.call_and_wait(
        "preview_hashes",
        args_with_path(R"(,"column":"email","format":"email","algorithm":{"md5":null},"sheet":null)"));
    EXPECT_TRUE(md5.ok);
    // The search is for the whole `"hash":"<digest>"` member text, so a digest appearing in some
    // other member would not pass.
    EXPECT_NE(md5.json.find(std::string("\"hash\":\"") + kUser0Md5 + "\""), std::string::npos) << md5.json;
}

// write_contacts writes 12 data rows; the preview returns only the first five.
TEST_F(CommandsTest, PreviewStopsAtFiveRows) {
    const std::string many = testing::write_contacts(dir_, "many.csv", 12);
    nlohmann::json path = many;
    const Answer answer = shell_.call_and_wait(
        "preview_hashes",
        "{\"path\":" + path.dump() + R"(,"column":"email","format":"email","algorithm":"md5","sheet":null})");
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto rows = nlohmann::json::parse(answer.json);
    ASSERT_EQ(rows.size(), 5u);
    // The fifth row is User4, so the written rows are numbered from User0.
    EXPECT_EQ(rows[4]["original"], "User4@Example.com");
}

// Failures from reading the file answer with the pipeline's own message, not with the
// invalid-argument text.
TEST_F(CommandsTest, PipelineFailuresAnswerWithTheirMessage) {
    // The file exists and is readable but is refused by its .txt extension.
    const std::string text_file = dir_.write("notes.txt", "a\n");
    nlohmann::json text_path = text_file;
    EXPECT_EQ(
        shell_.call_and_wait("inspect_spreadsheet", "{\"path\":" + text_path.dump() + ",\"sheet\":null}"),
        err("Unsupported file type. Please choose a .csv, .xlsx, or .xls file."));
    // Column names match exactly: a leading space or a change of case is not found.
    EXPECT_EQ(shell_.call_and_wait("scan_column",
                                   args_with_path(R"(,"column":" email","format":"email","sheet":null)")),
              err("Column \" email\" was not found."));
    EXPECT_EQ(shell_.call_and_wait(
                  "preview_hashes",
                  args_with_path(R"(,"column":"Email","format":"email","algorithm":"md5","sheet":null)")),
              err("Column \"Email\" was not found."));

    // dir_.file names a path inside the folder without creating the file.
    nlohmann::json missing = dir_.file("missing.csv");
    // The sheet member is omitted, which is accepted.
    const Answer answer = shell_.call_and_wait("inspect_spreadsheet", "{\"path\":" + missing.dump() + "}");
    EXPECT_FALSE(answer.ok);
    // The error answer's JSON is a string, so parsing it gives the message text.
    const std::string message = nlohmann::json::parse(answer.json).get<std::string>();
    // Only the start and end are checked, because the middle carries the path and the system's own
    // wording.
    EXPECT_TRUE(message.starts_with("Could not read or write the file: ")) << message;
    // Code 2 is the system's "no such file" error.
    EXPECT_TRUE(message.ends_with("(os error 2)")) << message;
    // An empty path is passed on; the pipeline reports what it finds.
    EXPECT_EQ(shell_.call_and_wait("inspect_spreadsheet", R"({"path":"","sheet":null})"),
              err("Unsupported file type. Please choose a .csv, .xlsx, or .xls file."));
}

// CORVANE_CORPUS_DIR comes from the build, pointing at the test corpus holding this workbook.
TEST_F(CommandsTest, WorkbookSheetArgument) {
    const std::string workbook = std::string(CORVANE_CORPUS_DIR) + "/xlsx/SampleSS.xlsx";
    nlohmann::json path = workbook;
    const Answer first =
        shell_.call_and_wait("inspect_spreadsheet", "{\"path\":" + path.dump() + ",\"sheet\":null}");
    ASSERT_TRUE(first.ok) << first.json;
    const auto inspection = nlohmann::json::parse(first.json);
    // A workbook reports kind "excel", lists its sheets, and has no delimiter.
    EXPECT_EQ(inspection["kind"], "excel");
    // With sheet null, the selected sheet is the first one listed.
    EXPECT_EQ(inspection["selected_sheet"], inspection["sheets"][0]);
    EXPECT_EQ(inspection["delimiter"], nullptr);
    // Absent and null both mean the first sheet; the empty string is a sheet name like any other.
    EXPECT_EQ(shell_.call_and_wait("inspect_spreadsheet", "{\"path\":" + path.dump() + "}"), first);
    // Answering with the empty string shows that it is looked up as a name and not treated as
    // absent.
    EXPECT_EQ(shell_.call_and_wait("inspect_spreadsheet", "{\"path\":" + path.dump() + ",\"sheet\":\"\"}"),
              err("Sheet \"\" was not found in this workbook."));
}

// The suggested name drops folders and the extension and appends "-hashed.csv". The result is
// always .csv, even for an .xlsx input.
TEST_F(CommandsTest, SuggestOutputNameAndVersion) {
    // A backslash counts as a folder separator here, so "C:\data\in.csv" gives "in-hashed.csv".
    EXPECT_EQ(shell_.call_and_wait("suggest_output_name", R"({"inputFileName":"C:\\data\\in.csv"})"),
              ok(R"("in-hashed.csv")"));
    // Quotes in the name are kept; they only reappear escaped in the JSON answer.
    EXPECT_EQ(shell_.call_and_wait("suggest_output_name", R"({"inputFileName":"say \"hi\".xlsx"})"),
              ok(R"("say \"hi\"-hashed.csv")"));
    // An empty input name falls back to the stem "output".
    EXPECT_EQ(shell_.call_and_wait("suggest_output_name", R"({"inputFileName":""})"),
              ok(R"("output-hashed.csv")"));
    // app_version ignores its arguments, even ones that are not objects, such as an array or null.
    for (const char* arguments : {"{}", R"({"version":"9.9.9"})", "[1]", "null"}) {
        EXPECT_EQ(shell_.call_and_wait("app_version", arguments), ok(R"("0.1.2")")) << arguments;
    }
}

// cancel_process sets the shared flag and clear_session clears it. Both answer null and ignore any
// arguments, including a "state" member or an integer path.
TEST_F(CommandsTest, CancelAndClearSetTheFlagWhateverTheArguments) {
    EXPECT_FALSE(shell_.state->cancel_requested);
    EXPECT_EQ(shell_.call_and_wait("cancel_process", "{}"), ok("null"));
    EXPECT_TRUE(shell_.state->cancel_requested);
    // A second cancel leaves the flag set; the "state" member does not switch it.
    EXPECT_EQ(shell_.call_and_wait("cancel_process", R"({"state":false})"), ok("null"));
    EXPECT_TRUE(shell_.state->cancel_requested);
    // A set flag does not touch the synchronous commands.
    EXPECT_TRUE(
        shell_.call_and_wait("scan_column", args_with_path(R"(,"column":"email","format":"email")")).ok);
    // The flag is cleared here while it is still set from the cancels above.
    EXPECT_EQ(shell_.call_and_wait("clear_session", R"({"state":true,"path":1})"), ok("null"));
    EXPECT_FALSE(shell_.state->cancel_requested);
    // Clearing an already clear flag is allowed and answers the same.
    EXPECT_EQ(shell_.call_and_wait("clear_session", "{}"), ok("null"));
    EXPECT_FALSE(shell_.state->cancel_requested);
}

// A NUL in a path would cut the path short where the system reads it: every command refuses it first.
TEST_F(CommandsTest, PathHoldingNulIsRefusedByEveryCommand) {
    // Passing the length 10 keeps the NUL and what follows. A constructor taking only the literal
    // would stop at the NUL, and the path would never hold one.
    const std::string cut = nlohmann::json(contacts_ + std::string("\0/../x.csv", 10)).dump();
    // The bad output path comes with a good input path, to show the output is checked too. Its 11
    // characters are kept the same way.
    const std::string output = nlohmann::json(dir_.file("o2.csv") + std::string("\0/../../zzz", 11)).dump();
    const std::string contacts = nlohmann::json(contacts_).dump();
    // The first four calls refuse the NUL in the input path. The last refuses it only in the
    // output path.
    const std::pair<std::string, std::string> calls[] = {
        {"inspect_spreadsheet", "{\"path\":" + cut + "}"},
        {"scan_column", "{\"path\":" + cut + R"(,"column":"email","format":"email"})"},
        {"preview_hashes", "{\"path\":" + cut + R"(,"column":"email","format":"email","algorithm":"md5"})"},
        {"run_process", R"({"request":{"input_path":)" + cut +
                            R"(,"output_path":"o1.csv","column":"email",)"
                            R"("format":"email","algorithm":"md5","remove_other_columns":false}})"},
        {"run_process",
         R"({"request":{"input_path":)" + contacts + R"(,"output_path":)" + output +
             R"(,"column":"email","format":"email","algorithm":"md5","remove_other_columns":false}})"},
    };
    for (const auto& [command, arguments] : calls) {
        // Every call answers with the same file-error text naming U+0000.
        EXPECT_EQ(shell_.call_and_wait(command, arguments),
                  err("Could not read or write the file: the path holds a NUL character (U+0000)"))
            << command << " " << arguments;
    }
    // "o2.csv" is the part before the NUL. Its absence shows the path was refused whole rather
    // than cut short and written.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("o2.csv")));
}

// What a command's body can throw, and the answer the call then gets instead of the process ending.
TEST(AnswerFailuresTest, EveryExceptionBecomesAnAnswer) {
    // Reserving past max_size throws std::length_error rather than bad_alloc, yet it gets the
    // memory text. Other std::exception messages are appended to the unexpected-failure text, and
    // a thrown non-exception gets that text alone.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { throw std::bad_alloc(); }, "There is not enough memory to complete this command."},
        {[] { std::string().reserve(std::string().max_size() + 1); },
         "There is not enough memory to complete this command."},
        {[] { throw std::runtime_error("disk \"d\" gone"); },
         "This command failed unexpectedly: disk \"d\" gone"},
        {[] { throw 7; }, "This command failed unexpectedly."},
    };
    for (const auto& [body, message] : cases) {
        // A fresh box and answer for each case, so one case's answer cannot satisfy the next
        // case's wait.
        testing::AnswerBox box;
        // make_responder takes the success callback first and the failure callback second. Each
        // stores its JSON in the box with the matching ok flag.
        CommandAnswer answer(make_responder([&](std::string json) { box.put(true, std::move(json)); },
                                            [&](std::string json) { box.put(false, std::move(json)); }));
        // answer_failures_of runs the body and turns whatever it throws into an error answer on
        // `answer`.
        answer_failures_of(answer, body);
        // box.wait blocks until an answer is put and then returns it.
        EXPECT_EQ(box.wait(), err(message));
    }

    // An answer given before the exception stands; nothing answers twice.
    testing::AnswerBox box;
    CommandAnswer answer(make_responder([&](std::string json) { box.put(true, std::move(json)); },
                                        [&](std::string json) { box.put(false, std::move(json)); }));
    // The body resolves the same answer by reference before throwing, so the exception arrives
    // after the call is already answered.
    answer_failures_of(answer, [&] {
        answer.resolve("null");
        throw std::bad_alloc();
    });
    // The box holds the success, not the memory error, so the later exception produced no second
    // answer.
    EXPECT_EQ(box.wait(), ok("null"));
}

}  // namespace
}  // namespace corvane
