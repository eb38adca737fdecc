/*
 * Runs complete print jobs through ZePrintClientUnix and checks what comes out at the far end:
 * commands with their arguments and input, files on disk, submissions, and the reply to the end
 * request. A test first sets up the fakes, then sends start (1), data (2) and end requests through
 * the tree, and last compares the reply with the encoded expected result. Commands pass through
 * the real PosixCommandRunner to fake programs found by PATH, while the printer list and PDF
 * submissions go to one FakeCups. The fake programs are shared by the whole test program, so the
 * fixture resets them before each test. Two tests leave the fixture out and use the command runner
 * and the CUPS classes directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CupsPdfSubmitter.h"
#include "CupsPrinterSource.h"
#include "FakeCups.h"
#include "FakePrintPrograms.h"
#include "MACOSXUtil.h"
#include "PosixCommandRunner.h"
#include "PrintTestTree.h"
#include "TempHome.h"
#include "TimeScale.h"
#include "printing/ZePrintClientUnix.h"

using namespace zvtest;

namespace {

// PATH changes once, before any thread of the test program runs.
FakePrintPrograms& g_programs = FakePrintPrograms::instance();

// Flags of the two records that a failure leaves in the monitor: kFail marks the message, kFrame
// the stack trace line that follows it. Both carry kModule.
constexpr uint32_t kFail = 0x4000000au;
constexpr uint32_t kFrame = 0x40000008u;
constexpr uint32_t kModule = 0x80020000u;

// Print files share the user's temporary folder with other test programs.
std::string uniqueId() {
    // The process id keeps test programs that run at the same time apart, the counter keeps the
    // jobs of one program apart: process 812 makes "zvtest-812-0", then "zvtest-812-1".
    static std::atomic<int> next{0};
    return "zvtest-" + std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1));
}

std::string tempFolder() {
    char folder[1024];
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns a string. Callers append the file name directly, so the folder has to
    // come with its closing slash.
    EXPECT_GT(GetTempPath(sizeof(folder), folder), 0u);
    return folder;
}

// Reads in binary, so that the comparison covers the exact bytes. A file that cannot be opened
// gives an empty string, which no test here expects as content.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a link counts as existing even when its target is
    // missing.
    return ::lstat(path.c_str(), &st) == 0;
}

// Starts with the PDF mark that the client looks for. The zero byte and the bytes above 0x7f in
// the middle expose any step that would treat job data as text and cut or convert it.
const std::string kPdf = bytesOf("%PDF-1.7\n\0\x01\xfe\xff trailer %%EOF\n");
// The literal is split before "E" because a hex escape takes all hex digits that follow: written
// together, "\x1bE" would be one escape and not the two characters ESC and E.
const std::string kRaw = bytesOf(
    "\x1b%-12345X@PJL ENTER LANGUAGE=PCL\r\n\0\x80\xff\x1b"
    "E");

// Shared ground for tests of the Unix client. Derived tests change cups, g_programs or backEnd
// first and then run a job, since the client is only made when the first request needs it.
class UnixPrint : public ::testing::Test {
protected:
    UnixPrint() : cups(std::make_shared<FakeCups>()) {
        g_programs.reset();
        // "queue", the printer that the jobs name, is second in the list, so a client that simply
        // took the first entry would be noticed.
        cups->setPrinters({{"other", false, "Other Model"}, {"queue", true, "Fine Printer 9"}});
        backEnd.commands = std::make_shared<PosixCommandRunner>();
        backEnd.printers = cups;
        backEnd.submitter = cups;
    }

    // Builds the client from backEnd on the first call and returns the same tree afterwards. A
    // change to backEnd therefore belongs before the first call of tree() or runJob(), as in
    // LostRawJob, which clears the commands there.
    PrintTestTree& tree() {
        if (!m_tree)
            m_tree.reset(new PrintTestTree(CS_RCPtr<ZePrintClient*>(new ZePrintClientUnix(backEnd))));
        return *m_tree;
    }

    // Start, the data in pieces of piece bytes, end: the reply's hex.
    std::string runJob(const PrintJobArgs& job, const std::string& data, size_t piece = 7) {
        tree().send(1, startJobArgs(job));
        // 20 bytes in pieces of 7 make three data requests of 7, 7 and 6 bytes, as substr stops at
        // the end of the data. Empty data sends no data request at all, only start and end.
        for (size_t at = 0; at < data.size(); at += piece)
            tree().send(2, writeJobArgs(job.id, data.substr(at, piece)));
        return tree().end(job.id);
    }

    // One object serves as printer list and as submitter, so a test sets the answers and reads the
    // submissions in the same place.
    std::shared_ptr<FakeCups> cups;
    PrintBackEnd backEnd;

private:
    // Null until tree() is first called.
    std::unique_ptr<PrintTestTree> m_tree;
};

// --- raw jobs through lpr ----------------------------------------------------------------

struct LprCase {
    const char* name;
    std::string title;
    std::string printer;
    int32_t copies;
    // The arguments without the program name, which is compared separately.
    std::vector<std::string> args;
};

// GoogleTest prints a parameter with this operator when a test fails; without it the message would
// show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const LprCase& c) { return out << c.name; }

class LprArguments : public UnixPrint, public ::testing::WithParamInterface<LprCase> {};

// Leaves action and format at the defaults of PrintJobArgs, which send the job raw to lpr. The job
// arrives in pieces of 7 bytes, yet a single lpr must get all of them, unchanged and in order.
TEST_P(LprArguments, RunLprWithTheArgumentsAndExactlyTheJobsBytes) {
    const LprCase& c = GetParam();
    PrintJobArgs job;
    job.id = uniqueId();
    job.title = c.title;
    job.target = c.printer;
    job.copies = c.copies;
    // reply(1) is the encoded answer for a job that was printed; LostRawJob has the counterpart
    // with 0.
    EXPECT_EQ(runJob(job, kRaw), tree().reply(1));
    std::vector<FakePrintPrograms::Call> calls = g_programs.calls();
    // Has to be an ASSERT: with no recorded call, calls[0] below would read past the end of the
    // vector.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "lpr");
    EXPECT_EQ(calls[0].args, c.args);
    EXPECT_EQ(calls[0].input, kRaw);
}

// The copies option appears from two copies on, so 3 gives "-#3" while 1 and 0 give no option. The
// title is the argument after "-C", which is why "-P evil" is taken as a title and not as a
// printer, and why an empty title must still be passed as an empty argument. The printer is joined
// to "-P" in one argument.
INSTANTIATE_TEST_SUITE_P(
    Jobs, LprArguments,
    ::testing::Values(
        LprCase{"ThreeCopies", "Title", "queue", 3, {"-#3", "-l", "-C", "Title", "-Pqueue"}},
        LprCase{"OneCopy", "Title", "queue", 1, {"-l", "-C", "Title", "-Pqueue"}},
        LprCase{"NoCopiesCountAsOne", "Title", "queue", 0, {"-l", "-C", "Title", "-Pqueue"}},
        // Quotes, semicolons and the like stay one argument, unchanged.
        LprCase{"ShellCharacters",
                "a \"b\" 'c'; rm -rf ~ $(id) `id` | x && y > /tmp/z",
                "queue",
                1,
                {"-l", "-C", "a \"b\" 'c'; rm -rf ~ $(id) `id` | x && y > /tmp/z", "-Pqueue"}},
        LprCase{"OptionLikeTitle", "-P evil", "queue", 1, {"-l", "-C", "-P evil", "-Pqueue"}},
        LprCase{"EmptyTitle", "", "queue", 2, {"-#2", "-l", "-C", "", "-Pqueue"}},
        // Each byte of 0x80 and above (both of a two-byte character) becomes "-".
        LprCase{"HighBytesInTitle", "R\xc3\xa9sum\xc3\xa9", "queue", 1, {"-l", "-C", "R--sum--", "-Pqueue"}},
        LprCase{"HighBytesInPrinter", "T", "B\xc3\xbcro", 1, {"-l", "-C", "T", "-PB--ro"}}),
    [](const ::testing::TestParamInfo<LprCase>& info) { return std::string(info.param.name); });

// Two data requests, 5 bytes and the rest, must end up in the input of one lpr. The test looks at
// the joined input after the end, not at the moment when each piece arrives.
TEST_F(UnixPrint, StreamingJobFeedsLprAsTheDataArrives) {
    PrintJobArgs job;
    job.id = uniqueId();
    job.streaming = 1;
    tree().send(1, startJobArgs(job));
    tree().send(2, writeJobArgs(job.id, kRaw.substr(0, 5)));
    tree().send(2, writeJobArgs(job.id, kRaw.substr(5)));
    EXPECT_EQ(tree().end(job.id), tree().reply(1));
    std::vector<FakePrintPrograms::Call> calls = g_programs.calls("lpr");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].input, kRaw);
}

// A job that is dropped before its end is cancelled, not printed in part.
TEST_F(UnixPrint, ReplacedStreamingJobIsCancelled) {
    PrintJobArgs job;
    job.id = uniqueId();
    job.streaming = 1;
    tree().send(1, startJobArgs(job));
    tree().send(2, writeJobArgs(job.id, "partial"));
    job.streaming = 0;
    // The same id again replaces the job whose raw job is still open with 7 bytes written. The new
    // job is not streaming, so its data is collected and only goes out at the end.
    tree().send(1, startJobArgs(job));
    tree().send(2, writeJobArgs(job.id, "whole"));
    EXPECT_EQ(tree().end(job.id), tree().reply(1));
    std::vector<FakePrintPrograms::Call> calls = g_programs.calls();
    // Only the second job may show up here; a call with "partial" as its input would mean that the
    // dropped job was printed.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].input, "whole");
}

// A lost raw job is not reported as printed.
struct LostCase {
    const char* name;
    // Exit status the fake lpr is told to return; 0 leaves the fake as it is.
    int status;
    bool ignoresInput;
    // Leaves the back end without a command runner, so that no lpr can be started.
    bool noCommands;
    int32_t streaming;
};

std::ostream& operator<<(std::ostream& out, const LostCase& c) { return out << c.name; }

class LostRawJob : public UnixPrint, public ::testing::WithParamInterface<LostCase> {};

// Sets up one kind of failure and expects the answer 0. All settings come before runJob(), because
// the client is made from backEnd inside it.
TEST_P(LostRawJob, EndAnswers0) {
    const LostCase& c = GetParam();
    if (c.status != 0) g_programs.setExitStatus("lpr", c.status);
    if (c.ignoresInput) g_programs.setIgnoresInput("lpr");
    if (c.noCommands) backEnd.commands = nullptr;
    PrintJobArgs job;
    job.id = uniqueId();
    job.streaming = c.streaming;
    // More than a pipe holds, so that a command that does not read makes the write fail.
    std::string data(1 << 20, 'x');
    // 1 MiB in pieces of 64 KiB makes 16 data requests, so a streaming job can lose its lpr long
    // before the end request and must still remember that at the end.
    EXPECT_EQ(runJob(job, data, 64 * 1024), tree().reply(0));
}

// Each failure runs twice, once with collected data and once streaming, because the two start lpr
// at different times: at the end request, or already at the start request.
INSTANTIATE_TEST_SUITE_P(Failures, LostRawJob,
                         ::testing::Values(LostCase{"LprFails", 1, false, false, 0},
                                           LostCase{"StreamingLprFails", 2, false, false, 1},
                                           LostCase{"LprStopsReading", 0, true, false, 0},
                                           LostCase{"StreamingLprStopsReading", 0, true, false, 1},
                                           LostCase{"NoPipe", 0, false, true, 0},
                                           LostCase{"StreamingNoPipe", 0, false, true, 1}),
                         [](const ::testing::TestParamInfo<LostCase>& info) {
                             return std::string(info.param.name);
                         });

// Covers the runner alone with ordinary programs from PATH. Each way of running a command has its
// own sign for a command that did not start: a null process, -1, or false.
TEST(PosixCommandRunner, ReportsCommandsThatCannotStart) {
    PosixCommandRunner runner;
    EXPECT_EQ(runner.startWithInput({"zv-no-such-program-here"}), nullptr);
    EXPECT_EQ(runner.run({"zv-no-such-program-here"}), -1);
    std::string out;
    EXPECT_FALSE(runner.readOutput({"zv-no-such-program-here"}, out, 100));
    EXPECT_EQ(runner.run({}), -1);
    // A shell never sees the argument: it reaches the program as it is.
    EXPECT_TRUE(runner.readOutput({"printf", "%s", "$(echo no); `id`"}, out, 100));
    EXPECT_EQ(out, "$(echo no); `id`");
    // The last argument limits how many bytes are kept: ten digits with a limit of 4 leave "0123".
    // Output that was cut still counts as a success.
    EXPECT_TRUE(runner.readOutput({"printf", "0123456789"}, out, 4));
    EXPECT_EQ(out, "0123");
    // The result is the wait status as the system gives it, not the bare exit code: exit 3 arrives
    // as 3 << 8, which is 768. OpenJobAnswersTheOpenersWaitStatus relies on the same form.
    EXPECT_EQ(runner.run({"sh", "-c", "exit 3"}), 3 << 8);
    EXPECT_EQ(runner.runFor({"sh", "-c", "exit 4"}, 10000), 4 << 8);
    EXPECT_EQ(runner.runFor({"zv-no-such-program-here"}, 10), -1);
}

// Without a server (or without such a printer) the printing system's calls answer at once.
TEST(Cups, AnswersForPrintersThatDoNotExist) {
    // Uses the real CUPS classes, so the result depends on the machine. The checks only ask for
    // what holds with and without a print server.
    CupsPdfSubmitter submitter;
    // Unknown is different from NotSupported: the client prints a different message for each, as
    // the PdfJob cases TypesUnknown and PdfNotTaken show.
    EXPECT_EQ(submitter.supportsFormat("zv-no-such-printer", "application/pdf"),
              PdfSubmitter::Support::Unknown);
    EXPECT_FALSE(submitter.submitFile("zv-no-such-printer", "/dev/null", "t", "application/pdf"));
    CupsPrinterSource source;
    std::vector<PrinterInfo> printers;
    // Listing may work or fail here. If it fails, the list must be left empty; if it works, each
    // printer must have a name.
    if (!source.listPrinters(printers)) {
        EXPECT_TRUE(printers.empty());
    }
    for (const PrinterInfo& p : printers) EXPECT_FALSE(p.name.empty());
}

// --- open jobs through xdg-open -----------------------------------------------------------

TEST_F(UnixPrint, OpenJobHandsThePrivateFileToXdgOpen) {
    // Action 2 asks to open the job and format 3 says that it is a PDF. The reply is the wait
    // status of xdg-open, so 0 means that the opener ended well.
    PrintJobArgs job;
    job.id = uniqueId();
    job.action = 2;
    job.format = 3;
    const std::string path = tempFolder() + job.id + ".pdf";
    EXPECT_EQ(runJob(job, kPdf), tree().reply(0));
    std::vector<FakePrintPrograms::Call> calls = g_programs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "xdg-open");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{path}));
    // The viewer reads the file later: it stays, private to the user.
    EXPECT_EQ(fileText(path), kPdf);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(tempFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::unlink(path.c_str());
}

TEST_F(UnixPrint, OpenJobAnswersTheOpenersWaitStatus) {
    // Exit code 3 becomes the wait status 768 and travels to the host in that form.
    g_programs.setExitStatus("xdg-open", 3);
    PrintJobArgs job;
    job.id = uniqueId();
    job.action = 2;
    job.format = 3;
    EXPECT_EQ(runJob(job, kPdf), tree().reply(3 << 8));
    ::unlink((tempFolder() + job.id + ".pdf").c_str());
}

// An opener that stays with its viewer is answered as started, not waited for.
TEST_F(UnixPrint, OpenerThatStaysIsNotWaitedFor) {
    // The time scale belongs to the whole process, so the old value is kept and put back below. At
    // 0.01 the client's wait for the opener ends well before the 2 seconds that the fake sleeps.
    const double scale = veltrane::TimeScale::get();
    veltrane::TimeScale::set(0.01);
    g_programs.setSleep("xdg-open", 2);
    // A status that would give itself away: had the client waited for the opener, the reply would
    // be 5 << 8, or 1280, and not 0.
    g_programs.setExitStatus("xdg-open", 5);
    PrintJobArgs job;
    job.id = uniqueId();
    job.action = 2;
    job.format = 3;
    EXPECT_EQ(runJob(job, kPdf), tree().reply(0));
    EXPECT_EQ(g_programs.calls("xdg-open").size(), 1u);
    veltrane::TimeScale::set(scale);
    ::unlink((tempFolder() + job.id + ".pdf").c_str());
}

// The data is a shell script announced with format 1. It must neither be saved nor handed to the
// opener, and the host gets -1, which differs from each opener status used in these tests.
TEST_F(UnixPrint, OpenJobWithoutPdfDataRunsNothing) {
    PrintJobArgs job;
    job.id = uniqueId();
    job.action = 2;
    job.format = 1;
    EXPECT_EQ(runJob(job, "#!/bin/sh\nrm -rf ~\n"), tree().reply(-1));
    EXPECT_TRUE(g_programs.calls().empty());
    EXPECT_FALSE(exists(tempFolder() + job.id + ".pdf"));
    std::vector<PrintRecord> records = tree().monitor->take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (PrintRecord{kFail, kModule, 3020,
                                       L"Print job to open is not a PDF document: " +
                                           std::wstring(job.id.begin(), job.id.end())}));
    EXPECT_EQ(records[1].flags, kFrame);
}

// A link planted under the print file's name is replaced, and what it points to stays as it was.
TEST_F(UnixPrint, PrintFileIsNeverWrittenThroughALink) {
    TempHome home;
    const std::string outside = home.path() + "/outside";
    { std::ofstream(outside) << "keep"; }
    PrintJobArgs job;
    job.id = uniqueId();
    job.action = 2;
    job.format = 3;
    const std::string path = tempFolder() + job.id + ".pdf";
    // The link stands exactly where the client will create its file. Opening that name for writing
    // in the plain way would follow the link and overwrite "outside".
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
    EXPECT_EQ(runJob(job, kPdf), tree().reply(0));
    EXPECT_EQ(fileText(outside), "keep");
    struct stat st;
    // lstat again, because stat would follow a link that was still there and report the regular
    // file behind it.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(fileText(path), kPdf);
    ::unlink(path.c_str());
}

// The id becomes part of the file name, so an id with a slash or one that is ".." could lead out
// of the temporary folder. The client and its tree stay the same for all three ids; only the
// recorded calls are cleared in each round.
TEST_F(UnixPrint, JobIdThatIsNoFileNameIsNotSaved) {
    for (const char* id : {"../escape", "a/b", ".."}) {
        g_programs.reset();
        PrintJobArgs job;
        job.id = id;
        job.action = 2;
        job.format = 3;
        EXPECT_EQ(runJob(job, kPdf), tree().reply(-1)) << id;
        EXPECT_TRUE(g_programs.calls().empty()) << id;
        std::vector<PrintRecord> records = tree().monitor->take();
        ASSERT_EQ(records.size(), 2u) << id;
        const std::string path = tempFolder() + id + ".pdf";
        // Error 22 is EINVAL. The message names the full path that the id would have given,
        // although no file is made there.
        EXPECT_EQ(records[0].text, L"Failed to create print job file: " +
                                       std::wstring(path.begin(), path.end()) + L", error: 22");
        EXPECT_EQ(records[1], (PrintRecord{kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::SaveJob()"}));
    }
}

// --- PDF jobs through the printing system ---------------------------------------------------

struct PdfCase {
    const char* name;
    std::string printer;
    int32_t copies;
    // False makes the listing itself fail, which is not the same as a list without the wanted
    // printer.
    bool listed;
    PdfSubmitter::Support support;
    bool accept;
    // Counts the attempts, including those that the printing system refuses.
    size_t submissions;
    int32_t reply;
    std::string printed;  // on standard output
};

std::ostream& operator<<(std::ostream& out, const PdfCase& c) { return out << c.name; }

class PdfJob : public UnixPrint, public ::testing::WithParamInterface<PdfCase> {};

// The PDF is written to a temporary file, submitted once for each copy and then removed, whether
// or not the submission worked. Content and mode are therefore taken from what the fake saw during
// the submission.
TEST_P(PdfJob, IsSubmittedOncePerCopyToItsPrinter) {
    const PdfCase& c = GetParam();
    if (!c.listed) cups->setPrinters({}, false);
    cups->setSupport(c.support);
    cups->setAccept(c.accept);
    PrintJobArgs job;
    job.id = uniqueId();
    job.format = 3;
    job.target = c.printer;
    job.copies = c.copies;
    job.title = "Quarterly";
    const std::string path = tempFolder() + job.id + ".pdf";
    ::testing::internal::CaptureStdout();
    // The checks wait until the capture is over, so that their own failure messages are not caught
    // in the captured output.
    std::string reply = runJob(job, kPdf);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply, tree().reply(c.reply));
    EXPECT_EQ(printed, c.printed);
    std::vector<FakeCups::Submission> submitted = cups->submissions();
    ASSERT_EQ(submitted.size(), c.submissions);
    for (const FakeCups::Submission& s : submitted) {
        EXPECT_EQ(s.printer, "queue");
        EXPECT_EQ(s.path, path);
        EXPECT_EQ(s.title, "Quarterly");
        EXPECT_EQ(s.mimeType, "application/pdf");
        EXPECT_EQ(s.content, kPdf);
        EXPECT_EQ(s.mode, 0600u);
    }
    // The printing system has taken it (or nobody will): the file goes.
    EXPECT_FALSE(exists(path));
    // No command takes part in a PDF job.
    EXPECT_TRUE(g_programs.calls().empty());
}

using Support = PdfSubmitter::Support;

// "Refused" asks for two copies and expects two attempts, so a refused first copy does not stop
// the second. 1000 copies are turned down as a whole: no submission, no printed text, answer 0.
INSTANTIATE_TEST_SUITE_P(
    Jobs, PdfJob,
    ::testing::Values(
        PdfCase{"TwoCopies", "queue", 2, true, Support::Supported, true, 2, 1, ""},
        PdfCase{"OneCopy", "queue", 1, true, Support::Supported, true, 1, 1, ""},
        PdfCase{"UnknownPrinter", "nowhere", 1, true, Support::Supported, true, 0, 0,
                "No matching printer found\nprinterName: queue\ncompletionLocation: nowhere\n"},
        PdfCase{"NoPrinterList", "queue", 1, false, Support::Supported, true, 0, 0, "Printer list is NULL\n"},
        PdfCase{"PdfNotTaken", "queue", 1, true, Support::NotSupported, true, 0, 0,
                "Mime type application/pdf isn't supported by the printer\n"},
        PdfCase{"TypesUnknown", "queue", 1, true, Support::Unknown, true, 0, 0, "Failed to get mime types\n"},
        PdfCase{"Refused", "queue", 2, true, Support::Supported, false, 2, 0, ""},
        PdfCase{"TooManyCopies", "queue", 1000, true, Support::Supported, true, 0, 0, ""}),
    [](const ::testing::TestParamInfo<PdfCase>& info) { return std::string(info.param.name); });

// --- where save jobs go ---------------------------------------------------------------------

TEST_F(UnixPrint, SaveJobUsesTheDesktopsDownloadFolder) {
    TempHome home;
    const std::string folder = home.path() + "/Eigene Dateien/Downloads";
    // Only the parent is made here. The client has to create "Downloads" itself, and the mode
    // check at the end shows that it does so with 0700. The space in the parent's name must
    // survive reading the folder from the command.
    ASSERT_EQ(::mkdir((home.path() + "/Eigene Dateien").c_str(), 0700), 0);
    g_programs.setDownloadFolder(folder);
    PrintJobArgs job;
    job.id = uniqueId();
    job.action = 3;
    // A Windows path: only the part after the last backslash, "out.pdf", is used as the name.
    job.target = std::string("C:\\Temp\\..\\out.pdf");
    EXPECT_EQ(runJob(job, kPdf), tree().reply(0));
    EXPECT_EQ(fileText(folder + "/out.pdf"), kPdf);
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// When the desktop's answer is the home folder itself, the file goes to "Downloads" below it, and
// none may be left directly in the home folder.
TEST_F(UnixPrint, SaveJobFallsBackWhenTheDesktopNamesOnlyTheHome) {
    TempHome home;
    g_programs.setDownloadFolder(home.path());
    PrintJobArgs job;
    job.id = uniqueId();
    job.action = 3;
    job.target = std::string("out.pdf");
    EXPECT_EQ(runJob(job, kPdf), tree().reply(0));
    EXPECT_EQ(fileText(home.path() + "/Downloads/out.pdf"), kPdf);
    EXPECT_FALSE(exists(home.path() + "/out.pdf"));
}

}  // namespace
