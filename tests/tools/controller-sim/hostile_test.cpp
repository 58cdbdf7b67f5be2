// controller-sim on a hostile machine: input that would crash, exhaust or
// hang it, output that cannot be written, signals, planted files and names
// that could mean two things. Each row runs the real program in a directory
// of its own, with its own TMPDIR, and checks the exit code (128+n for a
// signal), a part of what it printed, and that nothing is left in TMPDIR.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controller_sim_test/ProgramRun.h"
#include "zel_test/CaseName.h"

namespace {

namespace fs = std::filesystem;
using controller_sim_test::ProgramRun;
using controller_sim_test::ProgramSetup;
using controller_sim_test::Stdout;
using ::testing::HasSubstr;

// What a case's directory holds before the run.
enum class Fixture {
    none,
    deepTableHeader,       // deep.toml: a table header 100 000 levels deep
    deepDottedKey,         // deep.toml: a dotted key of 100 000 parts
    deepKeyUnderAHeader,   // deep.toml: 300 KB of dotted keys under a header 40 deep
    arrayAfterAQuote,      // deep.toml: '''a'''' and then 100 000 brackets on its line
    missingPackage,        // s.toml names p.kpg, which is not there
    oversizedScenario,     // big.toml: a valid scenario padded past 1 MiB
    scenarioFifo,          // fifo.toml: a FIFO nobody writes
    scenarioDirectory,     // dir.toml/
    scenarioLinkLoop,      // loop.toml -> loop.toml
    packageFifo,           // s.toml names the FIFO p.kpg
    packageDevZero,        // s.toml names /dev/zero
    packageDirectory,      // s.toml names the directory p.kpg/
    packageSparse,         // s.toml names p.kpg, a sparse 4 GiB file
    packageEmptyName,      // s.toml has file = ""
    swdlPackageFifo,       // s.toml: swdl_directory holds a FIFO swdl.kpg
    swdlDirectoryIsAFile,  // s.toml: swdl_directory names a regular file
    nulInPath,             // s.toml: swdl_directory = "good\u0000/x"
    zeroTimeout,           // s.toml: completion_timeout_ms = 0
    duplicateFaults,       // s.toml: two [[fault]]s at call 1 of ao.post
    controlCharacters,     // s.toml: ESC and NUL in the description
    slowInstall,           // s.toml: an install of several seconds
    longOutput,            // s.toml: more output than a pipe holds
    truncatedPlugin,       // cut.so: the plug-in's first 3000 bytes
    foreignPlugin,         // foreign.so: the plug-in, marked for another machine
    pluginInCwd,           // ZEL.ta_swdownload.so: a copy of the plug-in
    builtinNamedFile,      // start-installed: a file with a built-in scenario's name
    linkedScenario,        // linked/s.toml -> real/s.toml; linked/p.kpg is the package
    jsonSinkFifo,          // records.jsonl: a FIFO nobody reads, named by RILK_JSON_FILE
};

// One row of the table below. makeFixture turns the fixture into files, argumentsOf turns args
// into a command line, and the test compares the finished run with exit and message. The rows fill
// the fields by position, so a new or moved field means changing every row.
struct HostileCase {
    const char* name;
    Fixture fixture;
    const char* args;  // split at spaces; {plugin}, {object-entry} stand for those files
    // Where the run's stdout goes. pipeClosedEarly also switches on a further check in the test:
    // stderr must then be empty.
    Stdout out;
    // Rows that send no signal have 0 here.
    int signal;  // sent once the output shows the install has begun
    mode_t umask;
    // In the rows, 2 goes with rejected options and scenarios, 3 with a plug-in that cannot be
    // used, 4 with an unusable package file or umask, and 5 with a stdout that cannot be written.
    // A signal gives sums such as 128 + 2 = 130 for SIGINT and 128 + 13 = 141 for SIGPIPE.
    int exit;             // as the shell shows it: 128+n for signal n
    // Searched for in stdout with stderr appended, so a row does not pin down which of the two
    // streams carries the text.
    const char* message;  // a part of stdout and stderr
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const HostileCase& sample, std::ostream* out) { *out << sample.name; }

// Octal: takes write permission from group and others and leaves the owner's alone, unlike the
// 0777 of the umask_777 row.
constexpr mode_t kUsualUmask = 022;
// Far beyond the 64 levels named in the expected messages, so a parser that recursed once per
// level would go very deep before it noticed. It counts table levels, key parts and brackets
// alike.
constexpr int kNestedLevels = 100'000;
// Keys that are fine alone and too deep under their header: 300 KB of them.
constexpr int kHeaderLevels = 40;
// A line is a key such as k1234, 40 times ".a" and " = 1", about 90 bytes, so 3500 lines come to
// some 300 KB. That is below the 1 MiB limit on scenarios, so the depth check has to answer and
// not the size check.
constexpr int kDottedKeyLines = 3'500;
// One byte over the limit for the padding alone; the step, the comment sign and the newline around
// it add 26 more.
constexpr std::size_t kOverOneMiB = (std::size_t{1} << 20U) + 1;
// 4 << 30 is 4294967296, the number that the package_sparse_4_gib row expects in the message. The
// 64-bit type is needed because the value does not fit in 32 bits.
constexpr std::uint64_t kSparsePackageBytes = std::uint64_t{4} << 30U;
// More than the 64 bytes of a 64-bit ELF header, so the copy still begins like a real library and
// has to be recognised as cut short.
constexpr std::size_t kTruncatedPluginBytes = 3000;
// Each step prints a few hundred bytes; a pipe holds 64 KiB, so the run is
// still writing when the reader goes.
constexpr int kStepsPastAPipeBuffer = 5000;
constexpr const char* kStep = "[[step]]\ntransition = 0\n";
// The line the run prints just before the simulated install begins.
constexpr const char* kInstallBegins = "ConfigServer.getInstallArgument()";

// Creates or replaces the file. The stream is a temporary, so it is flushed and closed at the end
// of the statement, before the program under test can open the file. Binary mode keeps the bytes
// as given.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Copies at most the given number of bytes from the start of a file; a shorter file is copied
// whole.
void copyPrefix(const fs::path& from, const fs::path& to, std::size_t bytes) {
    std::ifstream in(from, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    // gcount is what was really read. Without this a source shorter than the request would be
    // padded with zero bytes.
    data.resize(static_cast<std::size_t>(in.gcount()));
    write(to, data);
}

// Fills the case's directory before the run. The file names must agree with those in the row's
// args, since nothing else links the two. The switch has no default label, so a compiler that
// warns about unhandled enumerators can point out a new fixture without a case.
void makeFixture(Fixture fixture, const fs::path& dir) {
    switch (fixture) {
        case Fixture::none:
            break;
        case Fixture::deepTableHeader: {
            // Builds [a.a.a and so on in one header. Part k stands at column 2k, so the row's
            // 1:129 is the dot after part 64: the error must name the place where the limit is
            // passed, not the end of the line.
            std::string text = "[a";
            for (int i = 0; i < kNestedLevels; ++i) {
                text += ".a";
            }
            write(dir / "deep.toml", text + "]\n" + kStep);
            break;
        }
        case Fixture::deepDottedKey: {
            std::string text = "a";
            for (int i = 0; i < kNestedLevels; ++i) {
                text += ".a";
            }
            write(dir / "deep.toml", std::string(kStep) + text + " = 1\n");
            break;
        }
        case Fixture::deepKeyUnderAHeader: {
            // The loop starts at 1 because the first part is already there, which makes 40 parts
            // in the header.
            std::string text = "[a";
            for (int i = 1; i < kHeaderLevels; ++i) {
                text += ".a";
            }
            text += "]\n";
            for (int key = 0; key < kDottedKeyLines; ++key) {
                text += "k" + std::to_string(key);
                // Gives each key 1 + 40 = 41 parts. Header and key each stay under 64, but
                // together they make 81, so a check that looked at one line at a time would miss
                // it.
                for (int i = 0; i < kHeaderLevels; ++i) {
                    text += ".a";
                }
                text += " = 1\n";
            }
            write(dir / "deep.toml", std::string(kStep) + text);
            break;
        }
        case Fixture::arrayAfterAQuote:
            // In TOML a multi-line literal string may end in a quote of its own, so the four
            // quotes close a string whose value is a'. A scanner that stopped at the first three
            // would take the fourth for the start of another string and overlook the brackets. The
            // row's column 77 is the 62nd bracket after the comma.
            write(dir / "deep.toml",
                  std::string(kStep) + "x = ['''a'''', " + std::string(kNestedLevels, '[') + "\n");
            break;
        case Fixture::missingPackage:
            // Only the scenario is written; p.kpg is left out on purpose. The row expects exit 2,
            // while a package that exists but is of the wrong type gives 4.
            write(dir / "s.toml",
                  std::string("[package]\nkind = \"file\"\nfile = \"p.kpg\"\n") + kStep);
            break;
        case Fixture::oversizedScenario:
            // The padding is a single TOML comment after a complete step, so the size is the only
            // ground for turning the file down.
            write(dir / "big.toml",
                  std::string(kStep) + "#" + std::string(kOverOneMiB, 'x') + "\n");
            break;
        // Opening a FIFO for reading normally blocks until a writer appears, and none does. A
        // program that opened the file before looking at its type would hang, and the test would
        // see a timeout.
        case Fixture::scenarioFifo:
            ::mkfifo((dir / "fifo.toml").c_str(), 0600);
            break;
        // The opposite direction: opening a FIFO for writing blocks until there is a reader. The
        // test body points RILK_JSON_FILE at this name for this fixture alone, and the row expects
        // a message but still exit 0.
        case Fixture::jsonSinkFifo:
            ::mkfifo((dir / "records.jsonl").c_str(), 0600);
            break;
        case Fixture::scenarioDirectory:
            fs::create_directory(dir / "dir.toml");
            break;
        case Fixture::scenarioLinkLoop:
            // A relative link target is resolved from the link's own directory, so this link leads
            // back to itself and can never be resolved.
            fs::create_symlink("loop.toml", dir / "loop.toml");
            break;
        // The scenario is an ordinary file here and only the package it names is not, so the run
        // gets past reading the scenario and the row expects exit 4 instead of 2.
        case Fixture::packageFifo:
            ::mkfifo((dir / "p.kpg").c_str(), 0600);
            write(dir / "s.toml",
                  std::string("[package]\nkind = \"file\"\nfile = \"p.kpg\"\n") + kStep);
            break;
        case Fixture::packageDevZero:
            // Reading /dev/zero never reaches an end, so a program that read the package whole
            // before checking its type would fill its memory.
            write(dir / "s.toml",
                  std::string("[package]\nkind = \"file\"\nfile = \"/dev/zero\"\n") + kStep);
            break;
        case Fixture::packageDirectory:
            fs::create_directory(dir / "p.kpg");
            write(dir / "s.toml",
                  std::string("[package]\nkind = \"file\"\nfile = \"p.kpg\"\n") + kStep);
            break;
        case Fixture::packageSparse: {
            const int fd = ::open((dir / "p.kpg").c_str(), O_WRONLY | O_CREAT, 0600);
            // Extending the file this way sets its length without writing data, so on a file
            // system with sparse files the 4 GiB take almost no disk space. The program must judge
            // by the size, before it reads.
            EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(kSparsePackageBytes)), 0);
            ::close(fd);
            write(dir / "s.toml",
                  std::string("[package]\nkind = \"file\"\nfile = \"p.kpg\"\n") + kStep);
            break;
        }
        case Fixture::packageEmptyName:
            write(dir / "s.toml", std::string("[package]\nkind = \"file\"\nfile = \"\"\n") + kStep);
            break;
        case Fixture::swdlPackageFifo:
            fs::create_directory(dir / "incoming");
            ::mkfifo((dir / "incoming" / "swdl.kpg").c_str(), 0600);
            // The run is meant to end with boot error 4, and the scenario expects just that, so
            // exit 0 means the FIFO was refused and reported without blocking the install.
            write(dir / "s.toml",
                  "[controller]\nswdl_directory = \"incoming\"\n[[step]]\ntransition = 2\n"
                  "completion = \"reported\"\n[expect.final]\nboot_ud_errors = [4]\n");
            break;
        case Fixture::swdlDirectoryIsAFile:
            write(dir / "incoming", "not a directory\n");
            // The directory itself is wrong here and not the package in it, which the scenario
            // expects to see as boot error 2 instead of the 4 above. As that expectation holds,
            // the row's exit is 0.
            write(dir / "s.toml",
                  "[controller]\nswdl_directory = \"incoming\"\n[[step]]\ntransition = 2\n"
                  "[expect.final]\nboot_ud_errors = [2]\n");
            break;
        case Fixture::nulInPath:
            write(dir / "s.toml",
                  std::string("[controller]\nswdl_directory = \"good\\u0000/x\"\n") + kStep);
            break;
        case Fixture::zeroTimeout:
            write(dir / "s.toml", std::string("[lifecycle]\ncompletion_timeout_ms = 0\n") + kStep);
            break;
        case Fixture::duplicateFaults:
            // Neither fault says which call it is for, so both claim the same one, and they ask
            // for different exceptions. The scenario is refused rather than one of the two being
            // picked.
            write(dir / "s.toml",
                  std::string("[[fault]]\noperation = \"ao.post\"\nraise = \"foreign\"\n"
                              "[[fault]]\noperation = \"ao.post\"\nraise = \"bad_alloc\"\n") +
                      kStep);
            break;
        case Fixture::controlCharacters:
            // Written as TOML escapes, so the file is plain text and the control characters exist
            // only after parsing. The scenario is valid and runs; the row checks that they are
            // printed as \x1b and \x00.
            write(dir / "s.toml", std::string("description = \"x\\u001b[2Jy\\u0000z\"\n") + kStep);
            break;
        case Fixture::slowInstall:
            // 100000 bytes at 10000 a second take about ten seconds, which leaves time for the
            // signal to arrive while the install is still going on.
            write(dir / "s.toml",
                  "[controller]\ninstall_bytes_per_second = 10000\n[package]\n"
                  "payload_size = 100000\n[[step]]\ntransition = 2\n");
            break;
        case Fixture::longOutput: {
            // Nothing to do at each step: the run goes through all of them.
            std::string steps =
                "[controller]\ninstall_required = false\nesw_installed = true\n"
                "application_started = true\n";
            // 5000 steps of 24 bytes are about 120 KB of scenario, well below the 1 MiB limit.
            for (int i = 0; i < kStepsPastAPipeBuffer; ++i) {
                steps += kStep;
            }
            write(dir / "s.toml", steps);
            break;
        }
        case Fixture::truncatedPlugin:
            copyPrefix(CONTROLLER_SIM_PLUGIN, dir / "cut.so", kTruncatedPluginBytes);
            break;
        case Fixture::foreignPlugin: {
            // Works on a copy, because the other cases load the built plug-in itself.
            fs::copy_file(CONTROLLER_SIM_PLUGIN, dir / "foreign.so");
            std::fstream file(dir / "foreign.so", std::ios::in | std::ios::out | std::ios::binary);
            // The field follows the 16 identification bytes and the two-byte file type of the ELF
            // header.
            constexpr std::streamoff kMachineOffset = 18;  // e_machine, little-endian
            // Only the first byte is changed below: 62 and 183 both fit in one byte, and the
            // second, high byte stays as it was read.
            char machine[2] = {};
            file.seekg(kMachineOffset);
            file.read(machine, 2);
            // x86-64 is 62, aarch64 183: whichever this build is not.
            machine[0] = machine[0] == 62 ? static_cast<char>(183) : static_cast<char>(62);
            // The read has moved the position on by two, and a file stream needs a seek between
            // reading and writing in any case.
            file.seekp(kMachineOffset);
            file.write(machine, 2);
            break;
        }
        case Fixture::pluginInCwd:
            // The row gives the bare file name and expects the path under the case's directory in
            // the output, so it shows that such a name is looked up in the working directory.
            fs::copy_file(CONTROLLER_SIM_PLUGIN, dir / "ZEL.ta_swdownload.so");
            break;
        case Fixture::builtinNamedFile:
            // The text is no scenario, so the row's exit 0 shows that the built-in one of this
            // name ran and the file was left alone.
            write(dir / "start-installed", "this file is not run\n");
            break;
        case Fixture::linkedScenario:
            fs::create_directories(dir / "real");
            fs::create_directories(dir / "linked");
            // The package is missing beside the real file and present only beside the link.
            // Finding it therefore proves that relative paths start from the directory of the path
            // as given, not from where the link leads.
            write(dir / "real" / "s.toml",
                  "[package]\nkind = \"file\"\nfile = \"p.kpg\"\n[[step]]\ntransition = 2\n");
            // Eight bytes, which is the size the row expects in the "package rejected" message;
            // that text can only appear if this very file was found.
            write(dir / "linked" / "p.kpg", "ZELKPG01");
            fs::create_symlink("../real/s.toml", dir / "linked" / "s.toml");
            break;
    }
}

