/*
 * Tests the rilk logging library from making a message to the places where its record ends up. A
 * test makes a message handle, passes it to a log function and then inspects the records held by
 * the fixture's Capture, the text caught from stderr or the lines of a JSON file. The trace
 * threshold, the sinks and the JSON file belong to the whole process, so fixtures and tests put
 * them back when they finish. The formatting tests at the end need none of this and work on a
 * record built by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BlockingOpen.h"
#include "StderrCapture.h"
#include "rilk/rilk.h"
#include "standin/rilk/Control.h"
#include "zel_test/CaseName.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using vorn::standin::rilk::Capture;
using vorn::standin::rilk::Record;
using vorn::standin::rilk::RecordKind;
using vorn::standin::rilk::testing::StderrCapture;
namespace rilk = vorn::standin::rilk;

// MatchesRegex has to match the whole string, so missing milliseconds or an offset in place of the
// Z would fail. An example that fits is 1970-01-01T00:00:01.234Z.
constexpr const char* isoTimePattern =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";

// Every test starts with the stderr sink off and records captured in memory;
// the captured records are printed when a test fails.
class RilkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the test body can change it, so that TearDown can hand the old value to the
        // next test.
        mPreviousThreshold = rilk::traceThreshold();
        rilk::setStderrSink(false);
    }

    void TearDown() override {
        rilk::setTraceThreshold(mPreviousThreshold);
        rilk::setStderrSink(true);
        // Checked here because the test body, with its expectations, has finished while the
        // capture still exists.
        if (HasFailure()) {
            std::cout << "Captured records:\n" << capture.dump();
        }
    }

    std::vector<Record> records() const { return capture.records(); }

    // GoogleTest makes a new fixture object for each test, so no test sees the records of an
    // earlier one.
    Capture capture;

private:
    int mPreviousThreshold = 0;
};

// Passes the text as an argument to "%s", so percent signs in it stay as they are. It does not ask
// trace_enabled first; the tests that use it expect a record all the same.
void logTrace(const char* text) {
    rilk_trc_log("src/a.cpp", 1, "f", "ZEL", rilk_trc_msg("%s", text));
}

// trace_enabled against the threshold

struct TraceEnabledCase {
    const char* name;
    int threshold;
    int level;
    bool enabled;
};

// GoogleTest finds this overload by argument type; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const TraceEnabledCase& testCase, std::ostream* out) { *out << testCase.name; }

class TraceEnabledTest : public RilkTest, public ::testing::WithParamInterface<TraceEnabledCase> {};

TEST_P(TraceEnabledTest, EnablesLevelsFromOneUpToTheThreshold) {
    rilk::setTraceThreshold(GetParam().threshold);

    // The function answers with an int, and whatever is not zero counts as enabled.
    const bool enabled = trace_enabled(GetParam().level) != 0;

    EXPECT_EQ(enabled, GetParam().enabled);
}

// The cases sit on both edges of the rule 1 <= level <= threshold. With threshold 2, level 2
// passes and level 3 does not; with threshold 5, levels 0 and -1 are still refused although they
// lie below it.
INSTANTIATE_TEST_SUITE_P(
    Levels, TraceEnabledTest,
    ::testing::Values(TraceEnabledCase{"lowestLevel", 2, 1, true},
                      TraceEnabledCase{"levelAtThreshold", 2, 2, true},
                      TraceEnabledCase{"levelAboveThreshold", 2, 3, false},
                      TraceEnabledCase{"thresholdZeroTurnsTracingOff", 0, 1, false},
                      TraceEnabledCase{"levelZeroIsNeverEnabled", 5, 0, false},
                      TraceEnabledCase{"negativeLevelIsNeverEnabled", 5, -1, false},
                      TraceEnabledCase{"highThreshold", 9, 9, true}),
    zel_test::CaseName());

TEST_F(RilkTest, NegativeThresholdIsRefusedAndTheOldOneKept) {
    constexpr int kKeptThreshold = 3;
    rilk::setTraceThreshold(kKeptThreshold);

    EXPECT_THROW(rilk::setTraceThreshold(-1), std::invalid_argument);

    // The kept value is 3, so storing -1 or falling back to some other default would both show
    // here.
    EXPECT_EQ(rilk::traceThreshold(), kKeptThreshold);
}

TEST_F(RilkTest, RemembersTheLowestLevelTheThresholdRefusedUntilCleared) {
    constexpr int kThreshold = 1;
    constexpr int kLowestRefused = 2;
    rilk::setTraceThreshold(kThreshold);
    // The memory is shared by the process and may still hold levels that earlier tests asked for.
    rilk::clearRefusedTraceLevels();

    // Level 1 is enabled and level 0 is outside the valid levels, so neither counts as refused by
    // the threshold and the answer stays 0, which stands for none.
    trace_enabled(kThreshold);
    trace_enabled(0);
    EXPECT_EQ(rilk::lowestRefusedTraceLevel(), 0);
    // The levels are asked in the order 3, 2, 4. Remembering the first refusal would give 3 and
    // remembering the last would give 4; the lowest is 2.
    trace_enabled(kLowestRefused + 1);
    trace_enabled(kLowestRefused);
    trace_enabled(kLowestRefused + 2);
    EXPECT_EQ(rilk::lowestRefusedTraceLevel(), kLowestRefused);

    rilk::clearRefusedTraceLevels();
    EXPECT_EQ(rilk::lowestRefusedTraceLevel(), 0);
}

// What a record carries

TEST_F(RilkTest, TraceRecordCarriesLevelOriginAndText) {
    constexpr int kLevel = 3;
    constexpr int kLine = 42;
    rilk::setTraceThreshold(kLevel);
    const auto before = std::chrono::system_clock::now();

    // rilk_trc_msg takes no level, so the level 3 expected in the record has to come from this
    // call, which must precede the making of the message.
    ASSERT_NE(trace_enabled(kLevel), 0);
    const rilk_message message = rilk_trc_msg("%s", "client constructed");
    rilk_trc_log("dvcstatus/src/a.cpp", kLine, "vorn::ns::C::f", "ZEL", message);

    const auto after = std::chrono::system_clock::now();
    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    const Record& record = written.front();
    EXPECT_EQ(record.kind, RecordKind::trace);
    EXPECT_EQ(record.levelOrNumber, kLevel);
    EXPECT_EQ(record.file, "dvcstatus/src/a.cpp");
    EXPECT_EQ(record.line, kLine);
    EXPECT_EQ(record.function, "vorn::ns::C::f");
    EXPECT_EQ(record.component, "ZEL");
    EXPECT_EQ(record.text, "client constructed");
    EXPECT_EQ(record.thread, std::this_thread::get_id());
    // The two clock readings enclose the making and logging of the message, so the record's time
    // must lie between them, ends included.
    EXPECT_LE(before, record.time);
    EXPECT_LE(record.time, after);
}

struct ServiceRecordCase {
    const char* name;
    // rilk_sds_msg and rilk_sds_event both fit this pointer type, which lets one test body cover
    // both kinds.
    rilk_message (*make)(int number, const char* text);
    RecordKind kind;
};

void PrintTo(const ServiceRecordCase& testCase, std::ostream* out) { *out << testCase.name; }

class ServiceRecordTest : public RilkTest,
                          public ::testing::WithParamInterface<ServiceRecordCase> {};

TEST_P(ServiceRecordTest, CarriesItsNumberWhateverTheThreshold) {
    constexpr int number = 4711;
    // Threshold 0 turns tracing off completely; that the record still arrives shows that service
    // records are not filtered by it.
    rilk::setTraceThreshold(0);

    const rilk_message message = GetParam().make(number, "firmware installed");
    rilk_sds_log("src/b.cpp", 7, "g", "ZEL", message);

    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].kind, GetParam().kind);
    EXPECT_EQ(written[0].levelOrNumber, number);
    EXPECT_EQ(written[0].text, "firmware installed");
    EXPECT_EQ(written[0].file, "src/b.cpp");
    EXPECT_EQ(written[0].line, 7);
    EXPECT_EQ(written[0].function, "g");
    EXPECT_EQ(written[0].component, "ZEL");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ServiceRecordTest,
    ::testing::Values(ServiceRecordCase{"message", rilk_sds_msg, RecordKind::serviceMessage},
                      ServiceRecordCase{"event", rilk_sds_event, RecordKind::serviceEvent}),
    zel_test::CaseName());

TEST_F(RilkTest, NullTextsBecomeEmpty) {
    // One null goes in when the handle is made and three more when it is logged, so both steps
    // have to turn null into an empty string.
    const rilk_message message = rilk_sds_event(1, nullptr);
    rilk_sds_log(nullptr, 0, nullptr, nullptr, message);

    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].text, "");
    EXPECT_EQ(written[0].file, "");
    EXPECT_EQ(written[0].function, "");
    EXPECT_EQ(written[0].component, "");
}

// Formatting

TEST_F(RilkTest, TextPassedThroughPercentSIsNeverTakenAsFormat) {
    // Taken as a format, this text would lose one of its two percent signs, and %d and %s would
    // read arguments that were never passed.
    const char* text = "100%% done, %d of %s";

    logTrace(text);

    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].text, text);
}

TEST_F(RilkTest, FormatsItsArguments) {
    rilk_trc_log("f.cpp", 1, "f", "ZEL", rilk_trc_msg("%d%% of %s", 50, "swdl.kpg"));

    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].text, "50% of swdl.kpg");
}

TEST_F(RilkTest, LongTextIsKeptWhole) {
    // Long enough to show truncation by a formatting buffer of ordinary fixed size.
    const std::string text(20000, 'x');

    logTrace(text.c_str());

    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].text, text);
}

// Handles

TEST_F(RilkTest, UnknownHandleStillWritesARecordSayingSo) {
    // The number must not match a handle the library has given out. It comes back in the record's
    // text, so a reader of the log can see which handle was wrong.
    constexpr rilk_message neverMade = 123456789;

    rilk_trc_log("f.cpp", 1, "f", "ZEL", neverMade);

    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].text, "<unknown rilk message 123456789>");
}

TEST_F(RilkTest, HandleIsSpentByItsLog) {
    const rilk_message message = rilk_sds_msg(3, "once");

    rilk_sds_log("f.cpp", 1, "f", "ZEL", message);
    // The second use is not dropped silently: it yields a record of its own, with a note in place
    // of the text.
    rilk_sds_log("f.cpp", 2, "f", "ZEL", message);

    const auto written = records();
    ASSERT_EQ(written.size(), 2U);
    EXPECT_EQ(written[0].text, "once");
    EXPECT_THAT(written[1].text, HasSubstr("unknown rilk message"));
}

// Pairs a function that makes a message with the log function of the other family. The expected
// kind is that of the maker, and the note names the log function that was used.
struct MismatchCase {
    const char* name;
    rilk_message (*make)();
    void (*log)(const char*, int, const char*, const char*, rilk_message);
    RecordKind kind;
    const char* note;
};

void PrintTo(const MismatchCase& testCase, std::ostream* out) { *out << testCase.name; }

class MismatchTest : public RilkTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(MismatchTest, MessageLoggedWithTheWrongFunctionIsWrittenWithANote) {
    const rilk_message message = GetParam().make();

    GetParam().log("f.cpp", 1, "f", "ZEL", message);

    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].kind, GetParam().kind);
    EXPECT_THAT(written[0].text, HasSubstr(GetParam().note));
    // The note is added to the message and does not replace it.
    EXPECT_THAT(written[0].text, HasSubstr("the text"));
}

// The lambdas capture nothing, which is what allows them to convert to the plain function pointer
// in the case.
INSTANTIATE_TEST_SUITE_P(
    Functions, MismatchTest,
    ::testing::Values(MismatchCase{"serviceMessageAsTrace",
                                   [] { return rilk_sds_msg(9, "the text"); }, rilk_trc_log,
                                   RecordKind::serviceMessage, "logged with rilk_trc_log"},
                      MismatchCase{"traceAsServiceRecord",
                                   [] { return rilk_trc_msg("%s", "the text"); }, rilk_sds_log,
                                   RecordKind::trace, "logged with rilk_sds_log"}),
    zel_test::CaseName());

TEST_F(RilkTest, HandleMadeOnOneThreadIsLoggedOnAnother) {
    rilk_message message = 0;
    std::thread maker([&message] { message = rilk_sds_event(5, "made elsewhere"); });
    // After the join the handle can be read without a lock. The making thread has also ended by
    // now, so a message kept in that thread's own storage would be lost.
    maker.join();

    rilk_sds_log("f.cpp", 1, "f", "ZEL", message);

    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].text, "made elsewhere");
    EXPECT_EQ(written[0].levelOrNumber, 5);
}

TEST_F(RilkTest, ConcurrentWritersEachGetTheirOwnRecords) {
    constexpr int threadCount = 8;
    constexpr int recordsPerThread = 200;
    // The threads trace at levels 1 to 8, so the threshold must be at least 8 for their levels to
    // be enabled.
    rilk::setTraceThreshold(threadCount);
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    std::vector<std::thread::id> ids(threadCount);
    std::vector<std::thread> writers;
    writers.reserve(threadCount);

    for (int t = 0; t < threadCount; ++t) {
        writers.emplace_back([t, opened, &ids] {
            // The vector already has its full size and each thread writes its own element, so no
            // lock is needed. The main thread reads the ids after joining.
            ids[static_cast<std::size_t>(t)] = std::this_thread::get_id();
            // Threads started early wait here, so that the writers overlap instead of running one
            // after another.
            opened.wait();
            for (int i = 0; i < recordsPerThread; ++i) {
                const std::string tag = std::to_string(t) + "/" + std::to_string(i);
                trace_enabled(t + 1);  // each thread traces at its own level
                // Both handles are made before either is logged, so a thread has two messages
                // pending at once and a mix-up between them, or with another thread's, would show
                // in the checks below.
                const rilk_message trace = rilk_trc_msg("%s", ("trace " + tag).c_str());
                const rilk_message event =
                    rilk_sds_event(t * recordsPerThread + i, ("event " + tag).c_str());
                rilk_trc_log("f.cpp", i, "writer", "ZEL", trace);
                rilk_sds_log("f.cpp", i, "writer", "ZEL", event);
            }
        });
    }
    gate.set_value();
    for (auto& writer : writers) {
        writer.join();
    }

    std::map<std::string, Record> byText;
    for (const Record& record : records()) {
        // emplace reports false when the key exists already, so a record written twice is caught
        // here and not merely overwritten.
        EXPECT_TRUE(byText.emplace(record.text, record).second) << "twice: " << record.text;
    }
    // Two records for each of 8 times 200 rounds make 3200. Checking the size first keeps the
    // lookups below from running on an incomplete map.
    ASSERT_EQ(byText.size(), 2U * threadCount * recordsPerThread);
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < recordsPerThread; ++i) {
            const std::string tag = std::to_string(t) + "/" + std::to_string(i);
            const Record& trace = byText.at("trace " + tag);
            const Record& event = byText.at("event " + tag);
            EXPECT_EQ(trace.kind, RecordKind::trace) << tag;
            EXPECT_EQ(trace.levelOrNumber, t + 1) << tag;
            EXPECT_EQ(trace.line, i) << tag;
            EXPECT_EQ(trace.thread, ids[static_cast<std::size_t>(t)]) << tag;
            EXPECT_EQ(event.kind, RecordKind::serviceEvent) << tag;
            // Numbers do not repeat across threads: thread 3 in round 7 uses 3 * 200 + 7 = 607,
            // while thread 4 starts at 800.
            EXPECT_EQ(event.levelOrNumber, t * recordsPerThread + i) << tag;
            EXPECT_EQ(event.thread, ids[static_cast<std::size_t>(t)]) << tag;
        }
    }
}

TEST_F(RilkTest, OldestPendingMessageIsDroppedBeyondTheCapWithAWarning) {
    std::vector<rilk_message> pending;
    StderrCapture stderrCapture;

    // The bound is inclusive, so the loop makes one message more than the cap and exactly the
    // first, "pending 0", has to go.
    for (std::size_t i = 0; i <= rilk::maxPendingMessages; ++i) {
        pending.push_back(rilk_trc_msg("pending %zu", i));
    }

    // Read before the handles are logged, so the text shows what making the messages caused, not
    // what logging them did.
    const std::string warning = stderrCapture.text();
    for (const rilk_message message : pending) {
        rilk_trc_log("f.cpp", 1, "f", "ZEL", message);
    }
    const auto written = records();
    // The dropped handle still produces a record, so the counts agree and index i in the records
    // belongs to message i.
    ASSERT_EQ(written.size(), pending.size());
    EXPECT_THAT(written.front().text, HasSubstr("unknown rilk message"));
    EXPECT_EQ(written[1].text, "pending 1");
    EXPECT_EQ(written.back().text, "pending " + std::to_string(rilk::maxPendingMessages));
    EXPECT_THAT(warning, HasSubstr("dropped the oldest"));
    // The warning quotes the dropped text, so the message is not lost without trace.
    EXPECT_THAT(warning, HasSubstr("pending 0"));
}

// Sinks

TEST_F(RilkTest, SinksAreCalledInTheOrderAddedUntilRemoved) {
    std::vector<std::string> calls;
    const rilk::SinkId first =
        rilk::addSink([&calls](const Record& r) { calls.push_back("first " + r.text); });
    const rilk::SinkId second =
        rilk::addSink([&calls](const Record& r) { calls.push_back("second " + r.text); });

    logTrace("a");
    // "a" reaches both sinks, "b" the second alone and "c" neither. The sinks must be gone before
    // the test ends because they refer to the local vector.
    rilk::removeSink(first);
    logTrace("b");
    rilk::removeSink(second);
    logTrace("c");

    EXPECT_THAT(calls, ElementsAre("first a", "second a", "second b"));
    // The fixture's capture got the three records, so adding and removing other sinks did not
    // disturb it.
    EXPECT_EQ(records().size(), 3U);
}

TEST_F(RilkTest, RemovingAnUnknownSinkIsRefused) {
    const rilk::SinkId sink = rilk::addSink([](const Record&) {});
    rilk::removeSink(sink);

    EXPECT_THROW(rilk::removeSink(sink), std::invalid_argument);
}

TEST_F(RilkTest, FailingSinkIsReportedAndTheOthersStillGetTheRecord) {
    // Added before the counting sink and therefore called first; in the other order the test could
    // not show that delivery goes on after a failure.
    const rilk::SinkId failing =
        rilk::addSink([](const Record&) { throw std::runtime_error("disk full"); });
    int later = 0;
    const rilk::SinkId counting = rilk::addSink([&later](const Record&) { ++later; });
    StderrCapture stderrCapture;

    logTrace("survives");

    const std::string warning = stderrCapture.text();
    // Sinks outlive the test unless removed, and the counting one refers to a local variable.
    rilk::removeSink(failing);
    rilk::removeSink(counting);
    EXPECT_EQ(later, 1);
    EXPECT_THAT(warning, HasSubstr("disk full"));
}

TEST_F(RilkTest, SinkThatWritesARecordIsReportedInsteadOfDeadlocking) {
    const rilk::SinkId writing = rilk::addSink([](const Record& r) {
        // The condition ends the recursion: if the inner record did reach this sink, an
        // unconditional call would log again without end.
        if (r.text == "outer") {
            logTrace("inner");
        }
    });
    StderrCapture stderrCapture;

    logTrace("outer");

    const std::string warning = stderrCapture.text();
    rilk::removeSink(writing);
    const auto written = records();
    // The inner record is refused, not queued for later: the capture holds the outer one alone,
    // and the inner text turns up in the warning.
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].text, "outer");
    EXPECT_THAT(warning, HasSubstr("inner"));
}

TEST_F(RilkTest, StderrSinkWritesTheFormattedLine) {
    StderrCapture stderrCapture;
    // Switched on after the capture exists, so the line goes to the temporary file and not to the
    // test's own output.
    rilk::setStderrSink(true);

    logTrace("to stderr");

    rilk::setStderrSink(false);
    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    // Compares the whole text, so a second line or a stray warning on stderr would fail as well.
    EXPECT_EQ(stderrCapture.text(), rilk::formatLine(written[0]) + "\n");
}

// JSON file

class JsonFileTest : public RilkTest {
protected:
    void SetUp() override {
        RilkTest::SetUp();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test->name();
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised: "Test/Case"
        // The test name and process id keep the paths apart when tests run side by side.
        mPath = ::testing::TempDir() + "rilk_" + name + "_" + std::to_string(::getpid()) + ".jsonl";
        // A file left by an earlier run with the same process id would add its lines to the
        // result.
        std::remove(mPath.c_str());
    }

    void TearDown() override {
        // Also runs when no file is open, for instance after a test that closed it itself, so
        // closing twice has to be accepted. It comes before the removal so that the library no
        // longer holds the file.
        rilk::closeJsonFile();
        // On POSIX systems this removes an empty directory too, which the directory case below
        // relies on.
        std::remove(mPath.c_str());
        RilkTest::TearDown();
    }

    // A missing file gives an empty list. A line that is not valid JSON makes parse throw, which
    // fails the test.
    std::vector<nlohmann::json> readLines() const {
        std::ifstream file(mPath);
        std::vector<nlohmann::json> lines;
        std::string line;
        while (std::getline(file, line)) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    std::string mPath;
};

TEST_F(JsonFileTest, WritesOneParseableObjectPerRecord) {
    rilk::setTraceThreshold(2);
    rilk::openJsonFile(mPath);

    // Sets the level that the next trace message takes on; the record is expected to show 2.
    trace_enabled(2);
    rilk_trc_log("src/a.cpp", 12, "ns::f", "ZEL", rilk_trc_msg("%s", "traced"));
    rilk_sds_log("src/b.cpp", 34, "ns::g", "ZEL", rilk_sds_msg(77, "serviced"));

    const auto lines = readLines();  // before closing: each record is flushed
    ASSERT_EQ(lines.size(), 2U);
    const nlohmann::json& trace = lines[0];
    EXPECT_THAT(trace.at("time").get<std::string>(), MatchesRegex(isoTimePattern));
    EXPECT_FALSE(trace.at("thread").get<std::string>().empty());
    EXPECT_EQ(trace.at("kind"), "trace");
    EXPECT_EQ(trace.at("level"), 2);
    // A record has either a level or a number, depending on its kind; the service record below is
    // checked for the reverse.
    EXPECT_FALSE(trace.contains("number"));
    EXPECT_EQ(trace.at("file"), "src/a.cpp");
    EXPECT_EQ(trace.at("line"), 12);
    EXPECT_EQ(trace.at("function"), "ns::f");
    EXPECT_EQ(trace.at("component"), "ZEL");
    EXPECT_EQ(trace.at("text"), "traced");
    const nlohmann::json& service = lines[1];
    EXPECT_EQ(service.at("kind"), "sds-msg");
    EXPECT_EQ(service.at("number"), 77);
    EXPECT_FALSE(service.contains("level"));
    EXPECT_EQ(service.at("text"), "serviced");
}

TEST_F(JsonFileTest, NothingIsWrittenAfterClosing) {
    rilk::openJsonFile(mPath);
    logTrace("kept");

    rilk::closeJsonFile();
    logTrace("not kept");

    const auto lines = readLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].at("text"), "kept");
}

TEST_F(JsonFileTest, UnopenablePathIsRefusedNamingIt) {
    // SetUp makes no directory of this name, so the file cannot be created inside it and the open
    // fails.
    const std::string path = mPath + ".missing/records.jsonl";

    EXPECT_THAT([&path] { rilk::openJsonFile(path); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(path)));
}

// A path that is not a regular file is refused at once, naming what it is:
// a FIFO would otherwise hold the open until a reader comes.
struct NonRegularFileCase {
    const char* name;
    const char* fixedPath;  // none: the test's own path, made by `make`
    void (*make)(const std::string& path);
    bool withReader;  // a reader holds the FIFO open during the call
    const char* whatItIs;
};

void PrintTo(const NonRegularFileCase& testCase, std::ostream* out) { *out << testCase.name; }

// ASSERT_EQ returns from the function it stands in, so it needs a void helper and ends the helper
// alone, not the test that called it.
void makeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }
void makeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

// One row per line under the column header.
// clang-format off
const NonRegularFileCase nonRegularFileCases[] = {
    // name                 fixedPath    make           withReader  whatItIs
    {"fifoWithoutReader",   nullptr,     makeFifo,      false,      "a FIFO"},
    {"fifoWithReader",      nullptr,     makeFifo,      true,       "a FIFO"},
    {"directory",           nullptr,     makeDirectory, false,      "a directory"},
    {"characterDevice",     "/dev/null", nullptr,       false,      "a character device"},
};
// clang-format on

class NonRegularFileTest : public JsonFileTest,
                           public ::testing::WithParamInterface<NonRegularFileCase> {};

TEST_P(NonRegularFileTest, IsRefusedWithoutBlockingNamingWhatItIs) {
    const NonRegularFileCase& testCase = GetParam();
    const std::string path = testCase.fixedPath != nullptr ? testCase.fixedPath : mPath;
    // The character device exists already, so that case has nothing to make, and nothing of its
    // own to remove afterwards.
    if (testCase.make != nullptr) {
        testCase.make(path);
    }
    // Opening a FIFO for reading with O_NONBLOCK returns at once even without a writer. With this
    // reader present, opening for writing would succeed, so the refusal has to come from looking
    // at the type of file and not from a failed open.
    const int reader =
        testCase.withReader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;

    // The call runs on a thread of its own. The exception is turned into its text there, and
    // "opened" stands for a call that wrongly succeeded, so both outcomes end in the same string
    // checks.
    const std::string refusal = rilk::testing::withoutBlockingOn(path, [&path]() -> std::string {
        try {
            rilk::openJsonFile(path);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "opened";
    });

    if (reader >= 0) {
        ::close(reader);
    }
    // For the device the message must contain "/dev/null" in double quotes, followed by: is a
    // character device.
    EXPECT_THAT(refusal, HasSubstr("\"" + path + "\" is " + testCase.whatItIs));
    EXPECT_THAT(refusal, HasSubstr("not a regular file"));
}

INSTANTIATE_TEST_SUITE_P(NonRegularFiles, NonRegularFileTest,
                         ::testing::ValuesIn(nonRegularFileCases), zel_test::CaseName());

// Record formatting

Record sampleRecord(RecordKind kind, int levelOrNumber) {
    Record record;
    // 1234 ms after the system clock's epoch is one second and 234 ms into 1970, which the
    // formatting tests expect as 00:00:01.234.
    record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234));
    record.thread = std::this_thread::get_id();
    record.kind = kind;
    record.levelOrNumber = levelOrNumber;
    record.file = "src/a.cpp";
    record.line = 7;
    record.function = "ns::f";
    record.component = "ZEL";
    record.text = "hello";
    return record;
}

// A thread id has no direct conversion to a string; streaming it gives the form that formatLine is
// expected to print.
std::string thisThread() {
    std::ostringstream name;
    name << std::this_thread::get_id();
    return name.str();
}

TEST(RecordFormatTest, LineShowsEveryField) {
    const Record record = sampleRecord(RecordKind::serviceEvent, 23);

    const std::string line = rilk::formatLine(record);

    EXPECT_EQ(line, "1970-01-01T00:00:01.234Z [" + thisThread() +
                        "] sds-event/23 ZEL src/a.cpp:7 ns::f: hello");
}

TEST(RecordFormatTest, JsonSurvivesTextThatIsNotUtf8) {
    Record record = sampleRecord(RecordKind::trace, 2);
    // The byte 0xff cannot occur in valid UTF-8, and the JSON library by default throws when it
    // has to write such text. The space after the escape is needed: the b of "byte" would
    // otherwise be read as another hex digit.
    record.text = "bad \xff byte";

    const std::string json = rilk::toJson(record);

    const auto object = nlohmann::json::parse(json);
    EXPECT_EQ(object.at("time"), "1970-01-01T00:00:01.234Z");
    EXPECT_THAT(object.at("text").get<std::string>(), HasSubstr("byte"));
    // The JSON file holds one record per line, so a line break inside the object would split it
    // for a reader.
    EXPECT_EQ(json.find('\n'), std::string::npos);
}

}  // namespace
