/*
 * Drives the platform-independent part of ZePrintClient with requests built byte by byte and
 * checks how they are read, where jobs go, what failures record, and how save jobs write their
 * files. Requests 1, 2 and 3 start a job, add data to it and end it; the client keeps the job
 * under its id in between, so the order matters. RecordingPrintClient takes the place of the
 * platform: it notes each operation together with the job's fields and returns answers that the
 * test has set beforehand. Failures show up as pairs of records in the monitor, the message first
 * and its stack trace line second. Save jobs do write real files, in a home folder made for the
 * test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CS_IdManager.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "LoopbackFixtures.h"
#include "PrintTestTree.h"
#include "TempHome.h"
#include "TestHostTree.h"
#include "WideFormat.h"
#include "printing/ZePrintClient.h"

using namespace zvtest;

namespace {

// Flags of a failure's message and of the stack trace line after it, and the module that both
// records name.
constexpr uint32_t kFail = 0x4000000au;
constexpr uint32_t kFrame = 0x40000008u;
constexpr uint32_t kModule = 0x80020000u;

// What a platform operation saw of its job.
struct Seen {
    std::string op;
    std::string jobId, target, title, additionalText, extraText;
    int32_t copies, action, option, dataFormat, streaming, extraOption, timeLimit;
    // What the job had collected at the moment of the call, as a copy, since the job itself is
    // gone after its end. It stays empty for a streaming job.
    std::string data;
};

// A back end that records the platform operations and answers as told.
class RecordingPrintClient : public ZePrintClient {
public:
    int beginRawJob(ClientPrintJob* job) override { return note("begin", job, beginAnswer); }
    int writeRawJob(ClientPrintJob* job, const uint8_t* data, size_t length) override {
        // No pointer and no length stand for everything the job has collected, which is how a
        // collected job is written at its end. A streaming job passes each piece with its own
        // pointer and length.
        if (data == nullptr && length == 0) {
            data = job->data();
            length = job->length();
        }
        written.append(reinterpret_cast<const char*>(data), length);
        note("write", job, 0);
        // Reports the full length as written, so no write in these tests looks like one that
        // stopped short.
        return static_cast<int>(length);
    }
    int endRawJob(ClientPrintJob* job) override { return note("end", job, endAnswer); }
    int openJobFile(ClientPrintJob* job) override { return note("open", job, openAnswer); }
    int printPdfJob(ClientPrintJob* job) override { return note("pdf", job, pdfAnswer); }

    // The names of the operations in call order, for comparing a whole route at once.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const Seen& s : seen) out.push_back(s.op);
        return out;
    }

    // Answers for the operations; a test sets them before it sends the request that leads to the
    // call.
    int beginAnswer = 1, endAnswer = 1, openAnswer = 0, pdfAnswer = 1;
    std::vector<Seen> seen;
    // Everything written by all raw jobs of this client, joined together; it is not cleared
    // between jobs.
    std::string written;

private:
    // Copies the job's fields instead of keeping the pointer, because the checks run after the
    // client has dropped the job.
    int note(const char* op, ClientPrintJob* job, int answer) {
        Seen s{op,
               job->jobId.getChars(),
               job->target.getChars(),
               job->title.getChars(),
               job->additionalText.getChars(),
               job->extraText.getChars(),
               job->copies,
               job->action,
               job->option,
               job->dataFormat,
               job->streaming,
               job->extraOption,
               job->timeLimit,
               std::string(reinterpret_cast<const char*>(job->data()), job->length())};
        seen.push_back(s);
        return answer;
    }
};

// The recording component in an in-memory tree.
struct PrintFixture {
    // The revision is the one the host claims to have and decides which fields a start request
    // carries. With nullopt the host's version is not known at all.
    explicit PrintFixture(std::optional<int> hostRevision = 4)
        : client(new RecordingPrintClient()),
          t(CS_RCPtr<ZePrintClient*>(client), hostRevision),
          tree(t.tree),
          monitor(t.monitor) {}
    std::vector<uint8_t> send(CS_RequestId id, const std::vector<uint8_t>& args) { return t.send(id, args); }
    std::string reply(int32_t result) const { return t.reply(result); }
    std::string end(const std::string& id) { return t.end(id); }

    // Declared before t because members are initialised in the order of their declaration, and t
    // is built around this client.
    CS_RCPtr<RecordingPrintClient*> client;
    PrintTestTree t;
    // Refers to the tree inside t, so it is valid only as long as the fixture itself.
    TestHostTree& tree;
    CS_RCPtr<RecordingMonitor*> monitor;
};

// A missing file reads as an empty string, so tests that expect no file ask for its existence
// instead.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- start requests by revision ------------------------------------------------------

struct StartCase {
    const char* name;
    int revision;
    // A text is a presence byte, a two-byte length and its characters: "01 0002 6A31" is "j1", and
    // a single "00" is a missing text. Integers take seven bits a byte with the high bit set on
    // all but the last: "87 68" is 7 * 128 + 104 = 1000.
    const char* args;  // hex, as it travels
    std::string jobId, target, title, additionalText, extraText;
    int32_t action, option, dataFormat, streaming, copies, timeLimit, extraOption;
};

std::ostream& operator<<(std::ostream& out, const StartCase& c) { return out << c.name; }

class StartRequest : public ::testing::TestWithParam<StartCase> {};

// Reads one start request as a host of the given revision sends it and compares each field of the
// stored job. Fields that the revision does not send must have their defaults, such as 120000 for
// the time limit.
TEST_P(StartRequest, ReadsTheFieldsOfTheHostsRevision) {
    const StartCase& c = GetParam();
    PrintFixture f(c.revision);
    EXPECT_TRUE(f.send(1, hexBytes(c.args)).empty());
    // The shared pointer refers to the job that the client keeps, so the data sent below shows up
    // in it without a second lookup.
    std::shared_ptr<ClientPrintJob> job = f.client->findJob(UTL_String(c.jobId.c_str()));
    ASSERT_TRUE(job);
    EXPECT_EQ(std::string(job->jobId.getChars()), c.jobId);
    EXPECT_EQ(std::string(job->target.getChars()), c.target);
    EXPECT_EQ(std::string(job->title.getChars()), c.title);
    EXPECT_EQ(std::string(job->additionalText.getChars()), c.additionalText);
    EXPECT_EQ(std::string(job->extraText.getChars()), c.extraText);
    EXPECT_EQ(job->action, c.action);
    EXPECT_EQ(job->option, c.option);
    EXPECT_EQ(job->dataFormat, c.dataFormat);
    EXPECT_EQ(job->streaming, c.streaming);
    EXPECT_EQ(job->copies, c.copies);
    EXPECT_EQ(job->timeLimit, c.timeLimit);
    EXPECT_EQ(job->extraOption, c.extraOption);
    // The next request starts right after the fields: nothing was over- or under-read.
    EXPECT_TRUE(f.send(2, writeJobArgs(c.jobId, "ABC")).empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(job->data()), job->length()), "ABC");
    // Also tells that neither request was recorded as a failure on the way.
    EXPECT_TRUE(f.monitor->take().empty());
}

// The last fields depend on the revision: 2 adds the extra text, 3 the time limit as well, 4 also
// the extra option. The limit is tested at its edge: "87 67" is 999 and is replaced by 120000,
// while 1000 is kept. The copies byte "7F" is -1, as the seven bits are signed.
INSTANTIATE_TEST_SUITE_P(
    Revisions, StartRequest,
    ::testing::Values(
        // j1, "P", no title, "x", print, option 2, PDF, not streaming, 3 copies; nothing more.
        StartCase{"Revision1", 1, "01 0002 6A31  01 0001 50  00  01 0001 78  01 02 03 00 03", "j1", "P", "",
                  "x", "", 1, 2, 3, 0, 3, 120000, 0},
        // Adds the extra text only.
        StartCase{"Revision2", 2, "01 0002 6A31  00  00  00  02 00 01 00 00  01 0001 65", "j1", "", "", "",
                  "e", 2, 0, 1, 0, 1, 120000, 0},
        // The extra text and the time limit: 1000 stays.
        StartCase{"Revision3", 3,
                  "01 0002 6A31  01 0001 50  01 0001 54  00  03 00 03 00 05  01 0001 65  87 68", "j1", "P",
                  "T", "", "e", 3, 0, 3, 0, 5, 1000, 0},
        // All three: 999 becomes 120000; copies 0 count as 1.
        StartCase{"Revision4", 4,
                  "01 0002 6A31  01 0001 50  00  01 0001 78  01 02 03 00 00  01 0001 65  87 67  05", "j1",
                  "P", "", "x", "e", 1, 2, 3, 0, 1, 120000, 5},
        // Negative copies count as 1 too; a missing extra text stays empty.
        StartCase{"Revision4NegativeCopies", 4, "01 0002 6A31  00  00  00  01 00 01 00 7F  00  00  00", "j1",
                  "", "", "", "", 1, 0, 1, 0, 1, 120000, 0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Without the host's version the client cannot tell which fields follow, so it keeps no job. Only
// flags, module and situation of the message are compared; its text is left open.
TEST(StartRequestWithoutHostVersion, DropsTheJobWithSituation3014) {
    PrintFixture f(std::nullopt);
    f.send(1, startJobArgs(PrintJobArgs{}));
    EXPECT_EQ(f.client->jobCount(), 0u);
    std::vector<PrintRecord> records = f.monitor->take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].flags, kFail);
    EXPECT_EQ(records[0].module, kModule);
    EXPECT_EQ(records[0].situation, 3014);
    EXPECT_EQ(records[1], (PrintRecord{kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::onStartJob()"}));
}

TEST(StartRequest, SecondStartWithTheSameIdReplacesTheFirst) {
    PrintFixture f;
    PrintJobArgs first;
    first.title = "first";
    PrintJobArgs second;
    second.title = "second";
    f.send(1, startJobArgs(first));
    f.send(2, writeJobArgs("j1", "old"));
    // Same id as the first start. The job with "old" in it must vanish together with its data.
    f.send(1, startJobArgs(second));
    EXPECT_EQ(f.client->jobCount(), 1u);
    EXPECT_EQ(f.end("j1"), f.reply(1));
    // The new job got no data of its own, yet its raw job still runs through all three operations,
    // with a write of zero bytes.
    ASSERT_EQ(f.client->ops(), (std::vector<std::string>{"begin", "write", "end"}));
    EXPECT_EQ(f.client->seen[0].title, "second");
    EXPECT_EQ(f.client->written, "");
    EXPECT_EQ(f.client->jobCount(), 0u);
}

// --- where a job goes at its end -------------------------------------------------------

struct RouteCase {
    const char* name;
    int32_t action;
    int32_t format;
    std::string data;
    std::vector<std::string> ops;
    int32_t reply;
    // Can differ from the format that was sent, because the client changes a job announced as PDF
    // to raw (3 to 1) when its data does not start with the PDF mark.
    int32_t formatSeen;  // the job's format as the operations saw it
};

std::ostream& operator<<(std::ostream& out, const RouteCase& c) { return out << c.name; }

class EndRequestRoute : public ::testing::TestWithParam<RouteCase> {};

// Collects a job in pieces of 3 bytes and ends it. The collected data is compared as each
// operation saw it, so both the route and the joining of the pieces are covered.
TEST_P(EndRequestRoute, SendsTheJobWhereItsActionAndDataSay) {
    const RouteCase& c = GetParam();
    PrintFixture f;
    // Three different answers, so that the reply shows which operation it came from: 7 for the PDF
    // print, 256 for the opener, 1 for the raw job.
    f.client->pdfAnswer = 7;
    f.client->openAnswer = 256;
    f.client->endAnswer = 1;
    PrintJobArgs job;
    job.action = c.action;
    job.format = c.format;
    f.send(1, startJobArgs(job));
    // The data arrives in pieces and is kept as it came.
    for (size_t at = 0; at < c.data.size(); at += 3) f.send(2, writeJobArgs("j1", c.data.substr(at, 3)));
    EXPECT_EQ(f.end("j1"), f.reply(c.reply));
    EXPECT_EQ(f.client->ops(), c.ops);
    for (const Seen& s : f.client->seen) {
        EXPECT_EQ(s.data, c.data);
        EXPECT_EQ(s.dataFormat, c.formatSeen);
    }
    // Only raw jobs pass through writeRawJob; on the other routes nothing is written, so the
    // comparison would not fit them.
    if (!c.ops.empty() && c.ops[0] == "begin") {
        EXPECT_EQ(f.client->written, c.data);
    }
    EXPECT_EQ(f.client->jobCount(), 0u);
    EXPECT_TRUE(f.monitor->take().empty());
}

// Both samples hold a zero byte and a byte above 0x7f, so data handled as text would come out
// shortened or changed. Only the first one begins with the PDF mark.
const std::string kPdf = bytesOf("%PDF-1.4\n\0\xff binary");
const std::string kBinary = bytesOf("\x1b%-12345X@PJL\0\x80");

// The PDF mark decides only for format 3. Other data, or data too short for the mark such as
// "%PD", turns the job raw, while a job with no data at all stays PDF. PDF data announced as raw
// is not changed to PDF. An unknown action or format reaches no operation and is answered with 0.
INSTANTIATE_TEST_SUITE_P(
    Routes, EndRequestRoute,
    ::testing::Values(
        RouteCase{"PdfPrintsAsPdf", 1, 3, kPdf, {"pdf"}, 7, 3},
        RouteCase{"PdfFormatWithOtherDataGoesRaw", 1, 3, kBinary, {"begin", "write", "end"}, 1, 1},
        RouteCase{"PdfFormatShorterThanTheMarkGoesRaw", 1, 3, "%PD", {"begin", "write", "end"}, 1, 1},
        RouteCase{"PdfFormatWithoutDataStaysPdf", 1, 3, "", {"pdf"}, 7, 3},
        RouteCase{"RawFormatWithPdfDataStaysRaw", 1, 1, kPdf, {"begin", "write", "end"}, 1, 1},
        RouteCase{"OpenAnswersTheOpener", 2, 3, kPdf, {"open"}, 256, 3},
        RouteCase{"UnknownActionAnswers0", 7, 3, kPdf, {}, 0, 3},
        RouteCase{"UnknownFormatAnswers0", 1, 2, kBinary, {}, 0, 2}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

TEST(EndRequest, StreamingJobPassesEachPieceOnAndEndsTheRawJob) {
    PrintFixture f;
    // Different from the default 1, so that the reply is known to be the answer of endRawJob.
    f.client->endAnswer = 0;
    PrintJobArgs job;
    job.streaming = 1;
    f.send(1, startJobArgs(job));
    // The raw job begins with the start request, before any data has come. A collected job begins
    // it only at its end.
    EXPECT_EQ(f.client->ops(), (std::vector<std::string>{"begin"}));
    f.send(2, writeJobArgs("j1", "abc"));
    f.send(2, writeJobArgs("j1", "de"));
    EXPECT_EQ(f.client->written, "abcde");
    // Nothing is collected for a streaming job.
    EXPECT_EQ(f.client->seen.back().data, "");
    EXPECT_EQ(f.end("j1"), f.reply(0));
    // The end adds no further write, as both pieces have already been passed on.
    EXPECT_EQ(f.client->ops(), (std::vector<std::string>{"begin", "write", "write", "end"}));
}

// --- failures: messages, frames and answers --------------------------------------------

struct FailureCase {
    const char* name;
    // Request ids with their arguments, sent in this order to one client, so that a case can first
    // start the job it then breaks.
    std::vector<std::pair<CS_RequestId, std::vector<uint8_t>>> requests;
    std::vector<PrintRecord> records;
    const char* lastReply;  // hex of the last request's reply, "" for none
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class FailingRequest : public ::testing::TestWithParam<FailureCase> {};

// Sends a case's requests and compares all records, so an additional record fails the test just as
// a missing one does. The platform operations must not be reached in any of the cases.
TEST_P(FailingRequest, RecordsTheMessageAndTheFrame) {
    const FailureCase& c = GetParam();
    PrintFixture f;
    std::vector<uint8_t> reply;
    // Each reply overwrites the one before; only the last request's answer is compared.
    for (const auto& r : c.requests) reply = f.send(r.first, r.second);
    // Both sides go through hex, which ignores the spacing in the table and makes a failure
    // readable.
    EXPECT_EQ(toHex(reply), toHex(hexBytes(c.lastReply)));
    std::vector<PrintRecord> records = f.monitor->take();
    EXPECT_EQ(records, c.records);
    EXPECT_TRUE(f.client->ops().empty());
}

// The three cases that finish with an end request all expect the same reply bytes, whether the id
// is missing or unknown, so the host gets an answer in any case. Start and data requests have
// none. A missing id is answered without a record, while an unknown one leaves a message and its
// stack trace line.
std::vector<FailureCase> failureCases() {
    PrintJobArgs job;
    return {
        {"EmptyData",
         {{1, startJobArgs(job)}, {2, writeJobArgs("j1", "")}},
         {{kFail, kModule, 3020, L"Received empty print job data: j1"},
          {kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::onWriteJob()"}},
         ""},
        {"DataForUnknownJob",
         {{2, writeJobArgs("zz", "abc")}},
         {{kFail, kModule, 3020, L"Failed to look up print job: zz"},
          {kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::onWriteJob()"}},
         ""},
        // The unknown job's bytes were read past: the end that follows is understood.
        {"EndAfterDataForUnknownJob",
         {{2, writeJobArgs("zz", "abc")}, {3, endJobArgs("zz")}},
         {{kFail, kModule, 3020, L"Failed to look up print job: zz"},
          {kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::onWriteJob()"},
          {kFail, kModule, 3020, L"Failed to look up print job: zz"},
          {kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::onEndJob()"}},
         "40 01 01 A0 02 00"},
        {"EndWithoutId",
         {{1, startJobArgs(job)}, {3, PrintArgs().boolean(false).bytes()}},
         {},
         "40 01 01 A0 02 00"},
        {"EndOfUnknownJob",
         {{3, endJobArgs("nope")}},
         {{kFail, kModule, 3020, L"Failed to look up print job: nope"},
          {kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::onEndJob()"}},
         "40 01 01 A0 02 00"},
        {"NegativeDataLength",
         {{1, startJobArgs(job)}, {2, PrintArgs().opt(std::string("j1")).i(-5).bytes()}},
         {{kFail, kModule, 3020, L"Received print job data of length -5: j1"},
          {kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::onWriteJob()"}},
         ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Failures, FailingRequest, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(FrameworkIds, ReachTheComponentAndAreIgnoredWithoutReply) {
    PrintFixture f;
    // A plain component answers a ping; this one hears nothing it knows.
    EXPECT_TRUE(f.send(CS_REQ_PING, {}).empty());
    // An id that the client does not handle. The job that follows shows that both ignored requests
    // left the connection in order.
    EXPECT_TRUE(f.send(0x4711, {}).empty());
    f.send(1, startJobArgs(PrintJobArgs{}));
    EXPECT_EQ(f.end("j1"), f.reply(1));
}

// A data request that would take the job beyond the limit fails the whole job.
TEST(DataLimit, DataRequestBeyondTheLimitFailsTheJob) {
    // The limit must be checked against the announced length, before memory is set aside or the
    // bytes are read. What has been collected so far is given up too, since a job with a gap must
    // not be printed.
    PrintFixture f;
    f.send(1, startJobArgs(PrintJobArgs{}));
    f.send(2, writeJobArgs("j1", "kept so far"));
    // 1 GiB and one byte announced; the bytes themselves never come.
    f.tree.hostSend(f.client.get(), 2,
                    PrintArgs().opt(std::string("j1")).i((1 << 30) + 1).raw("abc").bytes());
    // Ends the channel towards the client, which would otherwise have to wait for more than a
    // gigabyte that is not coming.
    f.tree.pair().toClient().close();
    f.tree.clientDispatch();
    std::vector<PrintRecord> records = f.monitor->take();
    // At least two and not exactly two: the closed channel may add records of its own after the
    // pair checked here.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0], (PrintRecord{kFail, kModule, 3020, L"Print job data is too large: j1"}));
    EXPECT_EQ(records[1], (PrintRecord{kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::onWriteJob()"}));
    // The failed job stays under its id without its data, so that a later end request can still
    // find it.
    std::shared_ptr<ClientPrintJob> job = f.client->findJob(UTL_String("j1"));
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->failed);
    EXPECT_EQ(job->length(), 0u);
}

TEST(DataLimit, JobDataBeyondTheLimitFailsTheJob) {
    ClientPrintJob job;
    ASSERT_NE(job.extend(10), nullptr);
    // 10 bytes are there already, so this asks for kMaxData + 1 in all, one byte too many.
    EXPECT_EQ(job.extend(ClientPrintJob::kMaxData - 9), nullptr);
    // Added to the 10 bytes, SIZE_MAX wraps round to 9, so a check on the plain sum would let it
    // through.
    EXPECT_EQ(job.extend(SIZE_MAX), nullptr);
    // A refused extension leaves the length as it was.
    EXPECT_EQ(job.length(), 10u);
    // Collecting in small pieces grows the buffer geometrically, not per piece.
    int grown = 0;
    size_t capacity = job.capacity();
    for (int i = 0; i < 100000; ++i) {
        ASSERT_NE(job.extend(7), nullptr);
        if (job.capacity() != capacity) ++grown;
        capacity = job.capacity();
    }
    // 10 bytes plus 100000 times 7.
    EXPECT_EQ(job.length(), 700010u);
    // For scale: a capacity that doubles from 10 bytes passes 700010 after 17 steps, while growing
    // for each piece would take up to 100000.
    EXPECT_LT(grown, 20);
}

// --- save jobs -------------------------------------------------------------------------

struct SaveCase {
    const char* name;
    std::string target;
    std::string fileName;  // in $HOME/Downloads
};

std::ostream& operator<<(std::ostream& out, const SaveCase& c) { return out << c.name; }

class SaveJobTarget : public ::testing::TestWithParam<SaveCase> {};

// Whatever path the host sends, the file must land directly in the download folder, with mode 0600
// in a folder of mode 0700. The shared class does all of this itself, so no platform operation is
// called.
TEST_P(SaveJobTarget, WritesTheBaseNameIntoTheDownloadFolder) {
    const SaveCase& c = GetParam();
    // Comes before the fixture, so that HOME is in place when the client is made and the folder
    // outlives the client.
    TempHome home;
    PrintFixture f;
    PrintJobArgs job;
    job.action = 3;
    job.target = c.target;
    f.send(1, startJobArgs(job));
    f.send(2, writeJobArgs("j1", kPdf));
    // A save answers 0 also when it worked.
    EXPECT_EQ(f.end("j1"), f.reply(0));
    const std::string path = home.path() + "/Downloads/" + c.fileName;
    EXPECT_EQ(fileText(path), kPdf);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home.path() + "/Downloads").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    f.tree.scope().report();
    // Since the reply is 0 for success and failure alike, the log line is the place that tells
    // that the file was saved and under which path.
    EXPECT_TRUE(
        f.tree.scope().logContains(L"Saved print job j1 to " + std::wstring(path.begin(), path.end())))
        << narrow(f.tree.scope().log());
    EXPECT_TRUE(f.client->ops().empty());
}

// Slashes and backslashes both separate folders, and only the last part is kept. ".." is then
// taken out of the name, so "a..b.pdf" becomes "ab.pdf". When nothing is left, as after "/tmp/" or
// "dir/..", the job's id gives the name: "j1.pdf".
INSTANTIATE_TEST_SUITE_P(Targets, SaveJobTarget,
                         ::testing::Values(SaveCase{"PlainName", "report.pdf", "report.pdf"},
                                           SaveCase{"RelativeClimb", "../../x", "x"},
                                           SaveCase{"Absolute", "/etc/passwd", "passwd"},
                                           SaveCase{"WindowsPath", "C:\\Users\\a\\doc.pdf", "doc.pdf"},
                                           SaveCase{"DotsInsideTheName", "a..b.pdf", "ab.pdf"},
                                           SaveCase{"OnlyDotDot", "..", "j1.pdf"},
                                           SaveCase{"EndsInSlashDotDot", "dir/..", "j1.pdf"},
                                           SaveCase{"EndsInSlash", "/tmp/", "j1.pdf"}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SaveJob, ExistingFilesAndLinksAreNeverReplaced) {
    TempHome home;
    const std::string folder = home.path() + "/Downloads";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    { std::ofstream(folder + "/report.pdf") << "old"; }
    const std::string outside = home.path() + "/outside";
    { std::ofstream(outside) << "keep"; }
    // The first alternative name is taken by a link. It has to count as taken, because writing
    // through it would change the file outside the folder.
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/report (1).pdf").c_str()), 0);
    PrintFixture f;
    // "report.pdf" and "report (1).pdf" are taken, so the first save gets (2), and the second,
    // which finds that one too, gets (3). The id "j1" can be used again because the end of each
    // job removes it.
    for (int i = 0; i < 2; ++i) {
        PrintJobArgs job;
        job.action = 3;
        job.target = std::string("report.pdf");
        f.send(1, startJobArgs(job));
        f.send(2, writeJobArgs("j1", "new" + std::to_string(i)));
        EXPECT_EQ(f.end("j1"), f.reply(0));
    }
    EXPECT_EQ(fileText(folder + "/report.pdf"), "old");
    EXPECT_EQ(fileText(outside), "keep");
    EXPECT_EQ(fileText(folder + "/report (2).pdf"), "new0");
    EXPECT_EQ(fileText(folder + "/report (3).pdf"), "new1");
}

TEST(SaveJob, EmptyTargetRecordsTheEmptyLocation) {
    TempHome home;
    PrintFixture f;
    PrintJobArgs job;
    job.action = 3;
    // A target that was never sent is a failure, unlike a target such as "..", for which the job's
    // id is used as the name.
    job.target = std::nullopt;
    f.send(1, startJobArgs(job));
    f.send(2, writeJobArgs("j1", kPdf));
    EXPECT_EQ(f.end("j1"), f.reply(0));
    EXPECT_EQ(f.monitor->take(),
              (std::vector<PrintRecord>{
                  {kFail, kModule, 3020, L"Failed to save print job, completion location is empty."},
                  {kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::SaveJob()"}}));
}

TEST(SaveJob, JobWithoutDataLeavesNoFile) {
    TempHome home;
    PrintFixture f;
    PrintJobArgs job;
    job.action = 3;
    job.target = std::string("empty.pdf");
    f.send(1, startJobArgs(job));
    // No data request came before, so the save has nothing to write. It is recorded as a failed
    // write with error 0, and the file created for it is removed again.
    EXPECT_EQ(f.end("j1"), f.reply(0));
    const std::string path = home.path() + "/Downloads/empty.pdf";
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    std::wstring wide(path.begin(), path.end());
    EXPECT_EQ(f.monitor->take(),
              (std::vector<PrintRecord>{
                  {kFail, kModule, 3020, L"Failed to write print job data: " + wide + L", error: 0"},
                  {kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::SaveJob()"}}));
}

// A write that stops short (a full disk) is a failed save, and leaves no partial file.
TEST(SaveJob, ShortWriteFailsTheSave) {
    // Stands in for a full disk by limiting the size of files that this process may write: 100
    // bytes of data meet a limit of 10.
    TempHome home;
    PrintFixture f;
    PrintJobArgs job;
    job.action = 3;
    job.target = std::string("big.pdf");
    f.send(1, startJobArgs(job));
    f.send(2, writeJobArgs("j1", std::string(100, 'x')));
    struct rlimit previous;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    struct rlimit small = previous;
    // Lowers only the soft limit. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 10;
    // By default this signal ends the process when a write crosses the limit. Ignored, it lets the
    // write fail with an error that the client can handle.
    void (*handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for each file that the process writes, so the reply is only stored here and
    // compared once limit and handler are restored.
    std::string reply = f.end("j1");
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, handler);
    EXPECT_EQ(reply, f.reply(0));
    const std::string path = home.path() + "/Downloads/big.pdf";
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    std::wstring wide(path.begin(), path.end());
    // Error 27 is EFBIG, which the write returns at the limit. The first 10 bytes had fitted, so
    // the missing file shows that the part already written was removed.
    EXPECT_EQ(f.monitor->take(),
              (std::vector<PrintRecord>{
                  {kFail, kModule, 3020, L"Failed to write print job data: " + wide + L", error: 27"},
                  {kFrame, kModule, 3020, L"Stack Trace: ZePrintClient::SaveJob()"}}));
}

TEST(SaveJob, WithoutHomeNothingIsWritten) {
    TempHome home;
    ::unsetenv("HOME");
    PrintFixture f;
    PrintJobArgs job;
    job.action = 3;
    job.target = std::string("x.pdf");
    f.send(1, startJobArgs(job));
    f.send(2, writeJobArgs("j1", kPdf));
    EXPECT_EQ(f.end("j1"), f.reply(0));
    std::vector<PrintRecord> records = f.monitor->take();
    ASSERT_EQ(records.size(), 2u);
    // Error 2 is ENOENT. The message has the bare name, as there is no home folder to build a path
    // from.
    EXPECT_EQ(records[0].text, L"Failed to create print job file: x.pdf, error: 2");
}

}  // namespace