// Builds the command line of a run: the emulator, if there is one, then the program, then the
// parts of args. It splits at spaces and knows no quoting, so a row cannot pass an argument that
// contains a space.
std::vector<std::string> argumentsOf(const std::string& args) {
    std::vector<std::string> result;
    const std::string emulator = controller_sim_test::emulator();
    if (!emulator.empty()) {
        result.push_back(emulator);
    }
    result.emplace_back(CONTROLLER_SIM_PROGRAM);
    std::size_t at = 0;
    while (at < args.size()) {
        // Without a further space find returns npos, and the minimum turns that into the end of
        // the text. For "--scenario ./s.toml" the parts are 0 to 10 and 11 to 19; then at becomes
        // 20, past the size of 19, and the loop ends.
        const std::size_t end = std::min(args.find(' ', at), args.size());
        std::string arg = args.substr(at, end - at);
        // A placeholder counts only as a whole argument, not as a part of one. The real paths are
        // fixed when the test is built, so the table cannot spell them out.
        if (arg == "{plugin}") {
            arg = CONTROLLER_SIM_PLUGIN;
        } else if (arg == "{object-entry}") {
            arg = CONTROLLER_SIM_OBJECT_ENTRY_PLUGIN;
        }
        // An empty args string, or two spaces in a row, must not hand the program an empty
        // argument.
        if (!arg.empty()) {
            result.push_back(arg);
        }
        at = end + 1;
    }
    return result;
}

// Gives each row a root with two directories side by side: case, where the program runs and the
// fixture's files lie, and tmp, its TMPDIR. Keeping them apart lets the test demand an empty tmp
// at the end.
class HostileMachine : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        // The process ID keeps test processes that run at the same time apart, and the row's name
        // keeps the rows apart.
        mRoot = fs::path(::testing::TempDir()) /
                ("controller-sim-hostile-" + std::to_string(::getpid()) + "-" + GetParam().name);
        // Process IDs come round again, and files left by an aborted earlier test could otherwise
        // fail the check for an empty tmp.
        fs::remove_all(mRoot);
        fs::create_directories(mRoot / "case");
        fs::create_directories(mRoot / "tmp");
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed clean-up does not turn into
        // a failed test.
        std::error_code ignored;
        fs::remove_all(mRoot, ignored);
    }

    fs::path mRoot;
};

TEST_P(HostileMachine, EndsAsDocumentedAndLeavesNothingInTmpdir) {
    const HostileCase& sample = GetParam();
    makeFixture(sample.fixture, mRoot / "case");
    ProgramSetup setup;
    setup.args = argumentsOf(sample.args);
    setup.environment = {"TMPDIR=" + (mRoot / "tmp").string()};
    // Only this fixture sets the variable. The name is relative, so it means the FIFO in the
    // case's directory, where the program is started.
    if (sample.fixture == Fixture::jsonSinkFifo) {
        setup.environment.emplace_back("RILK_JSON_FILE=records.jsonl");
    }
    // The rows name their files relative to this directory, as in ./s.toml.
    setup.workingDirectory = (mRoot / "case").string();
    setup.out = sample.out;
    setup.umask = sample.umask;
    setup.signal = sample.signal;
    // Waiting for a line of output instead of a fixed time puts the signal inside the install on
    // slow and fast machines alike.
    setup.signalWhen = kInstallBegins;

    const ProgramRun run = controller_sim_test::runProgram(setup);

    const std::string all = run.out + run.err;
    // Many of the inputs are made to block a careless reader, so a hang is a result to report in
    // its own right.
    EXPECT_FALSE(run.timedOut) << all;
    EXPECT_EQ(run.shellStatus(), sample.exit) << all;
    EXPECT_THAT(all, HasSubstr(sample.message));
    // Several rows bring an ESC in through an option or the scenario's description. It may appear
    // only in escaped form, on either stream.
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << "a raw ESC reached the terminal";
    EXPECT_EQ(all.find("controller-sim: controller-sim:"), std::string::npos)
        << "a message carried the program's name, and stderr put it first once more";
    // The process dies of SIGPIPE here, which the row's 141 stands for, and must not complain
    // about it first.
    if (sample.out == Stdout::pipeClosedEarly) {
        EXPECT_EQ(run.err, "") << "a closed pipe ends the run quietly";
    }
    // Holds for the runs ended by a signal too, so temporary files must be gone even then. The
    // text after it is evaluated only on failure, when there is at least one entry for the
    // iterator to point at.
    EXPECT_TRUE(fs::is_empty(mRoot / "tmp"))
        << "left in TMPDIR: " << fs::directory_iterator(mRoot / "tmp")->path();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HostileMachine, ::testing::Values(
    //          name                          fixture                         args                                                out                        signal   umask        exit  message
    HostileCase{"deep_table_header",          Fixture::deepTableHeader,       "--scenario ./deep.toml",                           Stdout::captured,          0,       kUsualUmask, 2,    "deep.toml:1:129: tables, arrays and dotted keys are nested more than 64 levels"},
    HostileCase{"deep_dotted_key",            Fixture::deepDottedKey,         "--scenario ./deep.toml",                           Stdout::captured,          0,       kUsualUmask, 2,    "deep.toml:3:126: tables, arrays and dotted keys are nested more than 64 levels"},
    HostileCase{"deep_key_under_a_header",    Fixture::deepKeyUnderAHeader,   "--scenario ./deep.toml",                           Stdout::captured,          0,       kUsualUmask, 2,    "deep.toml:4:51: tables, arrays and dotted keys are nested more than 64 levels"},
    HostileCase{"array_after_a_quote",        Fixture::arrayAfterAQuote,      "--scenario ./deep.toml",                           Stdout::captured,          0,       kUsualUmask, 2,    "deep.toml:3:77: tables, arrays and dotted keys are nested more than 64 levels"},
    HostileCase{"package_missing",            Fixture::missingPackage,        "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 2,    "/case/p.kpg', which does not exist (a relative path is taken from the scenario's directory)"},
    HostileCase{"mistyped_option",            Fixture::none,                  "--scenarios first-boot-upgrade",                   Stdout::captured,          0,       kUsualUmask, 2,    "there is no option --scenarios (did you mean '--scenario'?)"},
    HostileCase{"missing_positional_file",    Fixture::none,                  "s.toml",                                           Stdout::captured,          0,       kUsualUmask, 2,    "s.toml: does not exist; give a built-in name (see --list) or the path of a .toml file"},
    HostileCase{"escape_in_an_option_value",  Fixture::none,                  "--format \x1b[2J",                                 Stdout::captured,          0,       kUsualUmask, 2,    "--format: '\\x1b[2J' is not one of"},
    HostileCase{"escape_in_an_unknown_option",Fixture::none,                  "--\x1b[2J",                                        Stdout::captured,          0,       kUsualUmask, 2,    "there is no option --\\x1b[2J"},
    HostileCase{"mistyped_builtin_scenario",  Fixture::none,                  "--scenario first-boot-upgrad",                     Stdout::captured,          0,       kUsualUmask, 2,    "first-boot-upgrad: no built-in scenario of this name (did you mean 'first-boot-upgrade'?)"},
    HostileCase{"mistyped_printed_scenario",  Fixture::none,                  "--print-scenario install-faild",                   Stdout::captured,          0,       kUsualUmask, 2,    "no built-in scenario is called 'install-faild' (did you mean 'install-failed'?)"},
    HostileCase{"mistyped_format",            Fixture::none,                  "--format jsno",                                    Stdout::captured,          0,       kUsualUmask, 2,    "--format: 'jsno' is not one of: text, json, plantuml (did you mean 'json'?)"},
    HostileCase{"help_on_full_stdout",        Fixture::none,                  "--help",                                           Stdout::fullDevice,        0,       kUsualUmask, 5,    "cannot write the help to stdout: No space left on device"},
    HostileCase{"scenario_over_one_mib",      Fixture::oversizedScenario,     "--scenario ./big.toml",                            Stdout::captured,          0,       kUsualUmask, 2,    "bytes, more than the 1 MiB this program reads"},
    HostileCase{"scenario_dev_zero",          Fixture::none,                  "--scenario /dev/zero",                             Stdout::captured,          0,       kUsualUmask, 2,    "/dev/zero: is a character device, not a regular file"},
    HostileCase{"scenario_fifo",              Fixture::scenarioFifo,          "--scenario ./fifo.toml",                           Stdout::captured,          0,       kUsualUmask, 2,    "fifo.toml: is a FIFO (named pipe), not a regular file"},
    HostileCase{"json_sink_fifo",             Fixture::jsonSinkFifo,          "",                                                 Stdout::captured,          0,       kUsualUmask, 0,    "\"records.jsonl\" is a FIFO, not a regular file"},
    HostileCase{"scenario_directory",         Fixture::scenarioDirectory,     "--scenario ./dir.toml",                            Stdout::captured,          0,       kUsualUmask, 2,    "dir.toml: is a directory, not a regular file"},
    HostileCase{"scenario_link_loop",         Fixture::scenarioLinkLoop,      "--scenario ./loop.toml",                           Stdout::captured,          0,       kUsualUmask, 2,    "loop.toml: is a symbolic link loop"},
    HostileCase{"package_fifo",               Fixture::packageFifo,           "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 4,    "p.kpg' named in ./s.toml is a FIFO (named pipe), not a regular file"},
    HostileCase{"package_dev_zero",           Fixture::packageDevZero,        "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 4,    "'/dev/zero' named in ./s.toml is a character device, not a regular file"},
    HostileCase{"package_directory",          Fixture::packageDirectory,      "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 4,    "p.kpg' named in ./s.toml is a directory, not a regular file"},
    HostileCase{"package_sparse_4_gib",       Fixture::packageSparse,         "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 4,    "is 4294967296 bytes, more than the 268435472 bytes this program reads"},
    HostileCase{"package_empty_name",         Fixture::packageEmptyName,      "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 2,    "s.toml:3:8: 'file' in [package] is empty"},
    HostileCase{"swdl_package_fifo",          Fixture::swdlPackageFifo,       "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 0,    "swdl.kpg\" is a FIFO (named pipe), not a regular file"},
    HostileCase{"swdl_directory_is_a_file",   Fixture::swdlDirectoryIsAFile,  "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 0,    "incoming\" is a regular file, not a directory"},
    HostileCase{"nul_in_swdl_directory",      Fixture::nulInPath,             "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 2,    "s.toml:2:18: 'swdl_directory' in [controller] contains a NUL character"},
    HostileCase{"zero_completion_timeout",    Fixture::zeroTimeout,           "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 2,    "must lie between 1 and 600000, not 0"},
    HostileCase{"duplicate_faults",           Fixture::duplicateFaults,       "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 2,    "one call raises one fault"},
    HostileCase{"control_characters",         Fixture::controlCharacters,     "--scenario ./s.toml",                              Stdout::captured,          0,       kUsualUmask, 0,    "scenario s: x\\x1b[2Jy\\x00z\n"},
    HostileCase{"fail_error_code_wrong_kind", Fixture::none,                  "--fail-nth-call 3 --fail-error-code 3",            Stdout::captured,          0,       kUsualUmask, 2,    "needs --fail-kind BootUDException, not runtime_error"},
    HostileCase{"fail_nth_call_zero",         Fixture::none,                  "--fail-nth-call 0",                                Stdout::captured,          0,       kUsualUmask, 2,    "calls are counted from 1: give a whole number of at least 1, not 0"},
    HostileCase{"umask_777",                  Fixture::none,                  "",                                                 Stdout::captured,          0,       0777,        4,    "the umask 0777 takes the owner's own permissions"},
    HostileCase{"truncated_plugin",           Fixture::truncatedPlugin,       "--plugin cut.so",                                  Stdout::captured,          0,       kUsualUmask, 3,    "cut.so': the file is cut short"},
    HostileCase{"plugin_of_another_machine",  Fixture::foreignPlugin,         "--plugin foreign.so",                              Stdout::captured,          0,       kUsualUmask, 3,    ", this program runs on "},
    HostileCase{"entry_point_not_a_function", Fixture::none,                  "--plugin {object-entry}",                          Stdout::captured,          0,       kUsualUmask, 3,    "exports 'GetLumoModule', but not as a function"},
    HostileCase{"bare_plugin_name_not_found", Fixture::none,                  "--plugin libao.so",                                Stdout::captured,          0,       kUsualUmask, 3,    "libao.so': the file does not exist"},
    HostileCase{"bare_plugin_name_in_cwd",    Fixture::pluginInCwd,           "--plugin ZEL.ta_swdownload.so",                    Stdout::captured,          0,       kUsualUmask, 0,    "/case/ZEL.ta_swdownload.so (module"},
    HostileCase{"builtin_name_beside_a_file", Fixture::builtinNamedFile,      "--scenario start-installed",                       Stdout::captured,          0,       kUsualUmask, 0,    "to run the file of this name in the current directory, give ./start-installed"},
    HostileCase{"relative_paths_beside_link", Fixture::linkedScenario,        "--scenario linked/s.toml",                         Stdout::captured,          0,       kUsualUmask, 0,    "package rejected: the package has 8 bytes"},
    HostileCase{"stdout_full",                Fixture::none,                  "",                                                 Stdout::fullDevice,        0,       kUsualUmask, 5,    "cannot write the output to stdout: No space left on device"},
    HostileCase{"stdout_full_json",           Fixture::none,                  "--format json",                                    Stdout::fullDevice,        0,       kUsualUmask, 5,    "cannot write the output to stdout: No space left on device"},
    HostileCase{"stdout_closed",              Fixture::none,                  "",                                                 Stdout::closed,            0,       kUsualUmask, 5,    "stdout is closed"},
    HostileCase{"version_on_full_stdout",     Fixture::none,                  "--version",                                        Stdout::fullDevice,        0,       kUsualUmask, 5,    "cannot write the output to stdout"},
    HostileCase{"closed_pipe",                Fixture::longOutput,            "--scenario ./s.toml",                              Stdout::pipeClosedEarly,   0,       kUsualUmask, 141,  "scenario s"},
    HostileCase{"sigint_while_installing",    Fixture::slowInstall,           "--scenario ./s.toml",                              Stdout::captured,          SIGINT,  kUsualUmask, 130,  kInstallBegins},
    HostileCase{"sigterm_while_installing",   Fixture::slowInstall,           "--scenario ./s.toml",                              Stdout::captured,          SIGTERM, kUsualUmask, 143,  kInstallBegins},
    HostileCase{"sighup_while_installing",    Fixture::slowInstall,           "--scenario ./s.toml",                              Stdout::captured,          SIGHUP,  kUsualUmask, 129,  kInstallBegins},
    HostileCase{"sigquit_while_installing",   Fixture::slowInstall,           "--scenario ./s.toml",                              Stdout::captured,          SIGQUIT, kUsualUmask, 131,  kInstallBegins}),
    zel_test::CaseName{});
// clang-format on

// Values from the environment reach the terminal with their control
// characters escaped, whoever warns about them.
struct EnvironmentCase {
    // Also part of the directory's name, so it must be unique among the rows and fit in a path.
    const char* name;
    const char* variable;  // NAME=VALUE; {tmp} stands for the case's directory
    int exit;
    const char* message;  // a part of stderr
};

void PrintTo(const EnvironmentCase& sample, std::ostream* out) { *out << sample.name; }

// Has no set-up of its own: the test body creates its directory and removes it again.
class HostileEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(HostileEnvironment, ReachesTheTerminalEscaped) {
    const EnvironmentCase& sample = GetParam();
    const fs::path dir =
        fs::path(::testing::TempDir()) /
        ("controller-sim-environment-" + std::to_string(::getpid()) + "-" + sample.name);
    fs::create_directories(dir / "tmp");
    std::string variable = sample.variable;
    // The directory is known only at run time, so the table carries a placeholder. The first one
    // is replaced, and 5 is its length.
    if (const std::size_t at = variable.find("{tmp}"); at != std::string::npos) {
        variable.replace(at, 5, dir.string());
    }
    ProgramSetup setup;
    // No scenario is named, so the variable is the only unusual input to the run.
    setup.args = argumentsOf("--quiet");
    // One setting a variable: which of two the program sees is the C
    // library's choice, and an emulator's.
    setup.environment = {variable};
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    // The tmpdir row brings its own TMPDIR, a directory that is never created; the others get the
    // one made above.
    if (variable.rfind("TMPDIR=", 0) != 0) {
        setup.environment.push_back("TMPDIR=" + (dir / "tmp").string());
    }
    setup.workingDirectory = dir.string();

    const ProgramRun run = controller_sim_test::runProgram(setup);

    // Everything the checks need is already in run, so the directory can go first and is removed
    // even when a check fails.
    fs::remove_all(dir);
    EXPECT_EQ(run.shellStatus(), sample.exit) << run.err;
    EXPECT_THAT(run.err, HasSubstr(sample.message));
    EXPECT_EQ((run.out + run.err).find('\x1b'), std::string::npos)
        << "a raw ESC reached the terminal";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HostileEnvironment, ::testing::Values(
    //              name                   variable                                 exit  message
    EnvironmentCase{"trace_level",         "RILK_TRACE_LEVEL=\x1b[2J",              0,    "RILK_TRACE_LEVEL=\"\\x1b[2J\" is not a trace threshold"},
    EnvironmentCase{"contract_checks",     "VORN_CONTRACT_CHECKS=\x1b[5m",          0,    "VORN_CONTRACT_CHECKS=\"\\x1b[5m\""},
    EnvironmentCase{"json_file",           "RILK_JSON_FILE=no-dir/\x1b[2J/r.jsonl", 0,    "no-dir/\\x1b[2J/r.jsonl"},
    EnvironmentCase{"tmpdir",              "TMPDIR={tmp}/no\x1b[2J",                4,    "/no\\x1b[2J/controller-sim."}),
    zel_test::CaseName{});
// clang-format on

// Root reads every file, so this case runs only for other users.
TEST(HostileInput, UnreadableScenarioSaysPermissionDenied) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root is never denied permission";
    }
    const fs::path dir = fs::path(::testing::TempDir()) /
                         ("controller-sim-unreadable-" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    // The content is a valid scenario, which leaves the missing permission as the only reason to
    // refuse it.
    write(dir / "s.toml", kStep);
    // Takes away the owner's permissions as well; the test and the program run as the same user.
    fs::permissions(dir / "s.toml", fs::perms::none);
    ProgramSetup setup;
    setup.args = argumentsOf("--scenario ./s.toml");
    setup.environment = {"TMPDIR=" + (dir / "tmp").string()};
    setup.workingDirectory = dir.string();

    const ProgramRun run = controller_sim_test::runProgram(setup);

    // Has to be read before the directory is removed on the next line, and is kept for the check
    // at the end.
    const bool nothingLeft = fs::is_empty(dir / "tmp");
    // Works in spite of the unreadable file, because deleting a file takes permission on its
    // directory, not on the file.
    fs::remove_all(dir);
    EXPECT_EQ(run.shellStatus(), 2);
    EXPECT_THAT(run.err, HasSubstr("s.toml: cannot be opened: permission denied"));
    EXPECT_TRUE(nothingLeft);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang's way of telling. The test for __has_feature stands in an #if of its own because a
// compiler that lacks it could not parse its use in the same condition.
#define CONTROLLER_SIM_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC's way of telling. If both branches apply, the second definition is identical to the first,
// which the preprocessor accepts.
#define CONTROLLER_SIM_SANITIZED 1
#endif

// A run does not keep its events, and its steps are kept small: the longest
// scenario that fits in 1 MiB stays far below what keeping every event takes
// (400 MB).
TEST(HostileInput, LongestScenarioRunsInBoundedMemory) {
#ifdef CONTROLLER_SIM_SANITIZED
    // Returns from the test at once; the rest is still compiled.
    GTEST_SKIP() << "a sanitizer's shadow memory hides the program's own";
#endif
    if (!controller_sim_test::emulator().empty()) {
        GTEST_SKIP() << "the emulator's memory hides the program's own";
    }
    // A step below is 22 bytes, so 40000 of them take 880000 bytes and, with the header, stay
    // under the 1048576 that the program reads.
    constexpr int kSteps = 40'000;
    // About 19 MiB at its peak, while the scenario is parsed: the program and
    // its libraries (6 MiB) and the document's tree as toml++ holds it (about
    // 300 bytes a step), which goes once the steps are read; a run keeps
    // about 120 bytes a step.
    constexpr long kMaxResidentKiB = 32L * 1024L;
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("controller-sim-long-" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    // With these settings there is nothing to do at any step, so the run goes through all of them
    // and its memory reflects their number, not the work of an install.
    std::string text =
        "[controller]\ninstall_required = false\nesw_installed = true\napplication_started = "
        "true\n";
    for (int i = 0; i < kSteps; ++i) {
        // Written without the spaces of kStep, which saves two bytes a step.
        text += "[[step]]\ntransition=0\n";
    }
    write(dir / "s.toml", text);
    ProgramSetup setup;
    setup.args = argumentsOf("--scenario ./s.toml");
    setup.environment = {"TMPDIR=" + (dir / "tmp").string()};
    setup.workingDirectory = dir.string();

    const ProgramRun run = controller_sim_test::runProgram(setup);

    fs::remove_all(dir);
    // A run that gave up early would use little memory as well, so the figure below means
    // something only if this holds.
    EXPECT_EQ(run.shellStatus(), 0) << run.err;
    // The limit is 32768 KiB: room above the 19 MiB expected, and less than a tenth of what
    // keeping every event would take.
    EXPECT_LT(run.maxResidentKiB, kMaxResidentKiB);
}

}  // namespace
